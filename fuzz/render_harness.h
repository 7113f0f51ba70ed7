#pragma once
// One whole decoder run, as orvane's main makes it, cut off after a bounded amount of work so that an
// orchestra that legitimately plays for hours (or spawns instances without end) still makes a short
// fuzz run. A fatal end (util::exit_status) is an answer, not a fault.
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "util/fatal.h"

namespace fuzz {

struct render_limits {
  int periods = 40;           // control periods run at most
  long samples = 100000;      // audio samples (all periods together) at most
  std::size_t instances = 64;   // a run with more active instances than this stops
};

// Runs the decoder on what `cmd` names, as orvane's main does (a bitstream is unpacked by start-up,
// which then names the orchestra, score and MIDI files it wrote).
inline void render(cmd_line& cmd, const render_limits& limits = {}) {
  auto sa = std::make_unique<sa_decoder>();
  try {
    start_decoder(*sa, cmd);
    std::srand(1);  // the clock's seed would make runs unrepeatable
    start_run(*sa);
    scheduler_setup(*sa);
    if (!cmd.sco_file.empty()) read_score(*sa, cmd.sco_file);
    if (!cmd.midi_file.empty()) read_midi(*sa, cmd.midi_file);
    long samples = 0;
    for (int p = 0; p < limits.periods && sa->sched->running; p++) {
      samples += sa->samples_per_kcycle;
      if (samples > limits.samples || sa->sched->active.size() > limits.instances) break;
      run_period(*sa);
    }
    finish_output(*sa);
  } catch (const util::exit_status&) {
    try {
      finish_output(*sa);
    } catch (const util::exit_status&) {
    }
  }
}

// The same for an orchestra file with an optional score and MIDI file.
inline void render(const std::string& orc, const std::string* sco, const std::string* midi,
                   const render_limits& limits = {}) {
  cmd_line cmd;
  cmd.orc_file = orc;
  if (sco) cmd.sco_file = *sco;
  if (midi) cmd.midi_file = *midi;
  render(cmd, limits);
}

}  // namespace fuzz
