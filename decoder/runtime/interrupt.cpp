#include "runtime/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t finishing = 0;

extern "C" void on_interrupt(int sig) {
  if (caught != 0 && finishing == 0) {
    // Asked twice and still not at a period's end: the default action, at once.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  caught = sig;
}

}  // namespace

void catch_interrupts() {
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // Interrupted writes restart, so the finishing path never sees a half-done write.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the run stays ignored: `nohup orvane ...` must outlive its
    // terminal.
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int interrupt_signal() { return caught; }

void finishing_output() { finishing = 1; }
