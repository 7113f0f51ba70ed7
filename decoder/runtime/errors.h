#pragma once
// The run-time error exit: every run-time check of the decoder (opcodes, tables, events, files,
// evaluation) ends the run through it. main() still finishes the output file, so what was rendered is kept.
#include <cstdio>
#include <string>

#include "util/fatal.h"

struct sa_decoder;

[[noreturn]] inline void runtime_error(sa_decoder&, const std::string& message) {
  std::printf("Runtime error: %s\n", message.c_str());
  std::fflush(stdout);
  util::exit_with(1);
}
