// The two routines both sound-file libraries share: the 80-bit IEEE 754 extended format in which
// AIFF stores its sampling rate, and the detection of the host's longword order.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audiofile/sound_file.h"

std::uint32_t DoubleToUlong(double value) {
  if (value < 0) std::fputs("IEEE80:DoubleToUlong: val < 0\n", stderr);
  // NaN and values beyond 2^63 would make the conversions below undefined; they mean nothing as a
  // mantissa, so they become 0 and the largest value.
  if (!(value == value)) return 0;
  if (value >= 9.2e18) return 0xFFFFFFFFu;
  if (value <= -9.2e18) return 0;
  constexpr double two31 = 2147483648.0;
  if (value >= two31) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value - two31)) | 0x80000000u;
  }
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
}

void DoubleToIEEE80(double value, unsigned char* bytes10) {
  std::memset(bytes10, 0, 10);
  if (value == 0) return;
  const bool negative = value < 0;
  const double a = std::fabs(value);
  if (!std::isfinite(a)) {
    // Infinity and NaN: the all-ones exponent with an explicit integer bit (and a quiet-NaN bit).
    bytes10[0] = static_cast<unsigned char>((negative ? 0x80 : 0) | 0x7F);
    bytes10[1] = 0xFF;
    bytes10[2] = std::isnan(a) ? 0xC0 : 0x80;
    return;
  }
  // frexp gives the exact floor of log2 where a library log2 may round up just below a power of two.
  int exp2 = 0;
  std::frexp(a, &exp2);
  const int floor_log2 = exp2 - 1;
  const int e = floor_log2 + 16383;
  const double mantissa = std::ldexp(a, 31 - floor_log2);  // in [2^31, 2^32)
  const std::uint32_t hi = DoubleToUlong(mantissa);
  const std::uint32_t lo = DoubleToUlong(std::ldexp(mantissa - hi, 32));
  bytes10[0] = static_cast<unsigned char>((negative ? 128 : 0) + e / 256);
  bytes10[1] = static_cast<unsigned char>(e % 256);
  for (int i = 0; i < 4; ++i) {
    bytes10[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
    bytes10[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
  }
}

double IEEE80ToDouble(const unsigned char* bytes10) {
  const int e = (bytes10[0] & 0x7F) << 8 | bytes10[1];
  std::uint32_t hi = 0, lo = 0;
  for (int i = 0; i < 4; ++i) {
    hi = hi << 8 | bytes10[2 + i];
    lo = lo << 8 | bytes10[6 + i];
  }
  const bool negative = (bytes10[0] & 0x80) != 0;
  if (e == 0 && hi == 0 && lo == 0 && !negative) return 0.0;
  const double value = std::ldexp(static_cast<double>(hi), e - 16383 - 31) +
                       std::ldexp(static_cast<double>(lo), e - 16383 - 63);
  return negative ? -value : value;
}

int byteswap_order() {
  // Where the bytes of a host longword land decides which permutation makes it big-endian.
  constexpr std::uint32_t test = 0x04030201u;
  unsigned char b[4];
  std::memcpy(b, &test, 4);
  static constexpr unsigned char patterns[4][4] = {
      {4, 3, 2, 1},  // 0: already big-endian
      {3, 4, 1, 2},  // 1: the bytes of each 16-bit half are swapped
      {2, 1, 4, 3},  // 2: the two 16-bit halves are swapped
      {1, 2, 3, 4},  // 3: little-endian, all four reversed
  };
  for (int code = 0; code < 4; ++code) {
    if (std::memcmp(b, patterns[code], 4) == 0) return code;
  }
  std::fprintf(stderr, "byteswap: unrecognised longword order %lx\n", static_cast<unsigned long>(test));
  return -1;
}
