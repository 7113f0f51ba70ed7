#include "library/interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const std::vector<float> ramp{0, 1, 2, 3};

TEST(Interpolate, LinearReadsBetweenNeighboursAndWrapsToTheStart) {
  struct point {
    double x;
    float want;
  };
  const point cases[] = {
      {0, 0}, {2.7, 2.7f}, {1.25, 1.25f}, {3, 3},
      {3.5, 1.5f},    // between the last entry and the first
      {-0.5, 1.5f},   // the same place from below
      {6.5, 2.5f},    // a whole turn further
  };
  for (const point& c : cases) EXPECT_NEAR(interpolate(ramp.data(), 4, c.x, 0, 3), c.want, 1e-6) << c.x;
}

TEST(Interpolate, SincReturnsAnEntryAtItsOwnIndexForAnyHalfWidth) {
  for (int h : {0, 1, 3, 8})   // 8: more taps than entries, some taken twice
    for (int i = 0; i < 4; ++i) EXPECT_EQ(interpolate(ramp.data(), 4, i, 1, h), ramp[i]) << h << " " << i;
}

TEST(Interpolate, SincWeightsAreNormalised) {
  const std::vector<float> flat(16, 0.75f);
  for (int h : {1, 3, 10})
    for (double x : {0.3, 5.5, 15.8}) EXPECT_NEAR(interpolate(flat.data(), 16, x, 1, h), 0.75, 1e-6) << h << " " << x;
}

// Values of the windowed sinc worked out from its weights, (0.54 - 0.46 cos(2 pi (h + d) / (2h + 1))) *
// sin(pi d) / (pi d) with d = k - e, normalised by their sum, over an uneven table so that a wrong
// weight, tap or wrap shows.
TEST(Interpolate, SincValuesBetweenEntries) {
  const std::vector<float> uneven{1, 4, 2, 8, 5, 7};
  struct point {
    double x;
    int h;
    double want;
  };
  const point cases[] = {
      {2.3, 1, 4.7658946},
      {2.3, 2, 3.9739390},
      {2.3, 4, 3.7974106},    // nine taps over six entries: some taken twice
      {5.6, 3, 2.6786501},    // nearest index 6 is entry 0; the taps wrap past the end
      {0.5, 3, 2.6603125},    // halfway rounds up to entry 1, e = -0.5
      {-0.4, 2, 2.4717828},   // below the first entry, taps from the end
  };
  for (const point& c : cases)
    EXPECT_NEAR(interpolate(uneven.data(), 6, c.x, 1, c.h), c.want, 1e-5) << c.x << " h " << c.h;
}

TEST(Interpolate, DegenerateInputsNeitherCrashNorReadOutside) {
  EXPECT_EQ(interpolate(nullptr, 0, 1.5, 0, 3), 0);
  EXPECT_TRUE(std::isnan(interpolate(ramp.data(), 4, NAN, 0, 3)));
  EXPECT_TRUE(std::isnan(interpolate(ramp.data(), 4, INFINITY, 1, 3)));
  EXPECT_NEAR(interpolate(ramp.data(), 4, 4e12 + 2.5, 0, 3), 2.5, 1e-3);
  EXPECT_EQ(interpolate(ramp.data(), 4, 2.2, 1, -5), 2);   // a negative half-width reads the nearest entry
}

}  // namespace
