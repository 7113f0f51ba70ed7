// Oscillators, phasors, pluck, buzz and grain through the protocol, and a few kernels directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "library/opcodes_osc.h"
#include "opcode_testing.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// 300 Hz at 32768 Hz is 75/8192 of a cycle per sample, exact in float: the phase carries no rounding, and
// each step lands 9.375 entries further into a 1024-entry table, between entries.
TEST(Oscil, FollowsTheSineWithinTheInterpolationError) {
  const struct {
    int interp;
    double tol;   // linear: (2 pi / n)^2 / 8 = 4.7e-6; the 7-tap windowed sinc measures 3.4e-4 here
  } cases[] = {{0, 6e-6}, {1, 5e-4}};
  for (const auto& c : cases) {
    test_env env(32768, 128);
    env.ops.interp = c.interp;
    wavetable t = sine_table(1024);
    call_site osc("oscil");
    double worst = 0;
    for (int i = 0; i < 8192; ++i) {
      const float y = osc(env.ops, {tab(&t), val(300)}, ASIG);
      worst = std::max(worst, std::fabs(y - std::sin(two_pi * 300 * i / 32768)));
    }
    EXPECT_LT(worst, c.tol) << "interp " << c.interp;
    EXPECT_GT(worst, c.tol / 20) << "interp " << c.interp;   // the reads really fall between entries
  }
}

// Runs one call site for `steps` calls in `pass` and returns the values.
std::vector<float> run(call_site& site, opcode_env& ops, const std::vector<arg_record>& args, int pass, int steps) {
  std::vector<float> out;
  for (int i = 0; i < steps; ++i) out.push_back(site(ops, args, pass));
  return out;
}

TEST(Oscil, LoopsCountCyclesInBothDirections) {
  test_env env(6400, 100);   // 100 Hz: 64 steps a cycle, exact
  wavetable t = sine_table(64);
  const struct {
    float freq, loops;
    int sounding;   // steps before the output stays 0
  } cases[] = {
      {100, 0, 0},     // no loop: silent from the start
      {100, 1, 64},
      {100, 3, 192},
      {-100, 2, 65},   // backwards the phase wraps on the first step, so one cycle is counted at once
      {200, 2, 64},
  };
  for (const auto& c : cases) {
    call_site osc("oscil");
    const auto out = run(osc, env.ops, {tab(&t), val(c.freq), val(c.loops)}, ASIG, c.sounding + 70);
    for (int i = 1; i < c.sounding; ++i)
      EXPECT_NEAR(out[i], std::sin(two_pi * c.freq * i / 6400), 1e-5) << c.freq << " step " << i;
    for (int i = c.sounding; i < c.sounding + 70; ++i) ASSERT_EQ(out[i], 0) << c.freq << " step " << i;
  }
}

