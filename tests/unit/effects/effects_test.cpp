// reverb, chorus and flange, measured from outside: the decay of reverb's impulse response over the whole
// band and per band, bounded outputs for full-scale input, the delay of chorus and flange read back from a
// ramp (linear interpolation of a ramp is exact, so the output tells the delay sample by sample), the
// audio pass as the only one that moves them, and reverb's messages; and the design's arithmetic that the
// WebAssembly build writes out, against the native library it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dsp_testing.h"
#include "library/design_math.h"
#include "library/opcodes_effects.h"
#include "library/opcodes_filter.h"

namespace {

std::string describe(const char* name, const std::vector<float>& params) {
  std::string s = name;
  for (float p : params) s += " " + std::to_string(p);
  return s;
}

std::vector<float> reverb_response(opcode_env& ops, const std::vector<float>& params, double seconds) {
  call_site site("reverb");
  return run_audio(site, ops, impulse(static_cast<int>(seconds * ops.srate)), values(params));
}

// The time the energy decay curve (the energy still to come, in dB of the whole) takes to fall from -5 dB
// by `span` dB, scaled to 60 dB.
double decay_time(const std::vector<float>& h, int srate, double span) {
  std::vector<double> rest(h.size() + 1, 0.0);
  for (std::size_t i = h.size(); i-- > 0;) rest[i] = rest[i + 1] + double(h[i]) * h[i];
  const auto when = [&](double db) {
    const double level = rest[0] * std::pow(10.0, db / 10);
    std::size_t i = 0;
    while (i < h.size() && rest[i] > level) ++i;
    return double(i) / srate;
  };
  return (when(-5 - span) - when(-5)) * 60 / span;
}

// h through two band-pass sections a quarter of f wide around f.
std::vector<float> band_of(const std::vector<float>& h, double f, int srate) {
  kernel::section_state a, b;
  a.c = b.c = kernel::bandpass_coeffs(f, f / 4, srate);
  std::vector<float> out;
  for (float x : h) out.push_back(kernel::section_step(b, kernel::section_step(a, x, true), true));
  return out;
}

TEST(Reverb, ImpulseEnergyFallsBy60dBInTheRT60) {
  const struct {
    int srate;
    float rt60;
  } cases[] = {{16000, 0.3f}, {16000, 1}, {16000, 2.5f}, {44100, 1.5f}};
  for (const auto& c : cases) {
    test_env env(c.srate, 100);
    const auto h = reverb_response(env.ops, {c.rt60}, 1.6 * c.rt60 + 0.3);
    EXPECT_NEAR(decay_time(h, c.srate, 60), c.rt60, 0.15 * c.rt60) << c.srate << " Hz, RT60 " << c.rt60;
  }
}

// Each band is measured as rooms are, from -5 to -35 dB (doubled): further down, the band filter's skirts
// let in the neighbouring frequencies' longer tails.
TEST(Reverb, EachFrequencyDecaysAtItsOwnRT60) {
  const std::vector<float> cases[] = {
      {250, 2.0f, 4000, 0.5f},
      {4000, 1.6f, 250, 0.4f},   // unsorted, and the high band the longer
      {300, 1.2f, 3000, 0.6f},
      {500, 2.0f, 1000, 0.6f},   // an octave apart: the shelves overlap
  };
  for (const auto& params : cases) {
    test_env env(16000, 100);
    const auto h = reverb_response(env.ops, params, 1.6 * std::max(params[1], params[3]) + 0.3);
    for (std::size_t k = 0; k < 2; ++k) {
      const float f = params[2 * k], r = params[2 * k + 1];
      EXPECT_NEAR(decay_time(band_of(h, f, env.ops.srate), env.ops.srate, 30), r, 0.15 * r)
          << describe("reverb", params) << ", at " << f << " Hz";
    }
  }
}

// Full-scale signals: noise, a constant, the highest frequency, and sines at low, middle and high pitch.
std::vector<std::vector<float>> full_scale_inputs(int srate, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * srate);
  std::vector<std::vector<float>> out(6, std::vector<float>(n));
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[0][i] = float(seed >> 8) / float(1 << 23) - 1;
    out[1][i] = 1;
    out[2][i] = (i & 1) ? -1.0f : 1.0f;
    for (int k = 0; k < 3; ++k) {
      const double f = k == 0 ? 55 : k == 1 ? 1000 : 0.3 * srate;
      out[3 + std::size_t(k)][i] = float(std::sin(2 * std::numbers::pi * f * double(i) / srate));
    }
  }
  return out;
}

