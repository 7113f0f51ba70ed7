// delay, delay1, comb, allpass and fracdelay: impulse responses against their closed forms, the audio
// pass as the only one that moves a line, and fracdelay's methods and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp_testing.h"

namespace {

// The impulse response of a feedback comb of n samples, g^(k-1) at k n; of an allpass, -g at 0 and
// (1 - g²) g^(k-1) at k n.
std::vector<double> comb_response(int n, double g, int length, bool allpass) {
  std::vector<double> h(static_cast<std::size_t>(length), 0.0);
  if (allpass) h[0] = -g;
  for (int k = 1; k * n < length; ++k) h[std::size_t(k * n)] = (allpass ? 1 - g * g : 1) * std::pow(g, k - 1);
  return h;
}

std::vector<double> shifted_impulse(int at, int length) {
  std::vector<double> h(static_cast<std::size_t>(length), 0.0);
  h[std::size_t(at)] = 1;
  return h;
}

TEST(Delays, ImpulseResponses) {
  constexpr int len = 24;
  const struct {
    const char* name;
    std::vector<float> params;   // after x
    std::vector<double> want;
  } cases[] = {
      {"delay", {0.003f}, shifted_impulse(3, len)},
      {"delay", {0.0034f}, shifted_impulse(3, len)},   // to the nearest sample
      {"delay", {0.0036f}, shifted_impulse(4, len)},
      {"delay", {0.001f}, shifted_impulse(1, len)},   // delay1's
      {"delay", {0}, shifted_impulse(0, len)},
      {"delay1", {}, shifted_impulse(1, len)},
      {"comb", {0.003f, 0.5f}, comb_response(3, 0.5, len, false)},
      {"comb", {0.005f, -0.9f}, comb_response(5, -0.9, len, false)},
      {"comb", {0.003f, 0}, shifted_impulse(3, len)},
      {"comb", {0.0004f, 0.5f}, shifted_impulse(0, len)},   // no line: the input passes
      {"allpass", {0.003f, 0.5f}, comb_response(3, 0.5, len, true)},
      {"allpass", {0.004f, -0.7f}, comb_response(4, -0.7, len, true)},
      {"allpass", {0.003f, 0}, shifted_impulse(3, len)},
      {"allpass", {0, 0.5f}, shifted_impulse(0, len)},
  };
  for (const auto& c : cases) {
    test_env env(1000, 100);
    call_site site(c.name);
    std::string what = c.name;
    for (float p : c.params) what += " " + std::to_string(p);
    expect_signal(run_audio(site, env.ops, impulse(len), values(c.params)), c.want, 1e-6, what);
  }
}

// Calls in the control pass read the line and leave it; the length stays what the first call made.
TEST(Delays, OnlyTheAudioPassMovesTheLineAndTheFirstLengthHolds) {
  const struct {
    const char* name;
    std::vector<float> first, later;   // parameters after x
  } cases[] = {
      {"delay", {0.003f}, {0.01f}},
      {"delay1", {}, {}},
      {"comb", {0.003f, 0.5f}, {0.007f, 0.5f}},
      {"allpass", {0.003f, 0.5f}, {0.001f, 0.5f}},
  };
  for (const auto& c : cases) {
    test_env env(1000, 100);
    call_site site(c.name), twin(c.name);
    const auto x = impulse(20);
    for (std::size_t i = 0; i < x.size(); ++i) {
      std::vector<arg_record> args{val(x[i])};
      for (float p : i == 0 ? c.first : c.later) args.push_back(val(p));
      site(env.ops, args, KSIG);
      EXPECT_EQ(site(env.ops, args, ASIG), twin(env.ops, args, ASIG)) << c.name << ", sample " << i;
    }
  }
}

// A line too long to hold ends the run like a failed allocation, before anything is allocated.
TEST(Delays, ALineBeyondReasonIsRefused) {
  const struct {
    const char* name;
    std::vector<float> args;
  } cases[] = {
      {"delay", {0, 1e6f}}, {"comb", {0, 1e9f, 0.5f}}, {"allpass", {0, NAN, 0.5f}}, {"fracdelay", {1, 1e7f}}};
  for (const auto& c : cases) {
    test_env env(44100, 100);
    call_site site(c.name);
    EXPECT_EQ(error_text([&] { site(env.ops, values(c.args), ASIG); }),
              "\nInternal compiler error: malloc() failure in name()\n\n")
        << c.name;
  }
}

// The usual use per sample: set the new sample at the origin, read taps, shift. A tap of d samples reads
// the sample of d samples ago, interpolated between samples.
TEST(Fracdelay, TapsReadBackAlongTheLine) {
  test_env env(1000, 100);
  std::vector<float> x(30);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.7 * double(i)) + 0.1 * double(i));
  const auto past = [&](std::size_t t, int d) { return t >= std::size_t(d) ? x[t - std::size_t(d)] : 0.0f; };
  call_site fd("fracdelay");
  EXPECT_EQ(fd(env.ops, {val(1), val(0.004f)}, ASIG), 0);   // 4 samples
  for (std::size_t t = 0; t < x.size(); ++t) {
    EXPECT_EQ(fd(env.ops, {val(3), val(0), val(x[t])}, ASIG), 0);
    EXPECT_NEAR(fd(env.ops, {val(2), val(0)}, ASIG), x[t], 1e-6) << t;
    EXPECT_NEAR(fd(env.ops, {val(2), val(0.001f)}, ASIG), past(t, 1), 1e-5) << t;
    EXPECT_NEAR(fd(env.ops, {val(2), val(0.0025f)}, ASIG), 0.5 * (past(t, 2) + past(t, 3)), 1e-5) << t;
    EXPECT_NEAR(fd(env.ops, {val(2), val(0.004f)}, ASIG), x[t], 1e-6) << t << ": the whole length reads the origin";
    // The shift hands out the sample that leaves: the one set n - 1 shifts ago.
    EXPECT_EQ(fd(env.ops, {val(5)}, ASIG), past(t, 3)) << t;
  }
}

