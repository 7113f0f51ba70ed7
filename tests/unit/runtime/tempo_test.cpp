// The run-time's side of a tempo change an opcode asks for: the pending events and durations rescaled.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "library/opcode_registry.h"
#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"

namespace {

float call(sa_decoder& sa, const char* name, float arg) {
  const opcode_fn fn = find_opcode_impl(name);
  state_slot slot;
  arg_record a;
  a.value = arg;
  return fn(sa.env, &slot, &a, 1, KSIG);
}

TEST(Tempo, SettempoRescalesThePendingEvents) {
  cmd_line cmd;
  sa_decoder sa;
  sa.cmd = &cmd;
  sa.sched = std::make_unique<scheduler>();
  scheduler& s = *sa.sched;
  s.now = 2;
  score_event note = new_event(EV_INSTR, 4);
  note.dur = 2;
  add_event(s, note);
  add_event(s, new_event(EV_END, 10));
  EXPECT_EQ(call(sa, "settempo", 120), 120);
  EXPECT_EQ(s.tempo, 120);
  EXPECT_EQ(s.prev_tempo, 60);
  EXPECT_EQ(s.tempo_time, 2);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_FLOAT_EQ(s.events.front().time, 3);   // two beats from now at twice the speed
  EXPECT_FLOAT_EQ(s.events.front().dur, 1);
  EXPECT_FLOAT_EQ(s.events.back().time, 6);
  // Slower again from second 3: the ratio is the last tempo over the new one.
  s.now = 3;
  call(sa, "settempo", 30);
  EXPECT_EQ(s.prev_tempo, 120);
  EXPECT_FLOAT_EQ(s.events.front().time, 3);
  EXPECT_FLOAT_EQ(s.events.back().time, 15);
}

TEST(Tempo, AMidiFileKeepsItsOwnTimingAndTempo) {
  cmd_line cmd;
  sa_decoder sa;
  sa.cmd = &cmd;
  sa.sched = std::make_unique<scheduler>();
  scheduler& s = *sa.sched;
  s.now = 2;
  // A note of the file at 3.5, a score note at 4 and one at 6: the orchestra's tempo change moves
  // the score's notes (to 3 and 4) and leaves the file's note where its tempo map put it, in order.
  add_event(s, new_event(EV_INSTR, 4));
  add_event(s, new_event(EV_INSTR, 6));
  add_event(s, new_event(EV_NOTEON, 3.5f));
  sa.midi.file_tempo = 80;  // the file's set-tempo event has passed
  EXPECT_EQ(call(sa, "gettempo", 0), 80);
  call(sa, "settempo", 120);
  EXPECT_EQ(s.prev_tempo, 60);  // the score's ratio, not the file's
  EXPECT_EQ(call(sa, "gettempo", 0), 120);
  std::vector<std::pair<int, float>> got;
  for (const score_event& e : s.events) got.emplace_back(e.kind, e.time);
  EXPECT_EQ(got, (std::vector<std::pair<int, float>>{{EV_INSTR, 3}, {EV_NOTEON, 3.5f}, {EV_INSTR, 4}}));
}

}  // namespace
