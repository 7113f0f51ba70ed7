#pragma once
// The fatal ends that print a message first, one family for the whole program: each prints its
// message and ends the program through util::exit_with, so main() still finishes the output file and
// what was rendered is kept. None of them returns. The message goes to standard output with status 1
// unless the member's name says otherwise.
#include <cstdio>
#include <string>

#include "util/fatal.h"

namespace util {

// Only the stream written to is flushed: a message on standard error must not push out what standard
// output still holds ahead of it.
[[noreturn]] inline void fail(std::FILE* stream, int status, const char* prefix, const std::string& message,
                              const char* suffix) {
  std::fprintf(stream, "%s%s%s", prefix, message.c_str(), suffix);
  std::fflush(stream);
  exit_with(status);
}

}  // namespace util

// A fault of the orchestra, the score or an input met while running: "Runtime error: ...".
[[noreturn]] inline void runtime_error(const std::string& message) {
  util::fail(stdout, 1, "Runtime error: ", message, "\n");
}

// An impossible state met by the compiler or the interpreter: going on could only make it worse.
[[noreturn]] inline void internal_error(const std::string& message) {
  util::fail(stdout, 1, "\nInternal compiler error: ", message, "\n");
}

// Anything else that stops the program (files that cannot be read or written, bad settings, a bad
// command line): the message as it is, with its own line ends.
[[noreturn]] inline void fatal_error(const std::string& message) { util::fail(stdout, 1, "", message, ""); }

// The same with another status than 1 (an interruption ends with 128 + the signal).
[[noreturn]] inline void fatal_error_with_status(const std::string& message, int status) {
  util::fail(stdout, status, "", message, "");
}

// The same on standard error: the faults of the files themselves (a bitstream that cannot be opened,
// an output write that fails), which the programs have always reported there.
[[noreturn]] inline void fatal_error_on_stderr(const std::string& message) { util::fail(stderr, 1, "", message, ""); }
