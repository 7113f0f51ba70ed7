#pragma once
// The fatal ends, one family for the whole program: each ends the run with its message in the
// exception (util::exit_status), so main() (or a host of the library) reports it, still finishes the
// output file and keeps what was rendered. None of them returns. The message belongs on standard output
// with status 1 unless the member's name says otherwise.
#include <string>

#include "util/fatal.h"

namespace util {

[[noreturn]] inline void fail(channel where, int status, const char* prefix, const std::string& message,
                              const char* suffix) {
  throw exit_status{status, prefix + message + suffix, where};
}

}  // namespace util

// A fault of the orchestra, the score or an input met while running: "Runtime error: ...".
[[noreturn]] inline void runtime_error(const std::string& message) {
  util::fail(util::channel::out, 1, "Runtime error: ", message, "\n");
}

// An impossible state met by the compiler or the interpreter: going on could only make it worse.
[[noreturn]] inline void internal_error(const std::string& message) {
  util::fail(util::channel::out, 1, "\nInternal compiler error: ", message, "\n");
}

// Anything else that stops the program (files that cannot be read or written, bad settings, a bad
// command line): the message as it is, with its own line ends.
[[noreturn]] inline void fatal_error(const std::string& message) { util::fail(util::channel::out, 1, "", message, ""); }

// The same with another status than 1 (an interruption ends with 128 + the signal).
[[noreturn]] inline void fatal_error_with_status(const std::string& message, int status) {
  util::fail(util::channel::out, status, "", message, "");
}

// The same on standard error: the faults of the files themselves (a bitstream that cannot be opened,
// an output write that fails), which the programs have always reported there.
[[noreturn]] inline void fatal_error_on_stderr(const std::string& message) { util::fail(util::channel::err, 1, "", message, ""); }
