// Runs one command and prints what it cost: CPU seconds (user + system), peak resident memory in KiB,
// and how it ended.
//
//   measure LOG LIMIT COMMAND [ARG ...]
//
// The command's standard output and error go to LOG. LIMIT caps its CPU seconds (0: none); the kernel
// stops a command that reaches it. Prints one line, "CPU RSS END", END being the exit status, "limit"
// when the cap stopped it, or "signal N". The figures are the rusage of that one child. This launcher is
// a small compiled program because a child's peak memory counts the memory of the process it was forked
// from: an interpreter in between would put a floor of several MiB under every figure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure LOG LIMIT COMMAND [ARG ...]\n");
    return 2;
  }
  const long limit = std::strtol(argv[2], nullptr, 10);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    close(fd);
    if (limit > 0) {
      // SIGXCPU at the soft limit; the hard one only backs it up for a program that catches that signal.
      const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit + 5)};
      setrlimit(RLIMIT_CPU, &cap);
    }
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.3f %ld ", cpu, usage.ru_maxrss);
  if (WIFEXITED(status))
    std::printf("%d\n", WEXITSTATUS(status));
  else if ((WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL) && limit > 0 && cpu + 0.5 >= limit)
    std::printf("limit\n");
  else
    std::printf("signal %d\n", WTERMSIG(status));
  return 0;
}