// The wet signals of chorus and flange are their input delayed, so they never exceed it. reverb's energy
// is about the input's; a tone on one of its modes (the alternating signal sits on the top one) is raised
// most, by about √RT60.
TEST(Effects, FullScaleInputStaysBounded) {
  const struct {
    const char* name;
    std::vector<float> params;   // after x
    float bound;
  } cases[] = {
      {"reverb", {0.2f}, 5},
      {"reverb", {2}, 5},
      {"reverb", {1e9f}, 5},                                     // held at 100 s
      {"reverb", {0.00001f}, 5},
      {"reverb", {100, 3, 120, 0.05f}, 5},                       // a fall no shelf can follow
      {"reverb", {100, 0.5f, 101, 8, 5000, 0.3f}, 5},            // neighbours merged; above srate / 2
      {"reverb", {80, 2, 400, 0.3f, 2000, 4, 6000, 0.2f}, 5},
      {"chorus", {0.5f, 50}, 1},
      {"chorus", {1e9f, 1e9f}, 1},
      {"flange", {NAN, NAN}, 1},
      {"flange", {-3, 100}, 1},
  };
  for (const auto& c : cases) {
    test_env env(8000, 100);
    int input = 0;
    for (const auto& x : full_scale_inputs(env.ops.srate, 4)) {
      call_site site(c.name);
      float peak = 0;
      for (float y : run_audio(site, env.ops, x, values(c.params))) peak = std::max(peak, std::fabs(y));
      EXPECT_LE(peak, c.bound) << describe(c.name, c.params) << ", input " << input;
      ++input;
    }
  }
}

// An offset is no sound: what a step of the input sets ringing dies away like any other sound.
TEST(Reverb, AConstantLeavesNoLastingOutput) {
  test_env env(8000, 100);
  call_site site("reverb");
  const auto y = run_audio(site, env.ops, std::vector<float>(3 * 8000, 1.0f), {val(3)});
  float late = 0;
  for (std::size_t i = y.size() - 4000; i < y.size(); ++i) late = std::max(late, std::fabs(y[i]));
  EXPECT_LT(late, 0.01);
}

// Samples that are not numbers or beyond any sound are dropped: the network is not poisoned by them.
TEST(Reverb, InputBeyondSoundIsDropped) {
  test_env env(8000, 100);
  call_site clean("reverb"), hit("reverb");
  const std::vector<float> bad = {NAN, INFINITY, -INFINITY, 3e38f, -1e31f};
  auto x = bad;
  x.resize(bad.size() + 8000, 0.0f);
  x[bad.size()] = 1;
  const auto got = run_audio(hit, env.ops, x, {val(1)});
  std::fill_n(x.begin(), bad.size(), 0.0f);
  const auto want = run_audio(clean, env.ops, x, {val(1)});
  expect_signal(got, std::vector<double>(want.begin(), want.end()), 0, "after NaN, infinities, huge values");
}

// A ramp in, x[i] = i: the output is i minus the delay at sample i. `controls` (i) gives rate and depth.
template <class Controls>
std::vector<double> delays_of(const char* name, opcode_env& ops, int samples, Controls controls) {
  call_site site(name);
  std::vector<double> d;
  for (int i = 0; i < samples; ++i) {
    const auto [rate, depth] = controls(i);
    d.push_back(i - site(ops, {val(float(i)), val(rate), val(depth)}, ASIG));
  }
  return d;
}

