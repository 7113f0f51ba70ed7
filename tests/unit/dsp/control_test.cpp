// The tempo opcodes against the scheduler, and the exact lines of the dump opcodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp_testing.h"
#include "runtime/scheduler.h"

namespace {

struct clock_env : opcode_env {
  clock_env() { sa.sched = std::make_unique<scheduler>(); }
};

TEST(Tempo, SettempoRescalesThePendingEvents) {
  clock_env env;
  scheduler& s = *env.sa.sched;
  s.now = 2;
  score_event note = new_event(EV_INSTR, 4);
  note.dur = 2;
  add_event(s, note);
  add_event(s, new_event(EV_END, 10));
  EXPECT_EQ(call(env.sa, "gettempo", {}), 60);
  EXPECT_EQ(call(env.sa, "settempo", {val(120)}), 120);
  EXPECT_EQ(call(env.sa, "gettempo", {}), 120);
  EXPECT_EQ(s.prev_tempo, 60);
  EXPECT_EQ(s.tempo_time, 2);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_FLOAT_EQ(s.events.front().time, 3);   // two beats from now at twice the speed
  EXPECT_FLOAT_EQ(s.events.front().dur, 1);
  EXPECT_FLOAT_EQ(s.events.back().time, 6);
  // Slower again from second 3: the ratio is the last tempo over the new one.
  s.now = 3;
  call(env.sa, "settempo", {val(30)});
  EXPECT_EQ(s.prev_tempo, 120);
  EXPECT_FLOAT_EQ(s.events.front().time, 3);
  EXPECT_FLOAT_EQ(s.events.back().time, 15);
}

TEST(Tempo, AMidiFileKeepsItsOwnTimingAndTempo) {
  clock_env env;
  scheduler& s = *env.sa.sched;
  s.now = 2;
  // A note of the file at 3.5, a score note at 4 and one at 6: the orchestra's tempo change moves
  // the score's notes (to 3 and 4) and leaves the file's note where its tempo map put it, in order.
  add_event(s, new_event(EV_INSTR, 4));
  add_event(s, new_event(EV_INSTR, 6));
  add_event(s, new_event(EV_NOTEON, 3.5f));
  env.sa.midi_file_tempo = 80;  // the file's set-tempo event has passed
  EXPECT_EQ(call(env.sa, "gettempo", {}), 80);
  call(env.sa, "settempo", {val(120)});
  EXPECT_EQ(s.prev_tempo, 60);  // the score's ratio, not the file's
  EXPECT_EQ(call(env.sa, "gettempo", {}), 120);
  std::vector<std::pair<int, float>> got;
  for (const score_event& e : s.events) got.emplace_back(e.kind, e.time);
  EXPECT_EQ(got, (std::vector<std::pair<int, float>>{{EV_INSTR, 3}, {EV_NOTEON, 3.5f}, {EV_INSTR, 4}}));
}

TEST(Tempo, SettempoNeedsAPositiveTempo) {
  clock_env env;
  for (float bad : {0.0f, -60.0f}) {
    EXPECT_EQ(error_text([&] { call(env.sa, "settempo", {val(bad)}); }),
              runtime_error_line("Parameter to settempo() must be strictly positive."));
  }
  EXPECT_EQ(env.sa.sched->tempo, 60);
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
    clock_env env;
    env.sa.sched->now = 1.25f;
    for (int pass : {IVAR, KSIG, ASIG}) {
      call_site dump(c.name);
      testing::internal::CaptureStdout();
      EXPECT_EQ(dump(env.sa, values(c.args), pass), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), pass == c.own ? c.line : "") << c.name << " in pass " << pass;
    }
  }
}

}  // namespace
