// Line and exponential envelopes and port, through the protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/opcodes_env.h"
#include "opcode_testing.h"

namespace {

std::vector<arg_record> values(const std::vector<float>& v) {
  std::vector<arg_record> out;
  for (float x : v) out.push_back(val(x));
  return out;
}

std::vector<float> run(call_site& site, opcode_env& ops, const std::vector<arg_record>& args, int pass, int steps) {
  std::vector<float> out;
  for (int i = 0; i < steps; ++i) out.push_back(site(ops, args, pass));
  return out;
}

TEST(Envelopes, ValuesStepByStep) {
  const struct {
    const char* name;
    int srate, krate, pass;
    std::vector<float> args;
    std::vector<double> want;   // one per call in the opcode's own pass
  } cases[] = {
      // The first value is already one step in; after the last segment: 0.
      {"kline", 1000, 10, KSIG, {0, 1, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0, 0}},
      {"aline", 10, 1, ASIG, {0, 1, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0, 0}},
      {"kline", 1000, 10, KSIG, {0, 0.2, 1, 0.3, -2}, {0.5, 1, -0, -1, -2, 0}},
      // A segment of no duration is skipped: 1 jumps to 5.
      {"kline", 1000, 10, KSIG, {0, 0.2, 1, 0, 5, 0.2, 7}, {0.5, 1, 6, 7, 0}},
      {"kexpon", 1000, 4, KSIG, {1, 1, 16}, {2, 4, 8, 16, 0, 16, 16}},   // then it holds its end
      {"aexpon", 4, 1, ASIG, {1, 1, 16}, {2, 4, 8, 16, 0, 0}},
      {"kexpon", 1000, 10, KSIG, {-1, 0.2, -4, 0.2, -1}, {-2, -4, -2, -1, 0, -1}},
  };
  for (const auto& c : cases) {
    test_env env(c.srate, c.krate);
    call_site site(c.name);
    const auto out = run(site, env.ops, values(c.args), c.pass, static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-5) << c.name << " call " << i;
  }
}

TEST(Envelopes, KlineAtKrate100EndsWhenItsSecondIsOver) {
  test_env env(44100, 100);
  call_site k("kline");
  const auto out = run(k, env.ops, values({0, 1, 1}), KSIG, 101);
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(out[i], 0.01 * (i + 1), 1e-6) << i;
  EXPECT_EQ(out[100], 0);
}

TEST(Envelopes, LinesMoveOnlyInTheirOwnPass) {
  test_env env(1000, 10);
  call_site k("kline");
  const auto args = values({0, 0.1f, 1});
  EXPECT_EQ(k(env.ops, args, ASIG), 0);   // made, not started
  EXPECT_EQ(k(env.ops, args, KSIG), 1);
  EXPECT_EQ(k(env.ops, args, ASIG), 1);   // the segment is over, but only the control pass moves on
  EXPECT_EQ(k(env.ops, args, KSIG), 0);
}

TEST(Envelopes, ExponentialsChangeSegmentInAnyPass) {
  test_env env(1000, 10);
  call_site k("kexpon");
  const auto args = values({1, 0.1f, 2});
  EXPECT_EQ(k(env.ops, args, KSIG), 2);
  EXPECT_EQ(k(env.ops, args, ASIG), 0);   // finds no further segment here
  EXPECT_EQ(k(env.ops, args, KSIG), 2);   // and holds its end value from then on

  call_site missing("kexpon");
  const auto short_args = values({1, 0.1f, 2, 0.1f});
  missing(env.ops, short_args, KSIG);
  EXPECT_EQ(error_text([&] { missing(env.ops, short_args, ASIG); }),
            runtime_error_line("Missing final value in call to 'kexpon'."));
}

TEST(Envelopes, Messages) {
  const struct {
    const char* name;
    std::vector<float> args;
    int calls_before;   // own-pass calls that succeed first
    const char* message;
  } cases[] = {
      {"kline", {0, 1, 1, 0.5f}, 100, "Missing final value in call to 'kline'."},
      {"aline", {0, 0.01f, 1, 0.5f}, 1, "Missing final value in call to 'aline'."},
      {"kexpon", {1, 0.01f, 2, 0.5f}, 1, "Missing final value in call to 'kexpon'."},
      {"aexpon", {1, 0.01f, 2, 0.5f}, 1, "Missing final value in call to 'aexpon'."},
      {"kexpon", {1, 0.01f, 2, 0.5f, 0}, 1, "x values to aexpon cannot be zero."},
      {"aexpon", {0, 0.01f, 2}, 0, "x values to aexpon cannot be zero."},
      {"aexpon", {1, 0.01f, 2, 0.5f, -3}, 1, "x values to kexpon must have same sign."},
      {"kexpon", {-1, 0.01f, 2}, 0, "x values to kexpon must have same sign."},
  };
  for (const auto& c : cases) {
    test_env env(100, 100);
    const int pass = c.name[0] == 'k' ? KSIG : ASIG;
    call_site site(c.name);
    const auto args = values(c.args);
    for (int i = 0; i < c.calls_before; ++i) site(env.ops, args, pass);
    EXPECT_EQ(error_text([&] { site(env.ops, args, pass); }), runtime_error_line(c.message)) << c.name;
  }
}

TEST(Port, HalvesTheDistanceEveryHalftime) {
  test_env env(44100, 100);
  call_site p("port");
  EXPECT_EQ(p(env.ops, values({0, 0.1f}), KSIG), 0);   // starts at its first input
  const auto rise = run(p, env.ops, values({1, 0.1f}), KSIG, 20);
  EXPECT_NEAR(rise[0], 1 - std::exp2(-0.1), 1e-6);
  EXPECT_NEAR(rise[9], 0.5, 1e-6);    // 0.1 s
  EXPECT_NEAR(rise[19], 0.75, 1e-6);  // 0.2 s
  EXPECT_EQ(p(env.ops, values({1, 0.1f}), ASIG), rise[19]);   // other passes read it
  // A new target starts from where the glide had got to.
  const auto fall = run(p, env.ops, values({0.25f, 0.1f}), KSIG, 10);
  EXPECT_NEAR(fall[9], 0.75 - 0.5 * 0.5, 1e-6);
}

TEST(Port, HoldsAValueThatHasArrived) {
  test_env env(44100, 100);
  call_site p("port");
  EXPECT_EQ(p(env.ops, values({3, 0.5f}), KSIG), 3);
  EXPECT_EQ(p(env.ops, values({3, 0.5f}), KSIG), 3);
  EXPECT_EQ(p(env.ops, values({5, 0}), KSIG), 5);   // a halftime of 0 jumps
}

}  // namespace
