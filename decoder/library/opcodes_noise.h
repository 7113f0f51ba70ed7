#pragma once
// Kernels of the random opcodes. Every evaluation draws afresh from the run's source (u in [0, 1)); the i-, k- and a-rate variants differ only in the pass that evaluates them. A value "as
// float" is rounded to single precision before it is used.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "library/opcode_api.h"
#include "library/random.h"

namespace kernel {

// A draw for a logarithm: the source yields exactly 0 once in 32768 draws, and -ln 0 would be an
// infinite sample, so 0 is read as the smallest value the source makes otherwise.
inline double log_safe_uniform(random_source& r) {
  const double u = r.uniform();
  return u > 0 ? u : 32769.0 / 1073741824.0;
}

// irand, krand, arand: uniform in [-x, x). The top draw lies within a float step of x, and rounding the
// result must not reach x itself.
inline float rand_value(random_source& r, float x) {
  const auto y = static_cast<float>((r.uniform() - 0.5) * x * 2);
  return y == x && x != 0 ? std::nextafter(y, 0.0f) : y;
}

// ilinrand, klinrand, alinrand: between a and b, more often near b.
inline float linrand_value(random_source& r, float a, float b) {
  const auto u1 = static_cast<float>(r.uniform());
  const double u2 = r.uniform();
  return static_cast<float>(a + std::max<double>(u1, u2) * (static_cast<double>(b) - a));
}

// iexprand, kexprand, aexprand: exponential with mean m.
inline float exprand_value(random_source& r, float m) { return static_cast<float>(-std::log(log_safe_uniform(r)) * m); }

// igaussrand, kgaussrand, agaussrand: normal with mean m and variance v.
inline float gaussrand_value(random_source& r, float m, float v) {
  const auto u1 = static_cast<float>(log_safe_uniform(r));
  const double u2 = r.uniform();
  return static_cast<float>(m + std::sqrt(static_cast<double>(v)) * std::sqrt(-2 * std::log(static_cast<double>(u1))) *
                                    std::cos(2 * std::numbers::pi * u2));
}

struct poisson_state : opcode_state {
  long long countdown = 0;   // steps to the next event
};

// Steps to the next event for a mean gap of t seconds at `rate` steps per second.
inline long long poisson_gap(random_source& r, double rate, float t) {
  const double gap = std::floor(1 - std::log(log_safe_uniform(r)) * rate * t);
  constexpr double far = 4.0e18;   // an event that never comes; keeps the count in range
  if (!(gap < far)) return static_cast<long long>(far);
  return gap > -far ? static_cast<long long>(gap) : -static_cast<long long>(far);
}

// kpoissonrand, apoissonrand: 1 when the countdown reaches 0 (and a new one is drawn), else 0.
inline float poisson_step(random_source& r, poisson_state& s, double rate, float t, bool advance) {
  if (advance) --s.countdown;
  if (s.countdown != 0) return 0;
  s.countdown = poisson_gap(r, rate, t);
  return 1;
}

}  // namespace kernel
