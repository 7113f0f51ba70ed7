#pragma once
// One whole decoder run, as orvane's main makes it, cut off after a bounded amount of work so that an
// orchestra that legitimately plays for hours (or spawns instances without end) still makes a short
// fuzz run. A fatal end (util::exit_status) is an answer, not a fault.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "runtime/evaluator.h"
#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "util/fatal.h"

// Present in a sanitizer build only: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

struct render_limits {
  int periods = 40;           // control periods run at most
  long samples = 100000;      // audio samples (all periods together) at most
  std::size_t instances = 64;   // a run with more active instances than this stops
  int block_chunk = 0;        // samples a block program runs at a time; 0: the run's own (the whole period)
};

// How a run ended: its exit status, and whether start-up got as far as the run (an orchestra that
// does not compile never does).
struct run_end {
  int status = 0;
  bool started = false;
  bool operator==(const run_end&) const = default;
};

// Runs the decoder on what `cmd` names, as orvane's main does (a bitstream is unpacked by start-up,
// which then names the orchestra, score and MIDI files it wrote). `evaluator`, when given, replaces the
// one the environment chose.
inline run_end render(cmd_line& cmd, const render_limits& limits = {}, std::optional<evaluator_kind> evaluator = {}) {
  auto sa = std::make_unique<sa_decoder>();
  run_end end;
  try {
    start_decoder(*sa, cmd);
    end.started = true;
    if (evaluator) sa->evaluator = *evaluator;
    if (limits.block_chunk) sa->block_chunk = limits.block_chunk;
    sa->native_every_plan = true;   // the generated code of every plan, not only where it pays
    sa->env.random.reseed(1);  // the clock's seed would make runs unrepeatable
    start_run(*sa);
    scheduler_setup(*sa);
    if (!cmd.sco_file.empty()) read_score(*sa, cmd.sco_file);
    if (!cmd.midi_file.empty()) read_midi(*sa, cmd.midi_file);
    long samples = 0;
    for (int p = 0; p < limits.periods && sa->sched->running; p++) {
      samples += sa->env.samples_per_kcycle;
      if (samples > limits.samples || sa->sched->active.size() > limits.instances) break;
      run_period(*sa);
    }
    finish_output(*sa);
  } catch (const util::exit_status& e) {
    end.status = e.status;
    util::report(e, util::console());   // printed as orvane prints it
    try {
      finish_output(*sa);
    } catch (const util::exit_status& again) {
      end.status = again.status;
      util::report(again, util::console());
    }
  }
  return end;
}

// The same for an orchestra file with an optional score and MIDI file.
inline run_end render(const std::string& orc, const std::string* sco, const std::string* midi,
                   const render_limits& limits = {}) {
  cmd_line cmd;
  cmd.orc_file = orc;
  if (sco) cmd.sco_file = *sco;
  if (midi) cmd.midi_file = *midi;
  return render(cmd, limits);
}

// What one run leaves behind: the bytes of its sound file, everything it printed and how it ended.
struct run_result {
  std::string sound;
  std::string printed;
  run_end end;
  bool operator==(const run_result&) const = default;
};

inline std::string read_file(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The bytes of a sound file with the time stamp of its PEAK chunk zeroed: it tells when the file was
// written, so two runs alike differ there.
inline std::string without_peak_time(std::string data) {
  for (std::size_t at = data.find("PEAK"); at != std::string::npos; at = data.find("PEAK", at + 4))
    for (std::size_t i = at + 12; i < at + 16 && i < data.size(); i++) data[i] = 0;
  return data;
}

// Runs `cmd` (a copy: start-up rewrites it) with the given evaluator, its sound file and what it prints
// (both streams) going to scratch files, and returns both. `prepare` runs first (a bitstream needs its
// unpacking directory emptied).
template <class Prepare>
run_result render_captured(const cmd_line& given, evaluator_kind evaluator, Prepare prepare,
                           const render_limits& limits = {}) {
  static const scratch_file sound("captured.wav"), printed("captured.txt");
  cmd_line cmd = given;
  cmd.out_file = sound.path();
  sound.write("");
  prepare(cmd);
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int fd = open(printed.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved_out < 0 || saved_err < 0 || fd < 0) std::abort();  // no descriptors left: nothing could be compared
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  // A sanitizer's report of a fault in the run goes where it is seen, not into the captured text.
  if (&__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_err)));
  const run_end end = render(cmd, limits, evaluator);
  std::fflush(stdout);
  std::fflush(stderr);
  if (&__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{2}));
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return {without_peak_time(read_file(sound.path())), read_file(printed.path()), end};
}

inline run_result render_captured(const cmd_line& cmd, evaluator_kind evaluator, const render_limits& limits = {}) {
  return render_captured(cmd, evaluator, [](cmd_line&) {}, limits);
}

// Every evaluator but the tree walk, whose output the others must match.
inline constexpr evaluator_kind other_evaluators[] = {evaluator_kind::fast, evaluator_kind::block
#ifdef ORVANE_HAVE_NATIVE
                                                     , evaluator_kind::native
#endif
};

}  // namespace fuzz
