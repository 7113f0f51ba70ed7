// orvane: compiles a SAOL orchestra and renders it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "live/live_session.h"
#include "runtime/interrupt.h"
#include "runtime/midi_events.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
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

// The unpacked files go (or are said to be kept) before the program ends: end_program may end it
// without running destructors.
void close_temp_folder(sa_decoder& sa) {
  if (sa.stream.folder) sa.stream.folder->close();
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<sa_decoder> sa;
  // Outside the try block, so that the devices go only after the output file has been finished.
  std::unique_ptr<live_session> live;
  catch_interrupts();
  try {
    cmd_line cmd;
    parse_cmd_line(cmd, argc, argv);
    if (const int listed = live_listing(cmd); listed >= 0) return listed;
    sa.reset(new (std::nothrow) sa_decoder);
    if (!sa) fatal_error("Fatal: couldn't create SA decoder.\n");
    if (cmd.orc_file.empty() && cmd.bit_file.empty()) usage();
    start_decoder(*sa, cmd);
    start_run(*sa);
    live = std::make_unique<live_session>(*sa, cmd);
    scheduler_setup(*sa);
    if (!cmd.sco_file.empty()) read_score(*sa, cmd.sco_file);
    if (!cmd.midi_file.empty()) read_midi(*sa, cmd.midi_file);
    progress_begin(*sa);

    while (sa->sched->running && !interrupt_signal()) {
      live->before_period();
      if (interrupt_signal()) break;
      run_period(*sa);
    }
    progress_end(*sa);
    finishing_output();
    if (const int sig = interrupt_signal()) {
      // Interrupted: ends like a fatal error, so the file keeps what was rendered.
      live->finish(false);
      fatal_error_with_status(util::strformat("\nInterrupted by signal %d.\n", sig), 128 + sig);
    }
    live->finish(true);

    const bool complete = finish_output(*sa);
    std::printf("\n");
    std::fflush(stdout);
    // A file that lost its end is a failed run, not a finished one. (After a fatal error, below, the
    // error has been reported already.)
    if (!complete) std::fprintf(stderr, "\nCouldn't finish output file '%s'.\n", cmd.out_file.c_str());
    close_temp_folder(*sa);
    return end_program(live, complete ? 0 : 1);
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    // What was rendered before a fatal error is kept: the output file gets its sizes and PEAK chunk.
    finishing_output();
    if (sa) {
      finish_output(*sa);
      close_temp_folder(*sa);
    }
    std::fflush(stdout);
    return end_program(live, e.status);
  }
}
