#include "runtime/interrupt.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t finishing = 0;

// The folder to remove at an abrupt end. The handler reads it only while `folder_set` is 1, and the
// main thread changes it only while it is 0.
char folder[4096];
volatile std::sig_atomic_t folder_set = 0;

// Removes `path` and the plain files in it, with only what a signal handler may call: open,
// unlinkat, close and rmdir, and the directory read as the system call it is.
void remove_folder_in_handler(const char* path) {
#if defined(__linux__) && defined(SYS_getdents64)
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof reclen);
      if (reclen == 0) break;
      const char* name = buf + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(fd, name, 0);
      at += reclen;
    }
  }
  close(fd);
  rmdir(path);
#else
  (void)path;
#endif
}

extern "C" void on_interrupt(int sig) {
  if (caught != 0 && finishing == 0) {
    // Asked twice and still not at a period's end: the default action, at once.
    if (folder_set) remove_folder_in_handler(folder);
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

void remove_on_abrupt_end(const char* path) {
  folder_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!path || std::strlen(path) >= sizeof folder) return;
  std::memcpy(folder, path, std::strlen(path) + 1);
  // The copy is complete before the handler may see it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  folder_set = 1;
}
