// The generators of periodic waveforms and windows: harm, harm_phase, periodic, buzz and window. Table
// index i stands for the phase i / size of one period.
#include <algorithm>
#include <cstdint>
#include <numbers>
#include <new>
#include <vector>

#include "library/table_generators.h"
#include "library/tables.h"
#include "util/errors.h"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// The modified Bessel function of order 0 as its power series. The term count is bounded: a huge or
// non-finite argument gives an infinite or NaN value instead of a loop without end.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int m = 1; m < 100000; ++m) {
    term *= x * x / (4.0 * m * m);
    sum += term;
    if (std::fabs(term) <= 1e-12 || !std::isfinite(sum)) break;
  }
  return sum;
}

}  // namespace

// window (size, type, [parameter]): Hamming, Hanning, triangle, Gaussian, Kaiser or rectangle.
std::unique_ptr<wavetable> generate_window(opcode_env&, const arg_record* args, int count) {
  const int n = size_value(size_arg(args, count));
  if (n <= 0) runtime_error("Invalid size for generator 'window'.");
  if (count < 2) runtime_error("Must provide window type for generator 'window'.");
  const int type = round_index(args[1].value);
  auto table = new_table(n);
  wavetable& t = *table;
  const double span = n > 1 ? n - 1 : 1;  // a window of one point would divide by zero
  switch (type) {
    case 1:  // Hamming
      for (int k = 0; k < n; ++k) table_set(t, k, static_cast<float>(0.52 - 0.46 * std::cos(two_pi * k / span)));
      break;
    case 2:  // Hanning, zero just outside both ends
      for (int k = 0; k < n; ++k)
        table_set(t, k, static_cast<float>(0.5 * (1 - std::cos(two_pi * (k + 1) / (n + 1.0)))));
      break;
    case 3: {  // triangle
      const bool odd = n % 2 == 1;
      const int half = odd ? (n + 1) / 2 : n / 2;
      for (int k = 0; k < n; ++k) {
        const double v = k < half ? 2.0 * k / span : 2.0 * (odd ? n - 1 - k : n - k) / span;
        table_set(t, k, static_cast<float>(v));
      }
      break;
    }
    case 4: {  // Gaussian, three standard deviations to each end
      const double centre = n / 2.0, sigma = n / 6.0;
      for (int k = 0; k < n; ++k) {
        const double d = k - centre;
        table_set(t, k, static_cast<float>(std::exp(-d * d / (2 * sigma * sigma))));
      }
      break;
    }
    case 5: {  // Kaiser
      if (count < 3) runtime_error("Must provide parameter for Kaiser window.");
      const double beta = args[2].value, m = (n - 1) / 2.0;
      const double norm = bessel_i0(beta * m);
      for (int k = 0; k < n; ++k) {
        const double d = k - m;
        table_set(t, k, static_cast<float>(bessel_i0(beta * std::sqrt(m * m - d * d)) / norm));
      }
      break;
    }
    case 6:  // rectangle
      for (int k = 0; k < n; ++k) table_set(t, k, 1.0f);
      break;
    default:  // unknown types leave the zeros
      break;
  }
  return table;
}

// harm (size, a1, a2, ...): harmonic partials in sine phase.
std::unique_ptr<wavetable> generate_harm(opcode_env&, const arg_record* args, int count) {
  const int size = size_value(size_arg(args, count));
  if (size <= 0) runtime_error("Invalid size for generator 'harm'.");
  auto table = new_table(size);
  for (int i = 0; i < size; ++i) {
    double sum = 0;
    for (int j = 1; j < count; ++j) sum += args[j].value * std::sin(two_pi * j * i / size);
    table_set(*table, i, static_cast<float>(sum));
  }
  return table;
}

