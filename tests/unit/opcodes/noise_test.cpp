// Random opcodes: ranges and means over many draws (the source is seeded, the values themselves are not
// fixed), and the poisson countdown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "library/opcodes_noise.h"
#include "opcode_testing.h"

namespace {

// A run's source gives, for every seed, the C library's own sequence: seeded output of the past keeps
// its bytes. glibc's rand is its random, which random_r runs on a state of the caller's.
TEST(RandomSource, DrawsTheSequenceOfTheCLibrary) {
  for (unsigned seed : {0u, 1u, 7u, 12345u, 2147483647u, 2147483648u, 4294967295u}) {
    char buf[128];
    random_data glibc{};
    ASSERT_EQ(initstate_r(seed, buf, sizeof buf, &glibc), 0);
    random_source ours(seed);
    for (int i = 0; i < 2000; ++i) {
      std::int32_t want = 0;
      random_r(&glibc, &want);
      ASSERT_EQ(ours.next(), want) << "seed " << seed << ", draw " << i;
    }
  }
  // Seeding again starts the sequence again.
  random_source r(99);
  const std::int32_t first = r.next();
  r.next();
  r.reseed(99);
  EXPECT_EQ(r.next(), first);
}

struct stats {
  double lo = INFINITY, hi = -INFINITY, mean = 0, var = 0;
};

stats draw(opcode_env& ops, const char* name, const std::vector<float>& args, int pass, int n) {
  std::vector<arg_record> records;
  for (float x : args) records.push_back(val(x));
  call_site site(name);
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(site(ops, records, pass));
  stats s;
  for (double x : v) {
    s.lo = std::min(s.lo, x);
    s.hi = std::max(s.hi, x);
    s.mean += x / n;
  }
  for (double x : v) s.var += (x - s.mean) * (x - s.mean) / (n - 1);
  return s;
}

TEST(RandomOpcodes, RangesAndMoments) {
  test_env env;
  env.ops.random.reseed(12345);
  const struct {
    const char* name;
    std::vector<float> args;
    int pass;
    double lo, hi;      // every draw in [lo, hi] (…)
    bool open_top;      // (…, hi)
    double mean, var;   // expected moments
  } cases[] = {
      {"irand", {1}, IVAR, -1, 1, true, 0, 1 / 3.0},
      {"krand", {2}, KSIG, -2, 2, true, 0, 4 / 3.0},
      {"arand", {-0.5f}, ASIG, -0.5, 0.5, false, 0, 1 / 12.0},   // a negative bound mirrors the range
      {"ilinrand", {0, 1}, IVAR, 0, 1, false, 2 / 3.0, 1 / 18.0},
      {"alinrand", {-1, 3}, ASIG, -1, 3, false, 5 / 3.0, 16 / 18.0},
      {"kexprand", {2}, KSIG, 0, 21, true, 2, 4},
      {"aexprand", {0.5f}, ASIG, 0, 6, true, 0.5, 0.25},
      {"igaussrand", {1, 4}, IVAR, -20, 20, true, 1, 4},
      {"agaussrand", {-3, 0.25f}, ASIG, -10, 10, true, -3, 0.25},
  };
  constexpr int n = 200000;
  for (const auto& c : cases) {
    const stats s = draw(env.ops, c.name, c.args, c.pass, n);
    EXPECT_GE(s.lo, c.lo) << c.name;
    if (c.open_top) EXPECT_LT(s.hi, c.hi) << c.name;
    else EXPECT_LE(s.hi, c.hi) << c.name;
    const double sd = std::sqrt(c.var);
    EXPECT_NEAR(s.mean, c.mean, 5 * sd / std::sqrt(n)) << c.name;
    EXPECT_NEAR(s.var, c.var, 0.03 * c.var) << c.name;
  }
}

TEST(RandomOpcodes, EveryEvaluationDrawsAfresh) {
  test_env env;
  call_site k("krand");
  const float a = k(env.ops, {val(1)}, KSIG), b = k(env.ops, {val(1)}, ASIG), c = k(env.ops, {val(1)}, KSIG);
  EXPECT_FALSE(a == b && b == c);
}

TEST(RandomOpcodes, ExprandNeverGivesAnInfiniteValue) {
  // The source returns exactly 0 once in 32768 draws; the logarithm must not see it.
  test_env env;
  env.ops.random.reseed(7);
  const stats s = draw(env.ops, "aexprand", {1}, ASIG, 400000);
  EXPECT_TRUE(std::isfinite(s.hi));
  EXPECT_GE(s.lo, 0);
}

TEST(Poisson, ZeroMeanFiresEveryPeriod) {
  test_env env(44100, 100);
  call_site p("kpoissonrand");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(p(env.ops, {val(0)}, KSIG), 1) << i;
}

TEST(Poisson, MeanGapAndOwnPass) {
  test_env env(1000, 100);
  env.ops.random.reseed(99);
  const struct {
    const char* name;
    int pass;
    double rate;
  } cases[] = {{"kpoissonrand", KSIG, 100}, {"apoissonrand", ASIG, 1000}};
  for (const auto& c : cases) {
    call_site p(c.name);
    const float t = 0.1f;   // a mean gap of t seconds
    int events = 0;
    constexpr int steps = 400000;
    for (int i = 0; i < steps; ++i) {
      events += static_cast<int>(p(env.ops, {val(t)}, c.pass));
      EXPECT_EQ(p(env.ops, {val(t)}, IVAR), 0);   // other passes never move the countdown to 0
    }
    // Gaps are floor(1 + an exponential of mean t × rate) steps: 1 + 1 / (e^(1 / (t rate)) - 1) on average.
    const double gap = 1 + 1 / std::expm1(1 / (t * c.rate));
    EXPECT_NEAR(static_cast<double>(steps) / events, gap, 0.03 * gap) << c.name;
  }
}

}  // namespace