// The delay is the middle of the range plus depth × half its width × sin(2π rate t), to the sample's
// rounding: it stays in the range, reaches both ends at full depth, and swings at the rate.
TEST(ChorusFlange, DelaySwingsInItsRangeAtTheRate) {
  const struct {
    const char* name;
    float rate, depth;
    double low, high;   // ms
  } cases[] = {
      {"chorus", 1, 100, 20, 40}, {"chorus", 3, 50, 20, 40}, {"chorus", 0.5f, 0, 20, 40},
      {"flange", 0.5f, 100, 1, 10}, {"flange", 7, 30, 1, 10}, {"flange", -2, 100, 1, 10},
  };
  for (const auto& c : cases) {
    test_env env(8000, 100);
    const auto d = delays_of(c.name, env.ops, 12000, [&c](int) { return std::pair{c.rate, c.depth}; });
    const double ms = env.ops.srate / 1000.0;
    const double mean = (c.low + c.high) / 2 * ms, span = (c.high - c.low) / 2 * ms * c.depth / 100;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (std::size_t i = std::size_t(c.high * ms) + 1; i < d.size(); ++i) {
      const double want = mean + span * std::sin(2 * std::numbers::pi * c.rate * double(i) / env.ops.srate);
      ASSERT_NEAR(d[i], want, 0.01) << c.name << " at " << c.rate << " Hz, depth " << c.depth << ", at " << i;
      lowest = std::min(lowest, d[i]);
      highest = std::max(highest, d[i]);
    }
    EXPECT_GE(lowest, c.low * ms - 0.01) << c.name;
    EXPECT_LE(highest, c.high * ms + 0.01) << c.name;
    if (c.depth == 100) {
      EXPECT_NEAR(highest - lowest, (c.high - c.low) * ms, 0.05) << c.name;
    }
  }
}

// Control inputs change between periods: a new rate carries the swing on from where it is, and a new
// depth glides in over about 10 ms instead of making the delay jump (a click).
TEST(ChorusFlange, NewRatesAndDepthsMoveTheDelaySmoothly) {
  test_env env(8000, 100);
  const auto d = delays_of("flange", env.ops, 8000, [](int i) {
    return std::pair{i < 3000 ? 2.0f : 5.0f, i < 2200 ? 0.0f : i < 5100 ? 100.0f : 20.0f};
  });
  const double span = 4.5 * 8;   // samples at full depth
  double steepest = 0;
  for (std::size_t i = 100; i + 1 < d.size(); ++i) steepest = std::max(steepest, std::fabs(d[i + 1] - d[i]));
  EXPECT_LT(steepest, 0.5) << "a full-depth step of " << span << " samples";
  // 100 ms after each change the swing has its new size and rate (the depth changes where the swing is far
  // from the middle): compare with the ideal swing.
  double phase = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double depth = i < 2200 ? 0 : i < 5100 ? 1 : 0.2;
    if ((i > 3000 && i < 5100) || i > 5900) {
      ASSERT_NEAR(d[i], 5.5 * 8 + depth * span * std::sin(phase), 0.02) << "sample " << i;
    }
    phase += 2 * std::numbers::pi * (i < 3000 ? 2 : 5) / 8000.0;
  }
}

// Calls in other passes give the last audio value and leave the state as it was.
TEST(Effects, OnlyTheAudioPassMovesThem) {
  const struct {
    const char* name;
    std::vector<float> params;
  } cases[] = {
      {"reverb", {0.5f}}, {"reverb", {200, 1, 3000, 0.3f}}, {"chorus", {2, 60}}, {"flange", {0.3f, 90}}};
  for (const auto& c : cases) {
    test_env env(8000, 100);
    call_site site(c.name), twin(c.name);
    std::uint32_t seed = 99;
    for (int i = 0; i < 4000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      std::vector<arg_record> args{val(float(seed >> 8) / float(1 << 23) - 1)};
      for (float p : c.params) args.push_back(val(p));
      const float y = site(env.ops, args, ASIG);
      ASSERT_EQ(site(env.ops, args, KSIG), y) << c.name << ", sample " << i;
      ASSERT_EQ(site(env.ops, args, IVAR), y) << c.name << ", sample " << i;
      ASSERT_EQ(twin(env.ops, args, ASIG), y) << c.name << ", sample " << i;
    }
  }
}

TEST(Reverb, Messages) {
  const struct {
    std::vector<float> params;   // after x
    const char* message;
  } cases[] = {
      {{200, 1, 4000}, "Frequency 4000 for reverb() has no RT60 after it."},
      {{0}, "RT60 for reverb() must be positive."},
      {{-1}, "RT60 for reverb() must be positive."},
      {{NAN}, "RT60 for reverb() must be positive."},
      {{200, 1, 4000, 0}, "RT60 for reverb() must be positive."},
      {{0, 1}, "Frequency for reverb() must be positive."},
      {{200, 1, NAN, 2}, "Frequency for reverb() must be positive."},
  };
  for (const auto& c : cases) {
    test_env env(8000, 100);
    call_site site("reverb");
    std::vector<arg_record> args{val(1)};
    for (float p : c.params) args.push_back(val(p));
    EXPECT_EQ(error_text([&] { site(env.ops, args, ASIG); }), runtime_error_line(c.message)) << c.message;
    EXPECT_EQ(site.slot, nullptr) << "no network is kept after " << c.message;
  }
}