// harm_phase (size, a1, phase1, a2, phase2, ...): harmonic partials, each with its phase in radians.
std::unique_ptr<wavetable> generate_harm_phase(opcode_env&, const arg_record* args, int count) {
  const int size = size_value(size_arg(args, count));
  if (size == 0) runtime_error("Invalid size for generator 'harm_phase'.");
  if (count % 2 == 0) runtime_error("Not enough phase values for generator 'harm_phase'.");
  auto table = new_table(size);
  for (int i = 0; i < size; ++i) {
    double sum = 0;
    for (int a = 1, k = 1; a + 1 < count; a += 2, ++k)
      sum += args[a].value * std::sin(two_pi * k * (static_cast<double>(i) / size + args[a + 1].value / two_pi));
    table_set(*table, i, static_cast<float>(sum));
  }
  return table;
}

// periodic (size, then f, a, phase, dc for each partial): partials of any frequency, each with an offset.
std::unique_ptr<wavetable> generate_periodic(opcode_env&, const arg_record* args, int count) {
  const int size = size_value(size_arg(args, count));
  if (size == 0) runtime_error("Invalid size for generator 'periodic'.");
  if ((count - 1) % 4 != 0) runtime_error("Not enough values (4 per partial) for generator 'periodic'.");
  auto table = new_table(size);
  for (int i = 0; i < size; ++i) {
    double sum = 0;
    for (int a = 1; a + 3 < count; a += 4) {
      const double f = args[a].value, amp = args[a + 1].value, phase = args[a + 2].value, dc = args[a + 3].value;
      sum += amp * std::sin(two_pi * f * (static_cast<double>(i) / size + phase / two_pi)) + dc;
    }
    table_set(*table, i, static_cast<float>(sum));
  }
  return table;
}

// buzz (size, nharm, low, r): nharm cosine partials from low + 1 up, each r times the one below,
// scaled so that the partials' amplitudes sum to 1.
std::unique_ptr<wavetable> generate_buzz(opcode_env&, const arg_record* args, int count) {
  if (count < 4) runtime_error("Not enough values for generator 'buzz'.");
  std::int64_t size = round_index(args[0].value);
  std::int64_t nharm = round_index(args[1].value);
  const std::int64_t low = round_index(args[2].value);
  const double r = args[3].value;
  if (size < 1 && nharm < 1)
    runtime_error("In generator 'harm', either nharm or size must be given (5.10.15).");
  if (size < 1) size = std::clamp<std::int64_t>(2 * low + 2 * nharm, -1, INT_MAX);
  if (nharm < 1) nharm = size / 2 - low;
  const double r_n = std::pow(r, static_cast<double>(nharm));
  const double denominator = 1 - std::fabs(r_n);
  // Near r = 1 the amplitudes are all 1 and the series' formula is 0 / 0; so it is for r = -1, and for
  // no partials at all.
  const double scale = std::fabs(r - 1) >= 1e-6 && denominator != 0 ? (1 - std::fabs(r)) / denominator : 1.0;
  auto table = new_table(static_cast<int>(size));
  const int s = table->length;
  if (s == 0) return table;
  // cos(2 pi q / s) for every q: partial (low + m) at index i has phase ((low + m) i mod s) / s, so
  // the sum needs no trigonometry per term, only an index stepping by i.
  std::vector<double> cosine;
  try {
    cosine.resize(static_cast<std::size_t>(s));
  } catch (const std::bad_alloc&) {
    runtime_error("Couldn't allocate space in new_table().");
  }
  for (int q = 0; q < s; ++q) cosine[static_cast<std::size_t>(q)] = std::cos(two_pi * q / s);
  for (int i = 0; i < s; ++i) {
    std::int64_t q = ((low + 1) % s * i % s + s) % s;
    double sum = 0, weight = 1;
    for (std::int64_t m = 1; m <= nharm; ++m) {
      sum += weight * cosine[static_cast<std::size_t>(q)];
      weight *= r;
      q += i;
      if (q >= s) q -= s;
    }
    table_set(*table, i, static_cast<float>(scale * sum));
  }
  return table;
}
