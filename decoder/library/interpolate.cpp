#include "library/interpolate.h"

#include <cmath>
#include <limits>

namespace {

// The sinc and its window use pi rounded to a float.
constexpr double pi_f = static_cast<double>(3.14159265358979323846f);

// An integral position reduced to an entry index in [0, n).
int cyclic(double i, int n) {
  double r = std::fmod(i, n);
  if (r < 0) r += n;
  const int k = static_cast<int>(r);
  return k >= n ? k - n : k;   // r + n may round up to n
}

}  // namespace

float interpolate_general(const float* values, int n, double x, int interp, int h) {
  if (n <= 0) return 0;
  if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
  const double nearest = std::floor(x + 0.5);
  const double e = x - nearest;
  const int i = cyclic(nearest, n);
  if (e == 0) return values[i];

  if (interp == 0) {
    const double j = std::floor(x);
    const double f = x - j;
    const int a = cyclic(j, n);
    const int b = a + 1 == n ? 0 : a + 1;
    return static_cast<float>((1 - f) * values[a] + f * values[b]);
  }

  // With 2h + 1 above n some entries take part more than once; a negative h reads like h = 0.
  const long long half = h < 0 ? 0 : h;
  const double width = 2.0 * static_cast<double>(half) + 1;
  double sum = 0, weights = 0;
  int idx = cyclic(static_cast<double>(i) - static_cast<double>(half), n);
  for (long long k = -half; k <= half; ++k) {
    const double d = static_cast<double>(k) - e;   // never 0: e is not
    const double w = (0.54 - 0.46 * std::cos(2 * pi_f * (static_cast<double>(half) + d) / width)) *
                     std::sin(pi_f * d) / (pi_f * d);
    sum += w * values[idx];
    weights += w;
    if (++idx == n) idx = 0;
  }
  return static_cast<float>(sum / weights);
}
