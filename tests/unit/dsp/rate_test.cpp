// decimate, upsamp, downsamp and samphold across the control and audio passes of successive periods.
#include <gtest/gtest.h>

#include <vector>

#include "dsp_testing.h"

namespace {

// One call site runs through the periods in order, so each ramp starts from the value the period
// before was heading for: from 0 to 1 in steps of 1/4, with 1 itself first heard in the next
// period.
TEST(Upsamp, RampsToANewValueOverOnePeriod) {
  test_env env(400, 100);   // P = 4
  call_site up("upsamp");
  const struct {
    float x;
    std::vector<float> want;   // one period of audio-pass results
  } periods[] = {
      {0, {0, 0, 0, 0}}, {1, {0, 0.25f, 0.5f, 0.75f}}, {1, {1, 1, 1, 1}}, {-1, {1, 0.5f, 0, -0.5f}},
      {3, {3, 3, 3, 3}},   // the ramp had reached its end: the new value is taken at once
  };
  for (const auto& p : periods) {
    // This read must not advance the ramp, or the first audio sample below would already be one
    // step on.
    EXPECT_EQ(up(env.ops, {val(p.x)}, KSIG), p.want[0]) << "the control pass reads where the ramp stands";
    for (float w : p.want) EXPECT_FLOAT_EQ(up(env.ops, {val(p.x)}, ASIG), w) << "towards " << p.x;
  }
}

TEST(Decimate, TheControlPassSeesTheLastSampleOfThePeriodBefore) {
  test_env env(400, 100);
  call_site dec("decimate");
  // Nothing has been stored yet, hence 0; the 9 passed here must not show up in later results.
  EXPECT_EQ(dec(env.ops, {val(9)}, KSIG), 0);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) EXPECT_EQ(dec(env.ops, {val(v)}, ASIG), 0);
  EXPECT_EQ(dec(env.ops, {val(9)}, KSIG), 4);
  // Reading does not use up the stored sample.
  EXPECT_EQ(dec(env.ops, {val(9)}, KSIG), 4);
}

TEST(Downsamp, MeanOrWindowedSumOfThePeriod) {
  test_env env(400, 100);
  // One entry longer than the period of 4: the 7 must not count, so 1, 2, 3, 6 give 1 + 0 - 3 + 3
  // = 1.
  wavetable win = table_of({1, 0, -1, 0.5f, 7});
  wavetable short_win = table_of({1, 1, 1});
  const struct {
    wavetable* window;   // null: none
    std::vector<float> x;
    float want;
  } cases[] = {
      {nullptr, {1, 2, 3, 6}, 3},
      {nullptr, {-1, 1, -1, 1}, 0},
      {&win, {1, 2, 3, 6}, 1 - 3 + 3},
  };
  for (const auto& c : cases) {
    call_site down("downsamp");
    std::vector<arg_record> args{val(0)};
    if (c.window) args.push_back(tab(c.window));
    down(env.ops, args, KSIG);
    for (int period = 0; period < 2; ++period) {   // the buffer starts again each period
      for (float v : c.x) {
        args[0] = val(v);
        EXPECT_EQ(down(env.ops, args, ASIG), 0);
      }
      // Samples left over from the first period would change the second result.
      EXPECT_EQ(down(env.ops, args, KSIG), c.want) << "period " << period;
    }
  }
  call_site down("downsamp");
  EXPECT_EQ(error_text([&] {
              down(env.ops, {val(0), tab(nullptr)}, KSIG);
            }),
            runtime_error_line("Dynamic wavetable must be filled before it is used by downsamp()."));
  EXPECT_EQ(error_text([&] {
              down(env.ops, {val(0), tab(&short_win)}, KSIG);
            }),
            runtime_error_line("Window for 'downsamp' must be at least one control period long."));
}

// The steps share one call site, so each expected value depends on those before it. A negative
// gate opens too, and the control pass can take a value just as the audio pass does.
TEST(Samphold, TakesWhileTheGateIsOpen) {
  test_env env(400, 100);
  call_site sh("samphold");
  const struct {
    float x, gate, want;
    int pass;
  } steps[] = {{5, 0, 0, KSIG}, {5, 1, 5, ASIG}, {6, 0, 5, ASIG}, {7, -2, 7, KSIG}, {8, 0, 7, IVAR}};
  for (const auto& s : steps) EXPECT_EQ(sh(env.ops, {val(s.x), val(s.gate)}, s.pass), s.want) << s.x << " " << s.gate;
}

}  // namespace
