#include "runtime/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void on_interrupt(int sig) { caught = sig; }

}  // namespace

void catch_interrupts() {
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // Interrupted writes restart, so the finishing path never sees a half-done write; the handler is
  // removed after its first call, so a second Ctrl-C on a stuck run still stops it.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the run stays ignored: `nohup orvane ...` must outlive its
    // terminal.
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int interrupt_signal() { return caught; }
