// orvane: compiles a SAOL orchestra and renders it.
#include <cstdio>
#include <memory>
#include <new>

#include "runtime/sa_decoder.h"
#include "util/fatal.h"

int main(int argc, char** argv) {
  try {
    cmd_line cmd;
    parse_cmd_line(cmd, argc, argv);
    std::unique_ptr<sa_decoder> sa(new (std::nothrow) sa_decoder);
    if (!sa) {
      std::printf("Fatal: couldn't create SA decoder.\n");
      return 1;
    }
    if (cmd.orc_file.empty() && cmd.bit_file.empty()) usage();
    start_decoder(*sa, cmd);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
  } catch (const util::exit_status& e) {
    std::fflush(stdout);
    return e.status;
  }
}
