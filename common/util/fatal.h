#pragma once
// A fatal end of the program. Whoever decides that the program must stop with a status prints its
// message first and throws this; main catches it, finishes what must be finished and returns the status.
// Throwing instead of calling exit() keeps every fatal path testable in-process.

namespace util {

struct exit_status {
  int status;
};

[[noreturn]] inline void exit_with(int status) { throw exit_status{status}; }

}  // namespace util
