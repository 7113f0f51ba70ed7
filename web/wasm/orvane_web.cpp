// The page's entry into the renderer: the orvane program's run, cut into calls that a Web Worker or an
// AudioWorklet makes one after the other, so that the page can show progress between periods and feed
// live events in. The files (orchestra, score, output) live in the module's in-memory file system, and
// the messages go to standard output and error, which the JavaScript side takes line by line: the page
// shows exactly what the command line prints.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "runtime/cmd_line.h"
#include "runtime/interrupt.h"
#include "runtime/midi_events.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "util/errors.h"

namespace {

// Keeps the last period's mix, interleaved, for the caller to copy out.
struct period_copy final : period_monitor {
  std::vector<float> frames;
  int channels = 0;
  void period(const std::vector<std::vector<float>>& mix) override {
    const std::size_t n = mix.empty() ? 0 : mix[0].size();
    frames.resize(n * mix.size());
    for (std::size_t c = 0; c < mix.size(); c++)
      for (std::size_t i = 0; i < n; i++) frames[i * mix.size() + c] = mix[c][i];
  }
};

struct web_run {
  cmd_line cmd;   // the decoder keeps pointing at it
  std::unique_ptr<sa_decoder> sa;
  period_copy copy;
  bool finished = false;
  int status = 0;
};

std::unique_ptr<web_run> run;

// A fatal end inside a call: the output keeps what was rendered, as on the command line.
int fail(int status) {
  finishing_output();
  if (run && run->sa && !run->finished) {
    finish_output(*run->sa);
    run->finished = true;
  }
  if (run) run->status = status;
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace

extern "C" {

// Sets (or, with no value, removes) a variable of the program's environment: ORVANE_SEED, ORVANE_EVAL.
void ow_setenv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Starts a run with the command line's arguments (argv[0] included). live: the run lasts until
// ow_end, takes MIDI through ow_midi and keeps each period for ow_period. Returns the exit status the
// program would have had at this point (0: running).
int ow_start(int argc, char** argv, int live) {
  run = std::make_unique<web_run>();
  try {
    cmd_line& cmd = run->cmd;
    parse_cmd_line(cmd, argc, argv);
    run->sa.reset(new (std::nothrow) sa_decoder);
    if (!run->sa) fatal_error("Fatal: couldn't create SA decoder.\n");
    if (cmd.orc_file.empty() && cmd.bit_file.empty()) usage();
    sa_decoder& sa = *run->sa;
    start_decoder(sa, cmd);
    start_run(sa);
    if (live) sa.live_input = true;
    scheduler_setup(sa);
    if (live) sa.io->monitor = &run->copy;
    if (!cmd.sco_file.empty()) read_score(sa, cmd.sco_file);
    if (!cmd.midi_file.empty()) read_midi(sa, cmd.midi_file);
    progress_begin(sa);
    std::fflush(stdout);
    return 0;
  } catch (const util::exit_status& e) {
    return fail(e.status);
  }
}

// Runs up to `periods` control periods. Returns 1 while the piece goes on, 0 once it has ended, or
// minus the exit status of a fatal end (the output then holds what was rendered before it).
int ow_run(int periods) {
  if (!run || !run->sa || run->finished) return run && run->status ? -run->status : 0;
  sa_decoder& sa = *run->sa;
  try {
    for (int i = 0; i < periods && sa.sched->running; i++) run_period(sa);
    std::fflush(stdout);
    return sa.sched->running ? 1 : 0;
  } catch (const util::exit_status& e) {
    return -fail(e.status);
  }
}

// Ends a run that has stopped (or is stopped here): the output file's sizes and PEAK chunk, the PEAK
// report. Returns the exit status.
int ow_finish() {
  if (!run || !run->sa) return 1;
  if (run->finished) return run->status;
  try {
    progress_end(*run->sa);
    finishing_output();
    const bool complete = finish_output(*run->sa);
    run->finished = true;
    std::printf("\n");
    std::fflush(stdout);
    run->status = complete ? 0 : 1;
    return run->status;
  } catch (const util::exit_status& e) {
    return fail(e.status);
  }
}

void ow_close() { run.reset(); }

double ow_time() { return run && run->sa && run->sa->sched ? run->sa->sched->now : 0; }
double ow_length() { return run && run->sa ? run->sa->progress.length : 0; }
int ow_rate() { return run && run->sa ? run->sa->env.srate : 0; }
int ow_channels() { return run && run->sa ? run->sa->outchannels : 0; }
int ow_period_frames() { return run && run->sa ? run->sa->env.samples_per_kcycle : 0; }

// The last period's frames, interleaved (live runs).
const float* ow_period() { return run ? run->copy.frames.data() : nullptr; }

// A MIDI channel message, due at the start of the next period (live runs).
int ow_midi(int status, int d1, int d2) {
  if (!run || !run->sa || !run->sa->sched) return 1;
  add_event(*run->sa->sched, midi_channel_event(status, d1, d2, run->sa->sched->now));
  return 0;
}

// The live run ends after the current period.
void ow_end() {
  if (run && run->sa && run->sa->sched) run->sa->sched->running = false;
}
}