// A quarter cycle per step lands the phase exactly on 1.0 after four steps: that completes a cycle there,
// so the fifth step starts the next loop (or, when the loops are done, is silent) rather than reading
// position 4, which wraps to entry 0. The table's entry 0 is not 0, so a late count shows.
TEST(Oscil, APhaseLandingOnOneCompletesTheCycle) {
  wavetable t = table_of({1, 2, 3, 4});
  const struct {
    const char* name;
    int pass;
    float loops;
    std::vector<float> want;
  } cases[] = {
      {"oscil", ASIG, 1, {1, 2, 3, 4, 0, 0}},
      {"oscil", ASIG, 2, {1, 2, 3, 4, 1, 2, 3, 4, 0, 0}},
      {"koscil", KSIG, 1, {1, 2, 3, 4, 0, 0}},
      {"koscil", KSIG, 2, {1, 2, 3, 4, 1, 2, 3, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    test_env env(100, 100);   // 25 Hz: 0.25 of a cycle per step in either pass
    call_site osc(c.name);
    const auto out = run(osc, env.ops, {tab(&t), val(25), val(c.loops)}, c.pass, static_cast<int>(c.want.size()));
    EXPECT_EQ(out, c.want) << c.name << " loops " << c.loops;
  }
}

TEST(Oscil, OnlyTheAudioPassAdvances) {
  test_env env(6400, 100);
  wavetable t = sine_table(64);
  call_site osc("oscil");
  EXPECT_EQ(osc(env.ops, {tab(&t), val(100)}, ASIG), 0);
  EXPECT_EQ(osc(env.ops, {tab(&t), val(100)}, KSIG), 0);
  EXPECT_EQ(osc(env.ops, {tab(&t), val(100)}, IVAR), 0);
  EXPECT_NEAR(osc(env.ops, {tab(&t), val(100)}, ASIG), std::sin(two_pi / 64), 1e-6);
}

TEST(Koscil, StepsAtTheControlRateAndReadsInOtherPasses) {
  test_env env(44100, 64);   // 4 Hz: 16 periods a cycle
  wavetable t = sine_table(16);
  call_site k("koscil");
  const std::vector<arg_record> args{tab(&t), val(4), val(2)};
  for (int i = 0; i < 32; ++i) {
    const float want = t.data[static_cast<std::size_t>(i % 16)];
    EXPECT_EQ(k(env.ops, args, ASIG), want) << i;   // read, no step
    EXPECT_EQ(k(env.ops, args, KSIG), want) << i;
  }
  EXPECT_EQ(k(env.ops, args, KSIG), 0);   // two loops done

  call_site back("koscil");
  const auto out = run(back, env.ops, {tab(&t), val(-4), val(3)}, KSIG, 40);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(out[i], t.data[static_cast<std::size_t>((32 - i) % 16)]) << i;
  EXPECT_EQ(out[33], 0);
}

TEST(Oscil, MissingTableMessages) {
  test_env env;
  const struct {
    const char* name;
    std::vector<arg_record> args;
    const char* message;
  } cases[] = {
      {"oscil", {tab(nullptr), val(1)}, "Dynamic wavetable must be filled before it is used by oscil()."},
      {"koscil", {tab(nullptr), val(1)}, "Dynamic wavetable must be filled before it is used by koscil()."},
      {"loscil", {tab(nullptr), val(1)}, "Dynamic wavetable must be filled before it is used by loscil()."},
      {"doscil", {tab(nullptr)}, "Dynamic wavetable must be filled before it is used by doscil()."},
      {"pluck", {val(1), val(8), tab(nullptr), val(1), val(1)},
       "Dynamic wavetable must be filled before it is used by pluck()."},
  };
  for (const auto& c : cases) {
    call_site site(c.name);
    EXPECT_EQ(error_text([&] { site(env.ops, c.args, ASIG); }), runtime_error_line(c.message)) << c.name;
  }
}

wavetable ramp_table(int n, int srate, float base) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
  wavetable t = table_of(v);
  t.srate = srate;
  t.base_freq = base;
  return t;
}

TEST(Loscil, StepsByRateAndPitchAndLoops) {
  test_env env(44100, 441);
  // Table at half the output rate, played an octave up: one entry per sample.
  wavetable t = ramp_table(8, 22050, 100);
  t.loop_start = 2;
  t.loop_end = 6;
  const struct {
    std::vector<arg_record> args;
    std::vector<float> want;
  } cases[] = {
      {{tab(&t), val(200)}, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2}},                     // the table's loop
      {{tab(&t), val(200), val(0), val(0), val(0)}, {0, 1, 2, 3, 4, 5, 2, 3, 4}},    // 0 means the table's own
      {{tab(&t), val(100), val(0), val(1), val(3)}, {0, 0.5f, 1, 1.5f, 2, 2.5f, 1, 1.5f, 2, 2.5f, 1}},
      {{tab(&t), val(400), val(200), val(1), val(100)}, {0, 1, 2, 3, 4, 5, 6, 7, 1, 2}},   // end of table
  };
  for (const auto& c : cases) {
    call_site lo("loscil");
    const auto out = run(lo, env.ops, c.args, ASIG, static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-6) << i;
  }
}

TEST(Loscil, NeedsABaseFrequency) {
  test_env env;
  wavetable t = ramp_table(8, 44100, 0);
  call_site lo("loscil");
  EXPECT_EQ(error_text([&] { lo(env.ops, {tab(&t), val(440)}, ASIG); }),
            runtime_error_line("Must provide base CPS for table in loscil."));
  EXPECT_EQ(lo(env.ops, {tab(&t), val(440), val(220)}, ASIG), 0);   // given as an argument instead
}

