// The effects reverb, chorus and flange. Kernels in opcodes_effects.h; here are the designs, made once per
// call site, and the adapters that unpack the argument records.
#include "library/opcodes_effects.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <complex>
#include <numbers>

#include "lexer/tokens.h"
#include "library/design_math.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"
#include "util/format.h"

using namespace opcode_support;

namespace kernel {

namespace {

constexpr double pi = std::numbers::pi;

// The network's line lengths in milliseconds, made prime at the sampling rate; the input allpasses'.
constexpr double line_ms[reverb_lines] = {31.3, 35.9, 40.7, 45.1, 50.3, 55.7, 61.1, 67.9};
constexpr double diffuser_ms[2] = {5.1, 1.7};

constexpr double longest_rt60 = 100;      // seconds
constexpr double shortest_rt60 = 0.001;   // seconds, for the tone filter's gain only
constexpr double deepest_loss_db = -100;  // one pass through a line
constexpr double lowest_freq = 2;         // Hz
constexpr double highest_freq = 0.49;     // × srate
constexpr double semitone = 1.0594630943592953;   // 2^(1/12)

bool is_prime(long long n) {
  if (n < 2) return false;
  for (long long d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// A high shelf (second order, slope 1: monotonic, 12 dB per octave at most): gain 1 at 0 Hz, G at
// srate / 2 and √G at the corner.
shelf_state shelf_design(double corner, double step_db, int srate) {
  const double a = std::pow(10.0, step_db / 40);
  const double w = 2 * pi * corner / srate;
  const double cw = std::cos(w), ra = 2 * std::sqrt(a) * std::sin(w) / std::numbers::sqrt2;
  const double a0 = (a + 1) - (a - 1) * cw + ra;
  shelf_state f;
  f.b0 = a * ((a + 1) + (a - 1) * cw + ra) / a0;
  f.b1 = -2 * a * ((a - 1) + (a + 1) * cw) / a0;
  f.b2 = a * ((a + 1) + (a - 1) * cw - ra) / a0;
  f.a1 = 2 * ((a - 1) - (a + 1) * cw) / a0;
  f.a2 = ((a + 1) - (a - 1) * cw - ra) / a0;
  return f;
}

// The shelf's gain in dB at the point z⁻¹ of the unit circle.
double shelf_db(const shelf_state& f, std::complex<double> zinv) {
  const std::complex<double> num = (f.b2 * zinv + f.b1) * zinv + f.b0;
  const std::complex<double> den = (f.a2 * zinv + f.a1) * zinv + 1.0;
  return 20 * design_math::log10(design_math::abs(design_math::divide(num, den)));
}

std::complex<double> unit_point(double f, int srate) { return std::polar(1.0, -2 * pi * f / srate); }

// A gain in dB and a cascade of shelves, one between each two neighbouring frequencies.
struct curve_fit {
  double base_db = 0;
  std::vector<double> corners;
  std::vector<double> steps_db;
};

double fit_db(const curve_fit& fit, std::complex<double> zinv, int srate) {
  double db = fit.base_db;
  for (std::size_t j = 0; j < fit.corners.size(); ++j)
    db += shelf_db(shelf_design(fit.corners[j], fit.steps_db[j], srate), zinv);
  return db;
}

// Solves m x = r in place (m is n × n, row-major); false when m is singular.
bool solve(std::vector<double>& m, std::vector<double>& r, std::size_t n) {
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < n; ++row)
      if (std::fabs(m[row * n + col]) > std::fabs(m[pivot * n + col])) pivot = row;
    if (!(std::fabs(m[pivot * n + col]) > 1e-12)) return false;
    if (pivot != col) {
      for (std::size_t k = 0; k < n; ++k) std::swap(m[col * n + k], m[pivot * n + k]);
      std::swap(r[col], r[pivot]);
    }
    for (std::size_t row = col + 1; row < n; ++row) {
      const double q = m[row * n + col] / m[col * n + col];
      for (std::size_t k = col; k < n; ++k) m[row * n + k] -= q * m[col * n + k];
      r[row] -= q * r[col];
    }
  }
  for (std::size_t col = n; col-- > 0;) {
    double v = r[col];
    for (std::size_t k = col + 1; k < n; ++k) v -= m[col * n + k] * r[k];
    r[col] = v / m[col * n + col];
  }
  return true;
}

// The fit that meets target[k] dB at freq[k] (ascending, at least a semitone apart). The first guess takes
// each shelf as a sharp step; Newton's method then corrects for the shelves' slopes and their overlap.
// Steps are bounded, so that targets too close for the shelves' slopes give a tame fit.
curve_fit fit_curve(const std::vector<double>& freq, const std::vector<double>& target, int srate) {
  const std::size_t k = freq.size();
  curve_fit fit;
  fit.base_db = target[0];
  for (std::size_t j = 1; j < k; ++j) {
    fit.corners.push_back(std::sqrt(freq[j - 1] * freq[j]));
    fit.steps_db.push_back(target[j] - target[j - 1]);
  }
  if (k == 1) return fit;
  const auto [lo, hi] = std::minmax_element(target.begin(), target.end());
  const double bound = 2 * (*hi - *lo) + 1;
  std::vector<std::complex<double>> at;
  for (double f : freq) at.push_back(unit_point(f, srate));

  curve_fit best = fit;
  double best_error = HUGE_VAL;
  std::vector<double> jac(k * k), r(k);
  for (int iteration = 0; iteration < 12; ++iteration) {
    double error = 0;
    for (std::size_t i = 0; i < k; ++i) {
      r[i] = target[i] - fit_db(fit, at[i], srate);
      error = std::max(error, std::fabs(r[i]));
    }
    if (!(error < best_error)) break;   // no better (or not a number): keep the best so far
    best = fit;
    best_error = error;
    if (error < 1e-6) break;
    // Column 0: the base gain; column j: the j-th shelf's step, by central differences.
    constexpr double h = 1e-3;
    for (std::size_t i = 0; i < k; ++i) jac[i * k] = 1;
    for (std::size_t j = 1; j < k; ++j) {
      const shelf_state up = shelf_design(fit.corners[j - 1], fit.steps_db[j - 1] + h, srate);
      const shelf_state down = shelf_design(fit.corners[j - 1], fit.steps_db[j - 1] - h, srate);
      for (std::size_t i = 0; i < k; ++i)
        jac[i * k + j] = (shelf_db(up, at[i]) - shelf_db(down, at[i])) / (2 * h);
    }
    if (!solve(jac, r, k)) break;
    fit.base_db += r[0];
    for (std::size_t j = 1; j < k; ++j)
      fit.steps_db[j - 1] = std::clamp(fit.steps_db[j - 1] + r[j], -bound, bound);
  }
  return best;
}

// The fit's highest gain in dB: at 0 Hz, at srate / 2 and on a dense logarithmic grid around its corners.
double fit_peak_db(const curve_fit& fit, int srate) {
  double peak = std::max(fit_db(fit, 1.0, srate), fit_db(fit, -1.0, srate));
  if (fit.corners.empty()) return peak;
  const double from = fit.corners.front() / 1000, to = srate * 0.5;
  constexpr int points = 512;
  for (int i = 0; i <= points; ++i) {
    const double f = from * std::pow(to / from, static_cast<double>(i) / points);
    peak = std::max(peak, fit_db(fit, unit_point(f, srate), srate));
  }
  return peak;
}

std::vector<shelf_state> shelves_of(const curve_fit& fit, int srate) {
  std::vector<shelf_state> out;
  for (std::size_t j = 0; j < fit.corners.size(); ++j)
    out.push_back(shelf_design(fit.corners[j], fit.steps_db[j], srate));
  return out;
}

// Sorted by frequency, held between 2 Hz and 0.49 × srate, neighbours closer than a semitone merged (their
// mean), RT60s held at the longest; with more than one frequency, an octave's margin at each end.
std::vector<reverb_band> tidy_curve(std::vector<reverb_band> bands, int srate) {
  for (reverb_band& b : bands) {
    b.freq = std::min(std::max(b.freq, lowest_freq), highest_freq * srate);
    b.rt60 = std::min(b.rt60, longest_rt60);
  }
  std::stable_sort(bands.begin(), bands.end(),
                   [](const reverb_band& x, const reverb_band& y) { return x.freq < y.freq; });
  std::vector<reverb_band> out;
  int merged = 1;
  for (const reverb_band& b : bands) {
    if (!out.empty() && b.freq < out.back().freq * semitone) {
      reverb_band& m = out.back();
      m.freq = (m.freq * merged + b.freq) / (merged + 1);
      m.rt60 = (m.rt60 * merged + b.rt60) / (merged + 1);
      ++merged;
    } else {
      out.push_back(b);
      merged = 1;
    }
  }
  // An octave beyond each end the curve is held at the end's value, so that it stays flat outside the
  // frequencies given instead of following the slope of the shelves between them.
  if (out.size() >= 2) {
    const reverb_band first = out.front(), last = out.back();
    out.insert(out.begin(), {first.freq / 2, first.rt60});
    const double top = std::min(last.freq * 2, highest_freq * srate);
    if (top >= last.freq * semitone) out.push_back({top, last.rt60});
  }
  return out;
}

}   // namespace

void reverb_design(reverb_state& s, std::vector<reverb_band> bands, int srate) {
  bands = tidy_curve(std::move(bands), srate);
  std::vector<double> freq;
  for (const reverb_band& b : bands) freq.push_back(b.freq);

  s.dc_pole = static_cast<float>(1 - 2 * pi * 5 / srate);
  for (std::size_t i = 0; i < s.diffusers.size(); ++i)
    make_line(s.diffusers[i].line, samples_in(static_cast<float>(diffuser_ms[i] / 1000), srate));

  long long total = 0, previous = 1;
  for (int i = 0; i < reverb_lines; ++i) {
    long long m = std::max(std::llround(line_ms[i] * srate / 1000), previous + 1);
    while (!is_prime(m)) ++m;
    previous = m;
    total += m;
    delay_state& line = s.lines[static_cast<std::size_t>(i)];
    make_line(line.line, m);
    line.pos = 0;
    // The loss of one pass, in dB, at each frequency of the curve.
    std::vector<double> loss;
    for (const reverb_band& b : bands)
      loss.push_back(std::max(-60.0 * m / (b.rt60 * srate), deepest_loss_db));
    curve_fit fit = fit_curve(freq, loss, srate);
    // The loop never gains: nowhere may a pass lose less than at the longest RT60.
    const double ceiling = -60.0 * m / (longest_rt60 * srate);
    const double peak = fit_peak_db(fit, srate);
    if (!(peak <= ceiling)) fit.base_db -= std::isfinite(peak) ? peak - ceiling : 0;
    s.line_gain[static_cast<std::size_t>(i)] = std::pow(10.0, fit.base_db / 20);
    const std::vector<shelf_state> sh = shelves_of(fit, srate);
    // Every line's curve has the same frequencies, so the same number of corners as the first line's.
    if (i == 0) s.line_shelves.assign(sh.size(), shelf_lanes{});
    for (std::size_t j = 0; j < sh.size() && j < s.line_shelves.size(); ++j) {
      shelf_lanes& l = s.line_shelves[j];
      l.b0[i] = sh[j].b0, l.b1[i] = sh[j].b1, l.b2[i] = sh[j].b2, l.a1[i] = sh[j].a1, l.a2[i] = sh[j].a2;
      l.s1[i] = sh[j].s1, l.s2[i] = sh[j].s2;
    }
  }

  // The output's level. Energy spreads evenly over the lines' cells and leaves through their ends, so a
  // tail decaying at RT60 gives out about RT60 × srate / (6 ln 10 × total length) times the gain squared
  // (less when even the first pass loses much): the gain is √(6 ln 10 × total / srate) shared by the 8
  // lines, and the tone filter adds √(1 s / RT60) at each frequency.
  std::vector<double> tone;
  for (const reverb_band& b : bands) tone.push_back(-10 * design_math::log10(std::max(b.rt60, shortest_rt60)));
  const curve_fit tone_fit = fit_curve(freq, tone, srate);
  const double gain = std::sqrt(6 * std::numbers::ln10 * static_cast<double>(total) / srate / reverb_lines);
  s.out_gain = gain * std::pow(10.0, tone_fit.base_db / 20);
  s.tone = shelves_of(tone_fit, srate);
  s.last = 0;
}

// Compiled for the widest vector registers this machine has, chosen when the program starts. (Its
// vectors stay inside the function: g++'s note on how they would be passed between functions, which it
// gives as late as the end of the file, where the choice is made, does not apply.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void reverb_line_ends(reverb_state& s, double* h) {
  using doubles8 = double __attribute__((vector_size(8 * sizeof(double))));
  using mask8 = long long __attribute__((vector_size(8 * sizeof(double))));
  static_assert(reverb_lines == 8);
  auto load = [](const double* p) {
    doubles8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](double* p, doubles8 v) { std::memcpy(p, &v, sizeof v); };
  // settle_state, per line.
  auto settle8 = [](doubles8 v) {
    const doubles8 m = reinterpret_cast<doubles8>(reinterpret_cast<mask8>(v) & 0x7fffffffffffffffLL);
    const doubles8 zero = {};
    return m >= 1e-30 ? v : zero;
  };
  double at[reverb_lines];
  for (int i = 0; i < reverb_lines; ++i) {
    const delay_state& l = s.lines[static_cast<std::size_t>(i)];
    at[i] = l.line[static_cast<std::size_t>(l.pos)];
  }
  doubles8 x = load(at) * load(s.line_gain.data());
  for (shelf_lanes& f : s.line_shelves) {
    const doubles8 y = load(f.b0) * x + load(f.s2);
    store(f.s2, settle8(load(f.s1) - load(f.a1) * y + load(f.b1) * x));
    store(f.s1, settle8(load(f.b2) * x - load(f.a2) * y));
    x = y;
  }
  store(h, x);
}

