#pragma once
// While the sound and MIDI systems are probed, their libraries print their own complaints (no card, no
// sequencer, no JACK server) to standard error; on a machine without them that would bury the
// program's own messages. Standard error goes to /dev/null for the life of one of these.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class quiet_stderr {
 public:
  quiet_stderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~quiet_stderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  quiet_stderr(const quiet_stderr&) = delete;
  quiet_stderr& operator=(const quiet_stderr&) = delete;

 private:
  int saved_ = -1;
};
