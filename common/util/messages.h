#pragma once
// Where the messages of a compilation and of a run go: the lines the program prints (listings, "Read
// instr ...", warnings, errors, progress marks, the PEAK report). Each compilation and run holds the sink
// it reports to, so that two of them in one process never share one; the program's own sink is the
// console, which prints them as they have always been printed.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace util {

enum class channel { out, err };  // standard output, standard error

struct message_sink {
  // Text as the console shows it, line ends included; a message may come in several pieces.
  virtual void write(channel c, std::string_view text) = 0;
  // An error or a warning about a line of the orchestra (0: of none), besides its printed text. A fatal
  // one ends the compilation or the run: its printed text comes with the exception (util::exit_status).
  enum class severity { warning, error, fatal };
  virtual void diagnostic(int /*line*/, std::string_view /*message*/, severity /*how*/) {}
  // What has been written on the channel must be seen now (the progress marks, a message before a pause).
  virtual void flush(channel /*c*/) {}

 protected:
  ~message_sink() = default;
};

// Standard output and standard error. It holds no state: every run may share it.
struct console_sink final : message_sink {
  void write(channel c, std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), c == channel::err ? stderr : stdout);
  }
  void flush(channel c) override { std::fflush(c == channel::err ? stderr : stdout); }
};

inline message_sink& console() {
  static console_sink sink;
  return sink;
}

[[gnu::format(printf, 3, 0)]] inline void vprint(message_sink& sink, channel c, const char* fmt, va_list ap) {
  char small[256];
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    sink.write(c, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(big.data(), big.size() + 1, fmt, ap);
  sink.write(c, big);
}

// printf-style onto standard output of the sink; the format is always a literal of the program's own.
[[gnu::format(printf, 2, 3)]] inline void print(message_sink& sink, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(sink, channel::out, fmt, ap);
  va_end(ap);
}

// The same on standard error.
[[gnu::format(printf, 2, 3)]] inline void print_err(message_sink& sink, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(sink, channel::err, fmt, ap);
  va_end(ap);
}

}  // namespace util