void swing_make(swing_state& s, swing_range r, int srate, float depth) {
  s.srate = srate;
  s.mean = (r.low + r.high) / 2 * srate;
  s.span = (r.high - r.low) / 2 * srate;
  make_line(s.line.line, static_cast<long long>(std::ceil(r.high * srate)) + 3);
  s.line.pos = 0;
  s.c = 1;
  s.s = 0;
  s.depth = depth_fraction(depth);
  s.smooth = 1 - std::exp(-1 / (0.010 * srate));
  swing_turn(s, 0);
}

void swing_turn(swing_state& s, float rate) {
  s.rate = rate;
  const double w = 2 * pi * rate / s.srate;
  s.turn_c = std::isfinite(w) ? std::cos(w) : 1;
  s.turn_s = std::isfinite(w) ? std::sin(w) : 0;
}

}   // namespace kernel

using namespace kernel;

namespace {

// reverb's curve from (in, f0 [, r0, f1, r1, …]): one value is the RT60 of the whole band, more are pairs.
std::vector<reverb_band> reverb_curve(const arg_record* a, int count) {
  const auto rt60 = [](float r) {
    if (!(r > 0)) runtime_error("RT60 for reverb() must be positive.");
    return static_cast<double>(r);
  };
  const int params = count - 1;
  if (params < 2) return {{0, rt60(params == 1 ? arg_value(a, 2) : 0)}};
  if (params % 2)
    runtime_error(util::strformat("Frequency %g for reverb() has no RT60 after it.",
                                      static_cast<double>(arg_value(a, count))));
  std::vector<reverb_band> bands;
  for (int n = 2; n < count; n += 2) {
    const float f = arg_value(a, n);
    if (!(f > 0)) runtime_error("Frequency for reverb() must be positive.");
    bands.push_back({f, rt60(arg_value(a, n + 1))});
  }
  return bands;
}

// reverb (x, f0 [, r0, f1, r1, …]): the reverberation of x, decaying at the RT60 curve given.
float op_reverb(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  if (!*slot) [[unlikely]] {
    // The curve is checked before the state exists: a call site never holds a network half made.
    std::vector<reverb_band> curve = reverb_curve(a, count);
    reverb_design(state_for<reverb_state>(slot, other_alloc_failure), std::move(curve), env.srate);
  }
  return reverb_step(static_cast<reverb_state&>(**slot), arg_value(a, 1), pass == ASIG);
}

// chorus, flange (x, rate, depth): x through a delay swinging in the range at rate Hz by depth percent.
template <const swing_range& Range>
float op_swing(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  bool fresh;
  auto& s = state_for<swing_state>(slot, other_alloc_failure, fresh);
  if (fresh) swing_make(s, Range, env.srate, arg_value(a, 3));
  return swing_step(s, arg_value(a, 1), arg_value(a, 2), arg_value(a, 3), pass == ASIG);
}

}   // namespace

extern const opcode_binding effect_opcodes[] = {
    {"reverb", op_reverb},
    {"chorus", op_swing<chorus_range>},
    {"flange", op_swing<flange_range>},
    {nullptr, nullptr},
};
