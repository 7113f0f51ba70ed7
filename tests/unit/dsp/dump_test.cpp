// The tempo opcodes against their host, and the exact lines of the dump opcodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp_testing.h"

namespace {

// Calls the tempo and dump opcodes by name and checks their return values, the host's count of
// tempo changes and the text printed to stdout. Each test builds its own environment, so the tempo
// starts at 60 again.
TEST(Tempo, GettempoAndSettempoGoThroughTheHost) {
  test_env env;
  EXPECT_EQ(call(env.ops, "gettempo", {}), 60);
  EXPECT_EQ(call(env.ops, "settempo", {val(120)}), 120);
  EXPECT_EQ(env.host.tempo_changes, 1);
  EXPECT_EQ(call(env.ops, "gettempo", {}), 120);
  // Without a run-time, the tempo stays at its default and settempo still answers its argument.
  opcode_env alone;
  EXPECT_EQ(call(alone, "settempo", {val(90)}), 90);
  EXPECT_EQ(call(alone, "gettempo", {}), 60);
}

TEST(Tempo, SettempoNeedsAPositiveTempo) {
  test_env env;
  // Zero is the boundary case: it is refused just like a negative tempo.
  for (float bad : {0.0f, -60.0f}) {
    EXPECT_EQ(error_text([&] { call(env.ops, "settempo", {val(bad)}); }),
              runtime_error_line("Parameter to settempo() must be strictly positive."));
  }
  // The error is raised before the host is told of a change.
  EXPECT_EQ(env.host.tempo_changes, 0);
}

TEST(Dump, LinesInTheirOwnPassOnly) {
  const struct {
    const char* name;
    int own;
    std::vector<float> args;
    const char* line;
  } cases[] = {
      {"kdump", KSIG, {1, 2}, "KDUMP (1.2500): 1.0000 2.0000 \n"},
      {"idump", IVAR, {-0.5f}, "IDUMP (1.2500): -0.5000 \n"},
      {"adump", ASIG, {3.14159f, 0, 100}, "ADUMP (1.25000): 3.1416 0.0000 100.0000 \n"},
  };
  for (const auto& c : cases) {
    test_env env;
    // The same clock prints with four decimals in KDUMP and IDUMP, but five in ADUMP.
    env.host.clock = 1.25;
    for (int pass : {IVAR, KSIG, ASIG}) {
      call_site dump(c.name);
      // Capture starts just before the call and must be read back before the next pass starts
      // another.
      testing::internal::CaptureStdout();
      EXPECT_EQ(dump(env.ops, values(c.args), pass), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), pass == c.own ? c.line : "") << c.name << " in pass " << pass;
    }
  }
}

}  // namespace
