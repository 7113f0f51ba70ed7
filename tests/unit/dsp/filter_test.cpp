// The second-order sections against the bilinear-transform design, and the impulse responses of biquad,
// the Butterworth sections, fir, firt, iir and iirt against direct-form recurrences.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp_testing.h"
#include "library/opcodes_filter.h"

namespace {

constexpr double pi = std::numbers::pi;

// Polynomials in z^-1, lowest power first.
using poly = std::vector<double>;

poly times(const poly& p, const poly& q) {
  poly r(p.size() + q.size() - 1, 0.0);
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < q.size(); ++j) r[i + j] += p[i] * q[j];
  return r;
}

poly power(const poly& p, int n) {
  poly r{1};
  for (int i = 0; i < n; ++i) r = times(r, p);
  return r;
}

// Σ h[i] s^i with s = c p / q, multiplied through by q^m (m: the degree of the prototype).
poly substitute(const std::vector<double>& h, double c, const poly& p, const poly& q, int m) {
  poly r(static_cast<std::size_t>(2 * m + 1), 0.0);
  for (int i = 0; i < static_cast<int>(h.size()); ++i) {
    const poly term = times(power(p, i), power(q, m - i));
    for (std::size_t k = 0; k < term.size(); ++k) r[k] += h[static_cast<std::size_t>(i)] * std::pow(c, i) * term[k];
  }
  return r;
}

// The digital section of the analog prototype num(s) / den(s) (coefficients by ascending power of s) under
// s = c p(z) / q(z), normalised to a0 = 1.
kernel::section_coeffs transformed(const std::vector<double>& num, const std::vector<double>& den, double c,
                                   const poly& p, const poly& q, int m) {
  poly b = substitute(num, c, p, q, m), a = substitute(den, c, p, q, m);
  b.resize(3, 0.0);
  a.resize(3, 0.0);
  const double a0 = a[0];
  return {float(b[0] / a0), float(b[1] / a0), float(b[2] / a0), float(a[1] / a0), float(a[2] / a0)};
}

const poly bilinear_p{1, -1}, bilinear_q{1, 1};   // s = c (1 - z^-1) / (1 + z^-1)

// The two-pole Butterworth prototype 1 / (s² + √2 s + 1), its high-pass mirror s² / (…), prewarped so
// that the cutoff lands at cut.
kernel::section_coeffs butterworth(bool high, double cut, int srate) {
  const std::vector<double> num = high ? std::vector<double>{0, 0, 1} : std::vector<double>{1};
  return transformed(num, {1, std::numbers::sqrt2, 1}, 1 / std::tan(pi * cut / srate), bilinear_p, bilinear_q, 2);
}

// The band filters are the bilinear transform of the lowpass-to-bandpass mapping applied to the first-order
// prototypes 1 / (s + 1) (bandpass) and s / (s + 1) (bandstop): s = c (1 - 2 cos θ z^-1 + z^-2) / (1 - z^-2),
// with c = 1 / tan(π bw / srate) and θ = 2π cf / srate.
kernel::section_coeffs band(bool stop, double cf, double bw, int srate) {
  const double cos_theta = std::cos(2 * pi * cf / srate);
  const std::vector<double> num = stop ? std::vector<double>{0, 1} : std::vector<double>{1};
  return transformed(num, {1, 1}, 1 / std::tan(pi * bw / srate), {1, -2 * cos_theta, 1}, {1, 0, -1}, 1);
}

void expect_coeffs(const kernel::section_coeffs& got, const kernel::section_coeffs& want, const std::string& what) {
  const float g[] = {got.b0, got.b1, got.b2, got.a1, got.a2};
  const float w[] = {want.b0, want.b1, want.b2, want.a1, want.a2};
  const char* names[] = {"b0", "b1", "b2", "a1", "a2"};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(g[i], w[i], 2e-6 * (1 + std::fabs(w[i]))) << what << " " << names[i];
}

TEST(Sections, ButterworthCoefficientsAreTheBilinearDesign) {
  constexpr int srate = 44100;
  for (double cut : {50.0, 1000.0, srate / 4.0, 15000.0}) {
    const std::string at = " at " + std::to_string(cut);
    expect_coeffs(kernel::lopass_coeffs(cut, srate), butterworth(false, cut, srate), "lopass" + at);
    expect_coeffs(kernel::hipass_coeffs(cut, srate), butterworth(true, cut, srate), "hipass" + at);
  }
  const struct { double cf, bw; } bands[] = {{1000, 100}, {5000, 2000}, {srate / 4.0, 500}, {300, 600}};
  for (const auto& b : bands) {
    const std::string at = " at " + std::to_string(b.cf) + "/" + std::to_string(b.bw);
    expect_coeffs(kernel::bandpass_coeffs(b.cf, b.bw, srate), band(false, b.cf, b.bw, srate), "bandpass" + at);
    expect_coeffs(kernel::bandstop_coeffs(b.cf, b.bw, srate), band(true, b.cf, b.bw, srate), "bandstop" + at);
  }
  // At a quarter of the sampling rate the low-pass is symmetric: q = 1.
  const auto quarter = kernel::lopass_coeffs(srate / 4.0, srate);
  EXPECT_NEAR(quarter.b0, 1 / (2 + std::numbers::sqrt2), 1e-7);
  EXPECT_NEAR(quarter.b1, 2 * quarter.b0, 1e-7);
  EXPECT_NEAR(quarter.a1, 0, 1e-7);
}

