#pragma once
// A fatal end. Whoever decides that the run must stop with a status throws this with the message that
// says why; whoever catches it (the program's main, a host of the library) reports the message through
// its own sink, finishes what must be finished and returns the status. Throwing instead of calling exit()
// or printing keeps every fatal path testable in-process and usable from a library.
#include <string>

#include "util/messages.h"

namespace util {

struct exit_status {
  int status;
  std::string message;              // printed as it is, line ends included; empty: reported already
  channel where = channel::out;     // the stream the program has always printed it on
};

[[noreturn]] inline void exit_with(int status) { throw exit_status{status, {}, channel::out}; }

// The message of a fatal end, on the stream it belongs to.
inline void report(const exit_status& e, message_sink& sink) {
  if (e.message.empty()) return;
  sink.write(e.where, e.message);
  sink.flush(e.where);
}

}  // namespace util