// The WebAssembly build designs reverb's filters with design_math's own complex division, |z| and
// log10; they must give the native library's bits, or the page's files are not the command line's.
// The edges of the range (zeros, subnormals, infinities, NaN, the largest numbers) and a million
// numbers over most of it.
TEST(DesignMath, TheWrittenOutArithmeticIsTheNativeLibrarys) {
  namespace own = design_math::same_as_native;
  const auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return std::isnan(x) ? ~std::uint64_t{0} : b;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0x1p-1074, -0x1p-1060, 0x1p-1022, 0x1.8p-1030, 0x1p-600,
                            0x1p-511, 0x1p511, 0x1p600, 1e300, DBL_MAX, -DBL_MAX, inf, -inf, nan, 3.0, 0.1};
  std::mt19937_64 g(5);
  std::uniform_int_distribution<int> exponent(-1000, 1000);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::size_t ok = 0, cases = 0;
  const auto check = [&](double a, double b, double c, double d) {
    const std::complex<double> n(a, b), q(c, d), want = n / q, got = own::divide(n, q);
    const bool same = bits(got.real()) == bits(want.real()) && bits(got.imag()) == bits(want.imag()) &&
                      bits(own::abs(n)) == bits(std::abs(n)) && bits(own::log10(a)) == bits(std::log10(a));
    EXPECT_TRUE(same) << std::hexfloat << a << " " << b << " " << c << " " << d;
    ok += same;
    cases++;
  };
  for (double a : xs)
    for (double b : xs)
      for (double c : {1.0, -0.0, 0x1p-1070, 0x1p1000, inf, nan})
        for (double d : {2.0, 0.0, -0x1p-1050, -0x1p1020}) check(a, b, c, d);
  for (int i = 0; i < 1000000 && ok == cases; i++) {
    double v[4];
    for (double& x : v) x = std::ldexp(mantissa(g), i % 4 ? exponent(g) / 25 : exponent(g));
    check(v[0], v[1], v[2], v[3]);
  }
}

// The network's lines run side by side in vector registers; each must give the bits of its own filters
// run one shelf after the other in double, as a line alone would: the design is taken apart into one
// line's shelves, which this test steps itself beside the kernel, for a flat curve and curves of
// three and five points, over an impulse, noise and silence.
TEST(Reverb, LinesSideBySideGiveEachLineItsOwnFiltersBits) {
  const std::vector<std::vector<kernel::reverb_band>> curves = {
      {{1000, 1.5}}, {{200, 3}, {1000, 2}, {5000, 0.5}}, {{100, 8}, {400, 4}, {1600, 2}, {6400, 1}, {12000, 0.3}}};
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> noise(-1, 1);
  for (const auto& curve : curves) {
    kernel::reverb_state s;
    kernel::reverb_design(s, curve, 44100);
    // One line's own shelves, as shelf_state, and its line's state copied to step beside the kernel.
    std::vector<std::vector<kernel::shelf_state>> own(kernel::reverb_lines);
    for (int i = 0; i < kernel::reverb_lines; ++i)
      for (const kernel::shelf_lanes& l : s.line_shelves)
        own[static_cast<std::size_t>(i)].push_back({l.b0[i], l.b1[i], l.b2[i], l.a1[i], l.a2[i], l.s1[i], l.s2[i]});
    for (int t = 0; t < 20000; ++t) {
      double want[kernel::reverb_lines];
      for (int i = 0; i < kernel::reverb_lines; ++i) {
        const kernel::delay_state& l = s.lines[static_cast<std::size_t>(i)];
        double h = l.line[static_cast<std::size_t>(l.pos)] * s.line_gain[static_cast<std::size_t>(i)];
        for (kernel::shelf_state& f : own[static_cast<std::size_t>(i)]) h = kernel::shelf_step(f, h);
        want[i] = h;
      }
      kernel::reverb_state before = s;
      double got[kernel::reverb_lines];
      kernel::reverb_line_ends(before, got);
      for (int i = 0; i < kernel::reverb_lines; ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << curve.size() << "-point curve, sample " << t << ", line " << i;
      const float x = t == 0 ? 1.0f : t < 8000 ? noise(rng) : 0.0f;
      kernel::reverb_step(s, x, true);
    }
  }
}

}  // namespace