// The opcodes run the designed section: their impulse responses follow the direct-form recurrence.
TEST(Sections, ImpulseResponsesFollowTheRecurrence) {
  constexpr int srate = 8000;
  const struct {
    const char* name;
    std::vector<float> params;   // after x
    kernel::section_coeffs c;
  } cases[] = {
      {"lopass", {500}, butterworth(false, 500, srate)},
      {"hipass", {2500}, butterworth(true, 2500, srate)},
      {"bandpass", {1000, 200}, band(false, 1000, 200, srate)},
      {"bandstop", {3000, 400}, band(true, 3000, 400, srate)},
      {"biquad", {0.2f, 0.4f, 0.2f, -0.5f, 0.25f}, {0.2f, 0.4f, 0.2f, -0.5f, 0.25f}},
      {"biquad", {1, 0, 0, -1.8f, 0.9f}, {1, 0, 0, -1.8f, 0.9f}},   // a resonance near the unit circle
  };
  for (const auto& c : cases) {
    test_env env(srate, 100);
    call_site site(c.name);
    const auto x = impulse(64);
    expect_signal(run_audio(site, env.ops, x, values(c.params)),
                  recurrence({c.c.b0, c.c.b1, c.c.b2}, {1, c.c.a1, c.c.a2}, x), 1e-5, c.name);
  }
}

// Other passes see the output the next sample would give without moving the section, and a new cutoff
// takes effect at once.
TEST(Sections, ControlPassReadsAndCutoffChangesRedesign) {
  test_env env(8000, 100);
  call_site lp("lopass"), twin("lopass");
  const auto x = impulse(20);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float cut = i < 10 ? 500 : 1500;
    if (i % 3 == 0) lp(env.ops, {val(x[i]), val(cut)}, KSIG);
    EXPECT_EQ(lp(env.ops, {val(x[i]), val(cut)}, ASIG), twin(env.ops, {val(x[i]), val(cut)}, ASIG)) << i;
  }
  // After the change the section runs the new coefficients on the kept history.
  auto& s = static_cast<kernel::section_state&>(*lp.slot);
  const auto want = kernel::lopass_coeffs(1500, 8000);
  EXPECT_EQ(s.c.b0, want.b0);
  EXPECT_EQ(s.c.a2, want.a2);
}

// Either parameter of the band filters changing alone, at the control rate, redesigns the section.
TEST(Sections, EitherBandParameterChangingRedesigns) {
  constexpr int srate = 8000;
  const struct {
    const char* name;
    float cf0, bw0, cf1, bw1;
  } cases[] = {
      {"bandpass", 1000, 100, 1000, 400},   // the bandwidth alone
      {"bandstop", 1000, 100, 1000, 400},
      {"bandpass", 1000, 100, 2000, 100},   // the centre alone
      {"bandstop", 1000, 100, 2000, 100},
  };
  for (const auto& c : cases) {
    test_env env(srate, 100);
    call_site site(c.name);
    const bool stop = std::string(c.name) == "bandstop";
    const auto x = impulse(20);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const bool later = i >= 10;
      site(env.ops, {val(x[i]), val(later ? c.cf1 : c.cf0), val(later ? c.bw1 : c.bw0)}, ASIG);
      if (i == 9 || i == 19)
        expect_coeffs(static_cast<kernel::section_state&>(*site.slot).c,
                      band(stop, later ? c.cf1 : c.cf0, later ? c.bw1 : c.bw0, srate),
                      std::string(c.name) + (later ? " after the change" : " before the change"));
    }
  }
}

TEST(Fir, TapsWeighPastSamples) {
  const std::vector<float> x{1, 2, -1, 0.5f, 0, 0, 3, 0};
  const struct {
    std::vector<float> b;
  } cases[] = {{{1, 0, 0}}, {{0, 1}}, {{0.5f, 0.25f, -1}}, {{0, 0, 0, 0, 1}}, {{2}}};
  for (const auto& c : cases) {
    test_env env(8000, 100);
    call_site fir("fir");
    const std::vector<double> b(c.b.begin(), c.b.end());
    expect_signal(run_audio(fir, env.ops, x, values(c.b)), recurrence(b, {}, x), 1e-6,
                  "fir of " + std::to_string(c.b.size()) + " taps");
  }
  test_env env(8000, 100);
  call_site none("fir");
  EXPECT_EQ(none(env.ops, {val(1)}, ASIG), 0);   // no coefficient
}

