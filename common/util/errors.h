#pragma once
// The fatal ends that print a message first, one family for the whole program: each prints its
// message on standard output and ends the program with status 1 through util::exit_with, so main()
// still finishes the output file and what was rendered is kept. None of them returns.
#include <cstdio>
#include <string>

#include "util/fatal.h"

namespace util {

[[noreturn]] inline void fail(const char* prefix, const std::string& message, const char* suffix) {
  std::printf("%s%s%s", prefix, message.c_str(), suffix);
  std::fflush(stdout);
  exit_with(1);
}

}  // namespace util

// A fault of the orchestra, the score or an input met while running: "Runtime error: ...".
[[noreturn]] inline void runtime_error(const std::string& message) { util::fail("Runtime error: ", message, "\n"); }

// An impossible state met by the compiler or the interpreter: going on could only make it worse.
[[noreturn]] inline void internal_error(const std::string& message) {
  util::fail("\nInternal compiler error: ", message, "\n");
}

// Anything else that stops the program (files that cannot be read or written, bad settings): the
// message as it is, with its own line ends.
[[noreturn]] inline void fatal_error(const std::string& message) { util::fail("", message, ""); }
