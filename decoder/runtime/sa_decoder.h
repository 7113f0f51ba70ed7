#pragma once
// The decoder's whole run-time state: one per run.
#include <string>

#include "frontend/compilation.h"
#include "runtime/cmd_line.h"

struct scheduler;

struct sa_decoder {
  cmd_line* cmd = nullptr;
  compilation comp;              // lexer, tree, errors flag, -verbose

  bool text_output = false;
  std::string out_file;
  int in_count = 0;
  bool segfault_flag = false, southpark_flag = false;
  bool noclip = false, rescale = false;
  int interp_quality = 3;
  float tuning = 440.0f;         // Hz of MIDI key 69; read and set by the pitch opcodes
  int out_format = 2;            // the sound-file library's sample-format code

  // Rates of the run, settled by start_run.
  int srate = 0;
  int krate = 0;
  int samples_per_kcycle = 0;

  scheduler* sched = nullptr;    // the clock, the tempo and the pending events; made at output set-up
};

// All start-up phases, from the options to the point where the run can begin.
void start_decoder(sa_decoder& sa, cmd_line& cmd);

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);
