#pragma once
// The sound and MIDI libraries start threads of their own (JACK's among them), and a thread starts with
// the signal mask of the thread that made it. The interruption signals are held while the libraries are
// called, so that their threads never take them: only the main thread runs the handler, and the
// libraries' own waits are never cut short by it. A signal that comes meanwhile is delivered once the
// hold ends.
#include <pthread.h>
#include <signal.h>

class signals_held {
 public:
  signals_held() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t saved_;
};
