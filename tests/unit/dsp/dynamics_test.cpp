// rms, gain, balance, the compressor and sblock: levels of constants and sines, settling, the compressor's
// gate, threshold and ratio, and sblock's copy of a period.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp_testing.h"
#include "library/opcodes_dynamics.h"

namespace {

// P = 16 samples a period: a sine of period 16 fills a ring of whole periods.
struct level_env : test_env {
  level_env() : test_env(1600, 100) {}
};

std::vector<float> sine16(std::size_t n, double amp) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * std::numbers::pi * double(i) / 16 + 0.3));
  return x;
}

TEST(Rms, LevelsOfConstantsAndSines) {
  const struct {
    const char* what;
    std::vector<float> length;   // empty: one period
    std::vector<float> x;        // one period, repeated
    int periods;                 // control passes after the first
    double want;
  } cases[] = {
      {"constant 0.5", {}, std::vector<float>(16, 0.5f), 1, 0.5},
      {"constant -2", {}, std::vector<float>(16, -2), 3, 2},
      {"sine of amplitude 0.8", {}, sine16(16, 0.8), 2, 0.8 / std::numbers::sqrt2},
      {"one second, full", {1}, std::vector<float>(16, 0.5f), 100, 0.5},
      {"one second, half full", {1.4f}, std::vector<float>(16, 0.5f), 50, 0.5 * std::sqrt(0.5)},
  };
  for (const auto& c : cases) {
    level_env env;
    call_site rms("rms");
    std::vector<arg_record> args{val(0)};
    for (float l : c.length) args.push_back(val(l));
    EXPECT_EQ(rms(env.ops, args, KSIG), 0) << c.what;
    float level = 0;
    for (int p = 0; p < c.periods; ++p) {
      for (float v : c.x) {
        args[0] = val(v);
        rms(env.ops, args, ASIG);
      }
      level = rms(env.ops, args, KSIG);
    }
    EXPECT_NEAR(level, c.want, 1e-5) << c.what;
    args[0] = val(100);
    EXPECT_EQ(rms(env.ops, args, ASIG), level) << c.what << ": the audio pass gives the kept level";
  }
}

// gain and balance measure once their ring is full and scale from that sample on.
TEST(Gain, SettlesOnTheLevelOfItsInput) {
  const struct {
    const char* what;
    std::vector<float> x;
    double level;   // of x
  } cases[] = {
      {"constant", std::vector<float>(48, 0.5f), 0.5},
      {"sine", sine16(48, 0.9), 0.9 / std::numbers::sqrt2},
  };
  for (const auto& c : cases) {
    level_env env;
    call_site gain("gain");
    const auto y = run_audio(gain, env.ops, c.x, {val(0.25f)});
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double want = i < 15 ? c.x[i] : c.x[i] * 0.25 / c.level;
      EXPECT_NEAR(y[i], want, 1e-5) << c.what << ", sample " << i;
    }
  }
  // With a length in seconds: 1 s is 1600 samples before the first measurement.
  level_env env;
  call_site slow("gain");
  const auto y = run_audio(slow, env.ops, std::vector<float>(1601, 2), {val(3), val(1)});
  EXPECT_EQ(y[1598], 2);
  EXPECT_NEAR(y[1599], 3, 1e-5);
}

TEST(Balance, TakesTheLevelOfTheReference) {
  const struct {
    const char* what;
    std::vector<float> length;
    int filled;     // the sample from which the output is balanced
    double ratio;   // level of ref over level of x
  } cases[] = {{"one period", {}, 15, 2}, {"eight samples", {8}, 7, 2}};
  for (const auto& c : cases) {
    level_env env;
    call_site balance("balance");
    const auto x = sine16(64, 0.4);
    std::vector<arg_record> args{val(0), val(0)};
    for (float l : c.length) args.push_back(val(l));
    for (std::size_t i = 0; i < x.size(); ++i) {
      args[0] = val(x[i]);
      args[1] = val(2 * x[i]);
      const float y = balance(env.ops, args, ASIG);
      EXPECT_NEAR(y, int(i) < c.filled ? x[i] : c.ratio * x[i], 1e-5) << c.what << ", sample " << i;
    }
  }
}

// x = comp = a steady amplitude of `level` dB (90 dB is 1). nfloor 20, thresh 50, knee 60, ratio 4, an
// attack of one sample and 5 samples of look-ahead.
double steady_gain(double level) {
  test_env env(1000, 100);
  call_site comp("compressor");
  const float amp = float(std::pow(10.0, (level - 90) / 20));
  const auto y = run_audio(comp, env.ops, std::vector<float>(200, amp),
                           {val(amp), val(20), val(50), val(60), val(4), val(0.001f), val(0.1f), val(0.005f)});
  return y.back() / amp;
}

