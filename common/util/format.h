#pragma once
// printf-style formatting into a std::string. The format is always a literal of the program's own;
// text from input is only ever an argument.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace util {

[[gnu::format(printf, 1, 2)]] inline std::string strformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  }
  va_end(ap);
  return out;
}

}  // namespace util
