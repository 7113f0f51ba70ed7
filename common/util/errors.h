#pragma once
// The fatal ends of a run that print a message first: every check of the decoder's run (opcodes,
// tables, events, files, evaluation) ends the run through one of them. main() still finishes the
// output file, so what was rendered is kept.
#include <cstdio>
#include <string>

#include "util/fatal.h"

// A fault of the orchestra, the score or an input met while running: "Runtime error: ..." and status 1.
[[noreturn]] inline void runtime_error(const std::string& message) {
  std::printf("Runtime error: %s\n", message.c_str());
  std::fflush(stdout);
  util::exit_with(1);
}