TEST(Compressor, GatesPassesAndCompresses) {
  // Above the knee the output level is T + (L - T) / R + (1 - 1/R)(K - T) / 2; inside it the gain falls
  // quadratically from 0 dB.
  const auto above = [](double l) { return 50 + (l - 50) / 4 + 0.75 * 10 / 2 - l; };
  const struct {
    double level;
    double gain_db;   // NAN: gated
  } cases[] = {
      {10, NAN},       {19.9, NAN},     {20.5, 0},       {40, 0}, {49.9, 0}, {55, -0.75 * 25 / 20},
      {60, above(60)}, {70, above(70)}, {85, above(85)},
  };
  for (const auto& c : cases) {
    const double g = steady_gain(c.level);
    if (std::isnan(c.gain_db)) EXPECT_EQ(g, 0) << c.level << " dB";
    else EXPECT_NEAR(20 * std::log10(g), c.gain_db, 1e-3) << c.level << " dB";
  }
  // 20 dB more input above the knee is 5 dB more output: the ratio.
  const double out70 = 70 + 20 * std::log10(steady_gain(70)), out90 = 90 + 20 * std::log10(steady_gain(90));
  EXPECT_NEAR(out90 - out70, 20.0 / 4, 1e-3);
}

TEST(Compressor, BelowTheThresholdTheInputIsOnlyDelayed) {
  test_env env(1000, 100);
  call_site comp("compressor");
  const float level40 = float(std::pow(10.0, -50.0 / 20));
  std::vector<float> x(60);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.4 * double(i)));
  const auto y = run_audio(comp, env.ops, x,
                           {val(level40), val(20), val(50), val(60), val(4), val(0.001f), val(0.1f), val(0.005f)});
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(y[i], 0) << i;   // the look-ahead line starts silent
  for (std::size_t i = 5; i < y.size(); ++i) EXPECT_NEAR(y[i], x[i - 5], 1e-6) << i;
  // Other passes give the gain times the sample that last left the line.
  EXPECT_NEAR(comp(env.ops, {val(7), val(level40), val(20), val(50), val(60), val(4), val(0.001f)}, KSIG), x[54], 1e-6);
}

TEST(Compressor, FollowsAFallingLevelWithAndWithoutLookAhead) {
  const struct {
    const char* what;
    std::vector<float> lookahead;
  } cases[] = {{"look-ahead", {0.1f, 0.005f}}, {"none", {}}};
  for (const auto& c : cases) {
    test_env env(1000, 100);
    call_site comp("compressor");
    std::vector<arg_record> args{val(0), val(0), val(20), val(50), val(60), val(4), val(0.001f)};
    for (float v : c.lookahead) args.push_back(val(v));
    const auto at = [&](double level, int n) {
      const float amp = float(std::pow(10.0, (level - 90) / 20));
      float y = 0;
      for (int i = 0; i < n; ++i) {
        args[0] = args[1] = val(amp);
        y = comp(env.ops, args, ASIG);
      }
      return y / amp;
    };
    EXPECT_LT(at(80, 100), 0.5) << c.what;
    EXPECT_NEAR(at(40, 100), 1, 1e-6) << c.what << ": back to unity once the level has fallen";
  }
}

TEST(Sblock, CopiesTheLastPeriodOldestFirst) {
  test_env env(800, 100);   // P = 8
  wavetable t = table_of(std::vector<float>(10, -1));
  call_site sb("sblock");
  for (int i = 0; i < 13; ++i) EXPECT_EQ(sb(env.ops, {val(float(i)), tab(&t)}, ASIG), 0);
  EXPECT_EQ(sb(env.ops, {val(0), tab(&t)}, KSIG), 0);
  EXPECT_EQ(t.data, (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12, -1, -1}));

  wavetable short_table = table_of(std::vector<float>(7));
  EXPECT_EQ(error_text([&] {
              sb(env.ops, {val(0), tab(&short_table)}, KSIG);
            }),
            runtime_error_line("Table is too short for sblock.\n"));
  call_site none("sblock");
  EXPECT_EQ(error_text([&] {
              none(env.ops, {val(0), tab(nullptr)}, ASIG);
            }),
            runtime_error_line("Dynamic wavetable must be allocated before it is used by sblock()."));
}

}  // namespace