TEST(Fir, TableCoefficientsUpToTheOrder) {
  test_env env(8000, 100);
  wavetable t = table_of({0.5f, -1, 0.25f, 2});
  const auto x = impulse(8);
  const struct {
    std::vector<float> order;   // empty: none
    std::vector<double> b;
  } cases[] = {
      {{}, {0.5, -1, 0.25, 2}},
      {{2.9f}, {0.5, -1}},          // floored
      {{10}, {0.5, -1, 0.25, 2}},   // at most the table
  };
  for (const auto& c : cases) {
    call_site firt("firt");
    std::vector<arg_record> rest{tab(&t)};
    for (float o : c.order) rest.push_back(val(o));
    expect_signal(run_audio(firt, env.ops, x, rest), recurrence(c.b, {}, x), 1e-6,
                  "firt order " + std::to_string(c.b.size()));
  }
  call_site firt("firt");
  EXPECT_EQ(error_text([&] {
              firt(env.ops, {val(0), tab(nullptr)}, ASIG);
            }),
            runtime_error_line("Dynamic wavetable must be filled before it is used by firt()."));
  EXPECT_EQ(error_text([&] {
              firt(env.ops, {val(0), tab(&t), val(0.5f)}, ASIG);
            }),
            runtime_error_line("Order for firt() must be positive."));
}

TEST(Iir, ImpulseResponsesFollowTheRecurrence) {
  const struct {
    std::vector<float> coeffs;   // b0, a1, b1, a2, b2, …
    std::vector<double> b, a;
  } cases[] = {
      {{0.5f}, {0.5}, {}},
      {{1, -0.9f}, {1}, {1, -0.9}},
      {{1, -0.5f, 0.5f}, {1, 0.5}, {1, -0.5}},
      {{0.3f, -1.2f, 0.2f, 0.5f}, {0.3, 0.2}, {1, -1.2, 0.5}},
      {{0.3f, -1.2f, 0.2f, 0.5f, -0.1f}, {0.3, 0.2, -0.1}, {1, -1.2, 0.5}},
  };
  for (const auto& c : cases) {
    test_env env(8000, 100);
    call_site iir("iir");
    const auto x = impulse(40);
    expect_signal(run_audio(iir, env.ops, x, values(c.coeffs)), recurrence(c.b, c.a, x), 1e-5,
                  "iir of " + std::to_string(c.coeffs.size()) + " coefficients");
  }
}

// An order below the tables' lengths keeps a[1 … N] and b[0 … N]: b[N] weighs v(t - N).
TEST(Iir, TableFiltersOfAGivenOrder) {
  test_env env(8000, 100);
  wavetable a = table_of({1, -0.6f, 0.3f, 0.1f});
  wavetable b = table_of({0.5f, 0.2f, -0.4f, 0.7f});
  wavetable short_b = table_of({2});
  const auto x = impulse(40);
  const struct {
    wavetable* b_table;
    std::vector<float> order;
    std::vector<double> b, a;
  } cases[] = {
      {&b, {}, {0.5, 0.2, -0.4, 0.7}, {1, -0.6, 0.3, 0.1}},
      {&b, {2}, {0.5, 0.2, -0.4}, {1, -0.6, 0.3}},
      {&b, {1.7f}, {0.5, 0.2}, {1, -0.6}},
      {&short_b, {}, {2}, {1, -0.6, 0.3, 0.1}},
  };
  for (const auto& c : cases) {
    call_site iirt("iirt");
    std::vector<arg_record> rest{tab(&a), tab(c.b_table)};
    for (float o : c.order) rest.push_back(val(o));
    expect_signal(run_audio(iirt, env.ops, x, rest), recurrence(c.b, c.a, x), 1e-5,
                  "iirt order " + std::to_string(c.a.size() - 1));
  }
  call_site iirt("iirt");
  EXPECT_EQ(error_text([&] {
              iirt(env.ops, {val(0), tab(&a), tab(nullptr)}, ASIG);
            }),
            runtime_error_line("Dynamic wavetable must be filled before it is used by iirt()."));
  EXPECT_EQ(error_text([&] {
              iirt(env.ops, {val(0), tab(&a), tab(&b), val(-1)}, ASIG);
            }),
            runtime_error_line("Order for iirt() must be positive."));
}

}  // namespace
