// encoder: writes the SA bitstream file named on the command line from the answers on standard input.
#include <cstdio>
#include <iostream>

#include "encoder.h"
#include "util/fatal.h"

int main(int argc, char** argv) {
  try {
    return run_encoder(argc, argv, std::cin);
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    std::fflush(stdout);
    return e.status;
  }
}
