#pragma once
// One performance from its start-up to its end, in the phases that the orvane program and the library's
// API both drive: the program puts its live session between compiling and beginning, and its interrupts
// and progress display around the periods.
#include <memory>
#include <string>

#include "runtime/cmd_line.h"
#include "runtime/sa_decoder.h"
#include "util/messages.h"

struct session {
  cmd_line cmd;
  std::unique_ptr<sa_decoder> sa;

  // Every start-up phase up to the run's rates: the bitstream or the preprocessor, the orchestra (its
  // text when given, else cmd.orc_file), the inputs, the checks. `signals`: the program's interrupt
  // handler may remove the run's temporary folder. Fatal ends throw util::exit_status.
  void compile(util::message_sink& sink, const std::string* orc_text = nullptr, bool signals = true);
  // The scheduler's set-up with the output, then the score and the MIDI file of the command line.
  void begin();
  bool running() const { return sa && sa->sched && sa->sched->running; }
  // One control period; false when it found nothing left to do and rendered nothing.
  bool period();
  // The output file with its PEAK report; false when the file lost its end. Safe after a fatal end,
  // and more than once.
  bool finish_output();
  // The unpacked files go (or are said to be kept). Once; safe after a fatal end.
  void close_folder();
};
