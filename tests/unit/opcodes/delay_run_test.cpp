// comb and allpass a period at a time against their per-sample steps: the period is cut where the
// line's position wraps and each piece runs four samples at a time, which must give every bit the
// steps give, the line's contents and position included.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "library/opcodes_delay.h"

namespace {

template <bool Allpass>
void check_against_steps(int length, int start, int frames, int stride, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1, 1);
  kernel::delay_state run, step;
  run.line.resize(static_cast<std::size_t>(length));
  for (float& v : run.line) v = value(rng);
  run.pos = start;
  step.line = run.line;
  step.pos = start;
  std::vector<float> x(static_cast<std::size_t>(frames) + 1);
  for (float& v : x) v = value(rng);
  const float g = value(rng);
  std::vector<float> out(static_cast<std::size_t>(frames), 7.0f);
  // The period runs twice, so the second starts wherever the first left the position.
  for (int turn = 0; turn < 2; ++turn) {
    kernel::feedback_run<Allpass>(run, x.data(), stride, g, out.data(), frames);
    for (int i = 0; i < frames; ++i) {
      const float y = kernel::feedback_step<Allpass>(step, x[static_cast<std::size_t>(i * stride)], g, true);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(out[static_cast<std::size_t>(i)]))
          << (Allpass ? "allpass" : "comb") << " line " << length << " from " << start << " frames " << frames
          << " stride " << stride << " turn " << turn << " sample " << i;
    }
    ASSERT_EQ(run.pos, step.pos);
    for (std::size_t e = 0; e < run.line.size(); ++e)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(run.line[e]), std::bit_cast<std::uint32_t>(step.line[e]));
  }
}

TEST(DelayRun, CombAndAllpassGiveTheStepsBitsAcrossWraps) {
  std::mt19937 rng(17);
  // Lines shorter than a period (several wraps in one), about one, and much longer; starts at 0, just
  // before the end and anywhere; periods of 1 to 130 samples.
  for (int length : {1, 2, 3, 4, 5, 7, 8, 63, 64, 75, 100, 101, 1310})
    for (int frames : {1, 3, 4, 5, 8, 31, 100, 130})
      for (int start : {0, length - 1, length / 2})
        for (int stride : {0, 1}) {
          check_against_steps<false>(length, start, frames, stride, rng);
          check_against_steps<true>(length, start, frames, stride, rng);
        }
}

TEST(DelayRun, NoLinePassesTheInputThrough) {
  kernel::delay_state s;
  const float x[] = {0.5f, -0.25f, 3.0f};
  float out[3] = {};
  kernel::feedback_run<false>(s, x, 1, 0.7f, out, 3);
  EXPECT_EQ(out[2], 3.0f);
  kernel::feedback_run<true>(s, x, 0, 0.7f, out, 3);
  EXPECT_EQ(out[2], 0.5f);
}

}  // namespace