TEST(Doscil, PlaysOnceAtTheTablesRate) {
  test_env env(8000, 100);
  const struct {
    int table_srate;
    std::vector<float> want;
  } cases[] = {
      {8000, {0, 1, 2, 0, 0}},   // 0 once the next step would reach the end
      {4000, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    wavetable t = ramp_table(4, c.table_srate, 0);
    call_site d("doscil");
    EXPECT_EQ(d(env.ops, {tab(&t)}, KSIG), 0);   // other passes read without moving
    const auto out = run(d, env.ops, {tab(&t)}, ASIG, static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-6) << c.table_srate << " " << i;
  }
}

TEST(Phasor, RampsAndWrapsUpwardsOnly) {
  test_env env(1000, 10);
  call_site k("kphasor");
  const auto out = run(k, env.ops, {val(1)}, KSIG, 12);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(out[i], 0.1 * i, 1e-6) << i;
  EXPECT_NEAR(out[10], 0, 1e-6);   // wrapped after ten periods
  EXPECT_NEAR(out[11], 0.1, 1e-6);
  EXPECT_NEAR(k(env.ops, {val(1)}, ASIG), 0.2, 1e-6);   // read only
  EXPECT_NEAR(k(env.ops, {val(1)}, KSIG), 0.2, 1e-6);

  call_site a("aphasor");
  const auto down = run(a, env.ops, {val(-250)}, ASIG, 7);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(down[i], -0.25 * i, 1e-6) << i;   // below 0 it is not wrapped
  call_site fast("aphasor");
  const auto up = run(fast, env.ops, {val(750)}, ASIG, 4);
  EXPECT_NEAR(up[2], 0.5, 1e-6);   // 1.5 keeps its fraction
  EXPECT_NEAR(up[3], 0.25, 1e-6);
}

TEST(Pluck, SmoothsEverySmoothrateSamples) {
  test_env env(8000, 100);
  wavetable impulse = table_of({1, 0, 0, 0, 0, 0, 0, 0});
  call_site p("pluck");
  // Frequency 0 keeps reading entry 0 of the string: 0.2 × atten × the five entries around it.
  const auto out = run(p, env.ops, {val(0), val(8), tab(&impulse), val(0.5f), val(3)}, ASIG, 6);
  const std::vector<float> want{1, 1, 0.1f, 0.1f, 0.1f, 0.05f};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-7) << i;
}

TEST(Pluck, KernelSmoothsCyclically) {
  kernel::pluck_state s;
  const float init[] = {1, 0, 0, 0, 0, 0};
  kernel::pluck_start(s, 6, init, 6);
  kernel::pluck_smooth(s, 1);
  EXPECT_EQ(s.current, (std::vector<float>{0.2f, 0.2f, 0.2f, 0, 0.2f, 0.2f}));
  kernel::pluck_start(s, 2, init, 6);   // a string shorter than the window counts entries more than once
  kernel::pluck_smooth(s, 1);
  EXPECT_NEAR(s.current[0], 0.6, 1e-6);
  EXPECT_NEAR(s.current[1], 0.4, 1e-6);
}

// Every length of string, the ends and the inside: the bits of the five-entry sum taken around the string
// in its order (0 + e[i-2] + ... + e[i+2]), values of both signs, -0 and a large one among small ones.
TEST(Pluck, KernelSumsEachWindowInOrderForEveryLength) {
  std::mt19937 rng(300);
  std::uniform_real_distribution<float> value(-1, 1);
  for (int n = 1; n <= 40; ++n) {
    std::vector<float> init(static_cast<std::size_t>(n));
    for (float& v : init) v = value(rng);
    init[0] = -0.0f;
    if (n > 3) init[3] = 3e7f;
    kernel::pluck_state s;
    kernel::pluck_start(s, n, init.data(), n);
    for (int turn = 0; turn < 3; ++turn) {
      const std::vector<float> before = s.current;
      const float atten = 0.999f - 0.1f * static_cast<float>(turn);
      kernel::pluck_smooth(s, atten);
      for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int k = -2; k <= 2; ++k) sum += before[static_cast<std::size_t>(((i + k) % n + n) % n)];
        const float want = 0.2f * atten * sum;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(s.current[static_cast<std::size_t>(i)]), std::bit_cast<std::uint32_t>(want))
            << "length " << n << ", entry " << i << ", turn " << turn;
      }
    }
  }
}

TEST(Pluck, StringTakesTheTableCyclicallyAndReadsAtThePhase) {
  test_env env(8000, 100);
  wavetable t = table_of({1, 2, 3});
  call_site p("pluck");
  // freq 2000 Hz over a 4-entry string: one entry per sample; smoothrate far away.
  const auto out = run(p, env.ops, {val(2000), val(4.4f), tab(&t), val(1), val(1000)}, ASIG, 5);
  EXPECT_EQ(out, (std::vector<float>{2, 3, 1, 1, 2}));   // string 1 2 3 1, read after each step
  EXPECT_EQ(error_text([&] {
              call_site q("pluck");
              q(env.ops, {val(100), val(0.4f), tab(&t), val(1), val(1)}, ASIG);
            }),
            runtime_error_line("Buffer length must be positive for pluck()."));
}

