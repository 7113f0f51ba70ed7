#pragma once
// The double-precision operations of the filter designs whose last bit the C++ libraries round
// differently: a complex quotient, the magnitude of a complex number and log10. A design iterates on
// them (a shelf fit by Newton's method), so one bit becomes a coefficient that differs in its last bits
// and samples one step apart. The native build takes its own library's (GCC's run-time library and
// glibc); the WebAssembly build, whose libc++ and C library round otherwise, takes the same algorithms
// written out here, so that the page renders the command line's bytes. same_as_native holds them for
// both builds, so that the native tests can check them against the library they stand for.
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

namespace design_math {

namespace same_as_native {

// A complex quotient scaled by the larger part of the divisor, guarded against overflow and underflow
// near the ends of the range, as GCC's run-time library divides.
inline std::complex<double> divide(std::complex<double> n, std::complex<double> q) {
  constexpr double big = DBL_MAX / 2, tiny = DBL_MIN, small = DBL_EPSILON, scale = 1 / DBL_EPSILON;
  constexpr double limit = big * small;
  double a = n.real(), b = n.imag(), c = q.real(), d = q.imag();
  const auto scaled = [&](const double& larger) {
    if (std::fabs(larger) >= big) {
      a /= 2, b /= 2, c /= 2, d /= 2;
    }
    if (std::fabs(larger) < small ||
        (std::fabs(a) < tiny && std::fabs(b) < limit && std::fabs(larger) < limit) ||
        (std::fabs(b) < tiny && std::fabs(a) < limit && std::fabs(larger) < limit)) {
      a *= scale, b *= scale, c *= scale, d *= scale;
    }
  };
  double x, y;
  if (std::fabs(c) < std::fabs(d)) {
    scaled(d);
    const double ratio = c / d, denom = c * ratio + d;
    if (std::fabs(ratio) > tiny) {
      x = (a * ratio + b) / denom;
      y = (b * ratio - a) / denom;
    } else {
      x = (c * (a / d) + b) / denom;
      y = (c * (b / d) - a) / denom;
    }
  } else {
    scaled(c);
    const double ratio = d / c, denom = d * ratio + c;
    if (std::fabs(ratio) > tiny) {
      x = (b * ratio + a) / denom;
      y = (b - a * ratio) / denom;
    } else {
      x = (a + d * (b / c)) / denom;
      y = (b - d * (a / c)) / denom;
    }
  }
  // The infinities and zeros that came out as NaN + i NaN.
  if (std::isnan(x) && std::isnan(y)) {
    if (c == 0.0 && d == 0.0 && (!std::isnan(a) || !std::isnan(b))) {
      x = std::copysign(INFINITY, c) * a;
      y = std::copysign(INFINITY, c) * b;
    } else if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d)) {
      a = std::copysign(std::isinf(a) ? 1.0 : 0.0, a);
      b = std::copysign(std::isinf(b) ? 1.0 : 0.0, b);
      x = INFINITY * (a * c + b * d);
      y = INFINITY * (b * c - a * d);
    } else if ((std::isinf(c) || std::isinf(d)) && std::isfinite(a) && std::isfinite(b)) {
      c = std::copysign(std::isinf(c) ? 1.0 : 0.0, c);
      d = std::copysign(std::isinf(d) ? 1.0 : 0.0, d);
      x = 0.0 * (a * c + b * d);
      y = 0.0 * (b * c - a * d);
    }
  }
  return {x, y};
}

// √(x² + y²) for ax ≥ ay ≥ 0 whose squares neither overflow nor underflow, with one correction step
// of the square root's error.
inline double hypot_kernel(double ax, double ay) {
  double h = std::sqrt(ax * ax + ay * ay), t1, t2;
  if (h <= 2.0 * ay) {
    const double delta = h - ay;
    t1 = ax * (2.0 * delta - ax);
    t2 = (delta - 2.0 * (ax - ay)) * delta;
  } else {
    const double delta = h - ax;
    t1 = 2.0 * delta * (ax - 2.0 * ay);
    t2 = (4.0 * delta - ay) * ay + delta * delta;
  }
  return h - (t1 + t2) / (2.0 * h);
}

// |z|, as glibc's hypot finds it.
inline double abs(std::complex<double> z) {
  constexpr double scale = 0x1p-600, large = 0x1p+511, tiny = 0x1p-511, eps = 0x1p-54;
  const double x = std::fabs(z.real()), y = std::fabs(z.imag());
  if (!std::isfinite(x) || !std::isfinite(y)) return std::isinf(x) || std::isinf(y) ? INFINITY : x + y;
  const double ax = x < y ? y : x, ay = x < y ? x : y;
  if (ax > large) return ay <= ax * eps ? ax + ay : hypot_kernel(ax * scale, ay * scale) / scale;
  if (ay < tiny) return ax >= ay / eps ? ax + ay : hypot_kernel(ax / scale, ay / scale) * scale;
  if (ay <= ax * eps) return ax + ay;
  return hypot_kernel(ax, ay);
}

// log10 as glibc takes it: the exponent apart, the rest through the natural logarithm (whose last bit
// both C libraries agree on), log10(2) in two parts.
inline double log10(double x) {
  constexpr double two54 = 0x1p54, ivln10 = 4.34294481903251816668e-01;
  constexpr double log10_2hi = 3.01029995663611771306e-01, log10_2lo = 3.69423907715893078616e-13;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  auto hx = static_cast<std::int32_t>(bits >> 32);
  const auto lx = static_cast<std::uint32_t>(bits);
  std::int32_t k = 0;
  if (hx < 0x00100000) {   // below 2^-1022: zero, negative or subnormal
    if (((hx & 0x7fffffff) | static_cast<std::int32_t>(lx)) == 0) return -two54 / std::fabs(x);
    if (hx < 0) return (x - x) / (x - x);
    k -= 54;
    x *= two54;
    std::memcpy(&bits, &x, sizeof bits);
    hx = static_cast<std::int32_t>(bits >> 32);
  }
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  const auto i = static_cast<std::int32_t>((static_cast<std::uint32_t>(k) & 0x80000000u) >> 31);
  hx = (hx & 0x000fffff) | ((0x3ff - i) << 20);
  const auto y = static_cast<double>(k + i);
  bits = (bits & 0xffffffffu) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(hx)) << 32;
  std::memcpy(&x, &bits, sizeof bits);
  const double z = y * log10_2lo + ivln10 * std::log(x);
  return z + y * log10_2hi;
}

}  // namespace same_as_native

#if defined(__EMSCRIPTEN__)
using same_as_native::abs;
using same_as_native::divide;
using same_as_native::log10;
#else
inline std::complex<double> divide(std::complex<double> n, std::complex<double> q) { return n / q; }
inline double abs(std::complex<double> z) { return std::abs(z); }
inline double log10(double x) { return std::log10(x); }
#endif

}  // namespace design_math
