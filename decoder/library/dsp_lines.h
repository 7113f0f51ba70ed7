#pragma once
// Sample lines for the filters, delays, level meters and block opcodes: made once per call site, with the
// allocation failure of a private state when the length cannot be had.
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "library/opcode_support.h"

namespace kernel {

// The longest line one call site may hold (2^27 samples, 512 MiB: about fifty minutes at 44.1 kHz). A
// length from a silly argument is refused like a failed allocation instead of exhausting memory.
inline constexpr long long max_line_samples = 1LL << 27;

// Makes `line` hold n zeros (n >= 0); false, and the line unchanged, when n is above the limit or cannot
// be allocated.
inline bool try_line(std::vector<float>& line, long long n) {
  if (n > max_line_samples) return false;
  try {
    line.assign(static_cast<std::size_t>(n < 0 ? 0 : n), 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// The same for a private state's line: failing ends the run with "malloc() failure in name()\n".
inline void make_line(std::vector<float>& line, long long n) {
  if (!try_line(line, n)) opcode_support::alloc_failed(opcode_support::other_alloc_failure);
}

// Samples in `seconds` at `srate`, rounded to the nearest: floor(seconds × srate + 0.5) with the product
// taken in float, as the seconds are given (0.005 s at 1000 Hz is then 5 samples, not 4.9999…), saturated;
// a NaN gives a length the line limit refuses.
inline long long samples_in(float seconds, int srate) {
  const double n = std::floor(static_cast<double>(seconds * static_cast<float>(srate)) + 0.5);
  if (!(n < 4.0e18)) return max_line_samples + 1;
  if (n < -4.0e18) return -1;
  return static_cast<long long>(n);
}

// The position before w on a ring of n entries: lines that read forwards from w move w backwards.
inline int step_back(int w, int n) { return w == 0 ? n - 1 : w - 1; }

}  // namespace kernel