TEST(Buzz, HarmonicSums) {
  test_env env(8000, 100);
  const struct {
    float nharm, lowharm, rolloff;
    double first;   // the value at phase 0: the scale times the sum of the weights
  } cases[] = {
      {3, 0, 1, 3},     // rolloff 1: scale 1, not 1/N
      {3, 0, 0.5f, 1},  // otherwise the scale makes a peak of 1
      {0, 1, 1, 4},     // no nharm: floor(8000 / 2 / 1000) - (1 - 1) harmonics
  };
  for (const auto& c : cases) {
    call_site b("buzz");
    EXPECT_NEAR(b(env.ops, {val(1000), val(c.nharm), val(c.lowharm), val(c.rolloff)}, ASIG), c.first, 1e-6);
  }
  // Against the sum written out: harmonics L + 1 … L + N, each r times the one below.
  // 125 Hz at 8000 Hz: 1/64 of a cycle per sample, exact in float.
  call_site b("buzz");
  const double r = 0.7f, scale = (1 - r) / (1 - std::pow(r, 5));
  for (int i = 0; i < 100; ++i) {
    const double phase = std::fmod(i / 64.0, 1.0);
    double want = 0;
    for (int m = 1; m <= 5; ++m) want += std::pow(r, m - 1) * std::cos(two_pi * (2 + m) * phase);
    EXPECT_NEAR(b(env.ops, {val(125), val(5), val(2), val(0.7f)}, ASIG), scale * want, 1e-6) << i;
  }
  EXPECT_EQ(b(env.ops, {val(125), val(5), val(2), val(0.7f)}, KSIG), 0);
}

TEST(Buzz, ANearZeroFrequencyIsBounded) {
  test_env env(8000, 100);
  call_site b("buzz");
  EXPECT_NEAR(b(env.ops, {val(0), val(0), val(1), val(1)}, ASIG), kernel::max_buzz_harmonics, 1e-3);
}

// Start indexes of the runs of non-zero output.
std::vector<int> onsets(const std::vector<float>& out) {
  std::vector<int> starts;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] != 0 && (i == 0 || out[i - 1] == 0)) starts.push_back(static_cast<int>(i));
  return starts;
}

TEST(Grain, StartsAGrainTimeSecondsIntoEveryPeriod) {
  test_env env(1000, 100);
  wavetable wave = table_of(std::vector<float>(16, 1));
  wavetable shape = table_of(std::vector<float>(8, 0.5f));
  call_site g("grain");
  // density 10, freq 100, amp 2, dur 0.01, time 0.05
  const std::vector<arg_record> args{tab(&wave), tab(&shape), val(10), val(100), val(2), val(0.01f), val(0.05f)};
  EXPECT_EQ(g(env.ops, args, KSIG), 0.05f);   // other passes: the time argument
  const auto out = run(g, env.ops, args, ASIG, 460);
  const auto starts = onsets(out);
  ASSERT_EQ(starts.size(), 4u);   // the first period has none due yet
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(starts[k], 150 + 100 * static_cast<int>(k), 1) << k;
    const auto end = std::find(out.begin() + starts[k], out.end(), 0.0f) - out.begin();
    EXPECT_NEAR(end - starts[k], 10, 1) << k;
    EXPECT_EQ(out[static_cast<std::size_t>(starts[k])], 1.0f);   // wave × envelope × amplitude
  }
}

TEST(Grain, OverlappingGrainsAdd) {
  test_env env(1000, 100);
  wavetable wave = table_of(std::vector<float>(16, 1));
  wavetable shape = table_of(std::vector<float>(8, 1));
  call_site g("grain");
  // A grain every 0.02 s lasting 0.05 s: two or three sound at once.
  const std::vector<arg_record> args{tab(&wave), tab(&shape), val(50), val(100), val(1), val(0.05f), val(0.01f)};
  const auto out = run(g, env.ops, args, ASIG, 300);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 3.0f);
  call_site none("grain");
  const auto silent = run(none, env.ops, {tab(&wave), tab(&shape), val(50), val(100), val(1), val(0.05f), val(0)},
                          ASIG, 300);   // a time of 0 starts nothing
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0; }));
}

TEST(Grain, PhaseIncrementFollowsTheWaveTable) {
  test_env env(1000, 100);
  wavetable wave = ramp_table(10, 0, 0);   // entries 0 … 9
  wavetable shape = table_of({1});
  const struct {
    int srate;
    float base;
    float step;   // entries per sample
  } cases[] = {
      {0, 0, 1},       // freq / srate of a cycle: 100 / 1000 × 10
      {500, 0, 0.5f},  // only a rate: wave rate / srate / length of a cycle
      {2000, 50, 4},   // rate and base: freq × (2000 / 1000) / 50 entries
  };
  for (const auto& c : cases) {
    wave.srate = c.srate;
    wave.base_freq = c.base;
    call_site g("grain");
    const std::vector<arg_record> args{tab(&wave), tab(&shape), val(1), val(100), val(1), val(1), val(0.001f)};
    const auto out = run(g, env.ops, args, ASIG, 1010);   // the first grain starts at 1 s
    const auto first = onsets(out);
    ASSERT_FALSE(first.empty());
    const auto s = static_cast<std::size_t>(first[0]);
    EXPECT_NEAR(out[s + 1] - out[s], c.step, 1e-4) << c.srate;
  }
}

}  // namespace