TEST(Fracdelay, AddAccumulatesAndShiftMovesOnlyInTheAudioPass) {
  test_env env(1000, 100);
  call_site fd("fracdelay");
  fd(env.ops, {val(1), val(0.003f)}, ASIG);
  fd(env.ops, {val(3), val(0.002f), val(2)}, ASIG);
  fd(env.ops, {val(4), val(0.002f), val(0.5f)}, ASIG);
  EXPECT_EQ(fd(env.ops, {val(2), val(0.002f)}, ASIG), 2.5f);
  EXPECT_EQ(fd(env.ops, {val(5)}, KSIG), 2.5f);   // taken and cleared, but the origin stays
  EXPECT_EQ(fd(env.ops, {val(5)}, ASIG), 0);
  EXPECT_EQ(fd(env.ops, {val(2), val(0.001f)}, ASIG), 0);
  // A new initialize call makes a new line.
  fd(env.ops, {val(3), val(0), val(9)}, ASIG);
  fd(env.ops, {val(1), val(0.002f)}, ASIG);
  EXPECT_EQ(fd(env.ops, {val(2), val(0)}, ASIG), 0);
  EXPECT_EQ(error_text([&] {
              fd(env.ops, {val(2), val(0.003f)}, ASIG);
            }),
            runtime_error_line("'fracdelay' out of bounds (length 2, tap at 3.00)."));
}

// Set and add take their position in whole samples, rounded to the nearest: 1.6 samples is 2, 1.4 is 1,
// -0.4 is 0, and 3.5 is 4, one past a line of 4.
TEST(Fracdelay, SetAndAddRoundToTheNearestSample) {
  test_env env(1000, 100);
  call_site fd("fracdelay");
  fd(env.ops, {val(1), val(0.004f)}, ASIG);
  fd(env.ops, {val(3), val(0.0016f), val(2)}, ASIG);
  fd(env.ops, {val(4), val(0.0014f), val(0.5f)}, ASIG);
  fd(env.ops, {val(3), val(-0.0004f), val(7)}, ASIG);
  fd(env.ops, {val(4), val(0.0026f), val(0.25f)}, ASIG);   // 2.6: position 3
  EXPECT_EQ(fd(env.ops, {val(2), val(0)}, ASIG), 7);
  EXPECT_EQ(fd(env.ops, {val(2), val(0.001f)}, ASIG), 0.5f);
  EXPECT_EQ(fd(env.ops, {val(2), val(0.002f)}, ASIG), 2);
  EXPECT_EQ(fd(env.ops, {val(2), val(0.003f)}, ASIG), 0.25f);
  EXPECT_EQ(error_text([&] { fd(env.ops, {val(3), val(0.0035f), val(1)}, ASIG); }),
            runtime_error_line("'fracdelay' out of bounds (length 4, insert at 4)."));
  EXPECT_EQ(error_text([&] { fd(env.ops, {val(4), val(0.0035f), val(1)}, ASIG); }),
            runtime_error_line("'fracdelay' out of bounds (length 4, add in at 4)."));
}

TEST(Fracdelay, Messages) {
  const struct {
    bool initialized;   // a line of 4 samples first
    std::vector<float> args;
    const char* message;
  } cases[] = {
      {true, {0}, "Unknown method for 'fracdelay': 0"},
      {true, {5.6f}, "Unknown method for 'fracdelay': 6"},
      {false, {2, 0}, "'fracdelay' not initialized."},
      {false, {5}, "'fracdelay' not initialized."},
      {false, {1}, "Must provide length for initialize method of 'fracdelay'"},
      {true, {2}, "Must provide top position for method 2 of 'fracdelay'"},
      {true, {2, -0.001f}, "'fracdelay' out of bounds (length 4, tap at -1.00)."},
      {true, {2, 0.0041f}, "'fracdelay' out of bounds (length 4, tap at 4.10)."},
      {true, {3, 0}, "3 parameters required for 'fracdelay' set method.\n"},
      {true, {3, 0.004f, 1}, "'fracdelay' out of bounds (length 4, insert at 4)."},
      {true, {4, 0}, "3 parameters required for 'fracdelay' add in method.\n"},
      {true, {4, -0.002f, 1}, "'fracdelay' out of bounds (length 4, add in at -2)."},
  };
  for (const auto& c : cases) {
    test_env env(1000, 100);
    call_site fd("fracdelay");
    if (c.initialized) fd(env.ops, {val(1), val(0.004f)}, ASIG);
    EXPECT_EQ(error_text([&] { fd(env.ops, values(c.args), ASIG); }), runtime_error_line(c.message)) << c.message;
  }
}

}  // namespace
