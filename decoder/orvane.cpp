// orvane: compiles a SAOL orchestra and renders it. The program is a client of the library's run
// (api/session.h); what is its own is the command line, the live session, the interrupts, the
// progress display and the exit status.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/session.h"
#include "live/live_session.h"
#include "runtime/interrupt.h"
#include "runtime/progress.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// The end of the program, once the output file is finished. A run that took live MIDI input ends here at
// once: the MIDI system's thread may still be calling back, and closing its port under it is a race in
// the MIDI library that crashed now and then at exit; nothing is left to lose by then.
int end_program(const std::unique_ptr<live_session>& live, int status) {
  if (live && live->takes_midi()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  util::message_sink& console = util::console();
  session run;
  // Outside the try block, so that the devices go only after the output file has been finished.
  std::unique_ptr<live_session> live;
  catch_interrupts();
  try {
    cmd_line& cmd = run.cmd;
    parse_cmd_line(cmd, argc, argv);
    if (const int listed = live_listing(cmd); listed >= 0) return listed;
    if (cmd.orc_file.empty() && cmd.bit_file.empty()) usage();
    run.compile(console);
    live = std::make_unique<live_session>(*run.sa, cmd);
    run.begin();
    sa_decoder& sa = *run.sa;
    progress_begin(sa);

    while (run.running() && !interrupt_signal()) {
      live->before_period();
      if (interrupt_signal()) break;
      run.period();
    }
    progress_end(sa);
    finishing_output();
    if (const int sig = interrupt_signal()) {
      // Interrupted: ends like a fatal error, so the file keeps what was rendered.
      live->finish(false);
      fatal_error_with_status(util::strformat("\nInterrupted by signal %d.\n", sig), 128 + sig);
    }
    live->finish(true);

    const bool complete = run.finish_output();
    std::printf("\n");
    std::fflush(stdout);
    // A file that lost its end is a failed run, not a finished one. (After a fatal error, below, the
    // error has been reported already.)
    if (!complete) std::fprintf(stderr, "\nCouldn't finish output file '%s'.\n", run.cmd.out_file.c_str());
    // The unpacked files go (or are said to be kept) before the program ends: end_program may end it
    // without running destructors.
    run.close_folder();
    return end_program(live, complete ? 0 : 1);
  } catch (const util::exit_status& e) {
    util::report(e, console);
    // What was rendered before a fatal error is kept: the output file gets its sizes and PEAK chunk.
    finishing_output();
    run.finish_output();
    run.close_folder();
    std::fflush(stdout);
    return end_program(live, e.status);
  }
}
