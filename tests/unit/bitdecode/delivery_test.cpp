// Access units during the run: when they are delivered, the events their score lines and MIDI
// messages become, streamed samples, and a whole run from a bitstream.
#include <cstdint>

#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "stream_kit.h"

using namespace kit;

namespace {

std::vector<std::string> names_of(const std::vector<score_event>& events) {
  std::vector<std::string> out;
  for (const score_event& e : events) out.push_back(e.name);
  return out;
}

// Where instrument events at one time end up when they are added in this order: ties with the first
// event go in front of it, so delivery in stream order shows as this list.
std::vector<std::string> listed_after_adding(const std::vector<std::string>& names, float time) {
  scheduler s;
  for (const std::string& n : names) {
    score_event e = new_event(EV_INSTR, time);
    e.name = n;
    add_event(s, std::move(e));
  }
  return names_of(std::vector<score_event>(s.events.begin(), s.events.end()));
}

}  // namespace

TEST(receive_au, delivers_each_unit_once_at_the_first_period_starting_at_or_after_its_time) {
  struct timing_case {
    std::vector<float> periods;
    std::vector<std::vector<std::string>> delivered;  // per period, in stream order
  };
  const timing_case cases[] = {
      {{0, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f}, {{"a"}, {}, {"b", "c"}, {}, {"d"}, {}}},
      {{0, 0.75f, 1.5f, 2.25f, 3.0f}, {{"a"}, {}, {"b", "c"}, {"d"}, {}}},
      {{5.0f, 6.0f}, {{"a", "b", "c", "d"}, {}}},  // late units all come at once, in stream order
  };
  for (const timing_case& c : cases) {
    player p;
    stream s;
    s.chunk(sa_config::SYMBOL_TABLE, symbol_table({"a", "b", "c", "d"}));
    s.au(unit(0, {score_event_of(untimed_instr(0))}))
        .au(unit(1.0f, {score_event_of(untimed_instr(1))}))
        .au(unit(1.0f, {score_event_of(untimed_instr(2))}))
        .au(unit(2.0f, {score_event_of(untimed_instr(3))}));
    ASSERT_EQ(p.unpack(s), -1);
    for (std::size_t i = 0; i < c.periods.size(); i++) {
      SCOPED_TRACE(c.periods[i]);
      const std::vector<score_event> got = p.period(c.periods[i]);
      EXPECT_EQ(names_of(got), listed_after_adding(c.delivered[i], c.periods[i]));
      for (const score_event& e : got) EXPECT_EQ(e.time, c.periods[i]);  // lines without time: now
    }
    EXPECT_EQ(p.sa.stream.next_au, nullptr);
  }
}

TEST(receive_au, a_streamed_sample_is_written_before_the_events_of_its_period) {
  player p;
  stream s;
  s.chunk(sa_config::SYMBOL_TABLE, symbol_table({"tab", "blk"}));
  // The unit's table line has a time of its own, earlier than the unit's.
  s.au(unit(0.5f, {sample_event_of(int_sample(1, {100, -100, 200})), score_event_of(sample_table_line(0.25f, 0, 1)),
                   midi_event_of({0x91, 60, 100})}));
  ASSERT_EQ(p.unpack(s), -1);
  EXPECT_TRUE(p.period(0.25f).empty());
  const std::vector<score_event> got = p.period(0.5f);
  ASSERT_EQ(got.size(), 2u);
  const score_event& table = got[0];
  EXPECT_EQ(table.kind, EV_TABLE);
  EXPECT_EQ(table.time, 0.25f);
  EXPECT_EQ(table.name, "tab");
  EXPECT_EQ(table.label, "sample");
  // The text names the file just written; with the temporary directory in front, the sample
  // generator takes it as it is.
  EXPECT_TRUE(table.has_text);
  EXPECT_EQ(table.text, p.cmd.temp_dir + "/samp_blk.aif");
  EXPECT_TRUE(fs::exists(table.text));
  EXPECT_EQ(got[1].kind, EV_NOTEON);
  EXPECT_EQ(got[1].time, 0.5f);
  EXPECT_EQ(got[1].pfields, (std::vector<float>{2, 60, 100}));
}

TEST(decode_score_au, fills_the_event_of_each_kind) {
  struct line_case {
    const char* what;
    sa_score_line line;
    int kind;
    std::string name, label;
    bool has_label;
    std::string text;  // after the temporary directory and "/"
    std::vector<float> pfields;
    int npf;
    float dur;
  };
  auto labelled = [](sa_score_line l) {
    l.inst.has_label = l.control.has_label = true;
    l.inst.label.sym = l.control.label.sym = 3;
    return l;
  };
  sa_score_line control = timed(1);
  control.kind = sa_score_line::CONTROL;
  control.control.varsym.sym = 2;
  control.control.value = 0.3f;
  sa_score_line destroy = table_line(1, 4, sa_token_value("harm"), {1, 2});
  destroy.table.destroy = true;
  sa_score_line end = timed(1);
  end.kind = sa_score_line::END;
  sa_score_line tempo = timed(1);
  tempo.kind = sa_score_line::TEMPO;
  tempo.tempo.tempo = 120;
  sa_score_line unknown = timed(1);
  unknown.kind = 6;
  const line_case cases[] = {
      {"instrument", labelled(instr_line(1, 1, 2, {440, 0.5f})), EV_INSTR, "tone", "lab", true, "", {440, 0.5f}, 2, 2},
      {"instrument without values", instr_line(1, 1, -1), EV_INSTR, "tone", "", false, "", {0}, 0, -1},
      {"control", control, EV_CONTROL, "vol", "", false, "", {0.3f}, 1, 0},
      {"labelled control", labelled(control), EV_CONTROL, "vol", "lab", true, "", {0.3f}, 1, 0},
      {"table", table_line(1, 4, sa_token_value("harm"), {2048, 1}), EV_TABLE, "t", "harm", true, "", {2048, 1}, 2, 0},
      {"table of a sample", sample_table_line(1, 4, 5), EV_TABLE, "t", "sample", true, "samp_piano.aif", {-1, 0}, 2, 0},
      {"destroyed table", destroy, EV_TABLE, "t", "destroy", true, "", {0}, 0, 0},
      {"generator without a name", table_line(1, 4, 119, {8}), EV_TABLE, "t", "119", true, "", {8}, 1, 0},
      {"end", end, EV_END, "", "", false, "", {0}, 0, 0},
      {"tempo", tempo, EV_TEMPO, "", "", false, "", {120}, 1, 0},
      {"kind without meaning", unknown, -1, "", "", false, "", {0}, 0, 0},
  };
  player p;
  p.sa.stream.symbols = std::make_unique<sa_symbol_table>(symbol_table({"x", "tone", "vol", "lab", "t", "piano"}));
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.what);
    score_event e = new_event(EV_INSTR, 7.5f);
    e.name = "left over";
    decode_score_au(p.sa, e, c.line);
    EXPECT_EQ(e.time, 7.5f);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.has_label, c.has_label);
    EXPECT_EQ(e.text, c.text.empty() ? "" : p.cmd.temp_dir + "/" + c.text);
    EXPECT_EQ(e.has_text, !c.text.empty());
    EXPECT_EQ(e.pfields, c.pfields);
    EXPECT_EQ(e.npf, c.npf);
    EXPECT_EQ(e.dur, c.dur);
  }
}

TEST(decode_midi_au, channel_messages_with_running_status) {
  struct message_case {
    std::vector<std::uint8_t> bytes;
    int kind;  // 0: no event
    std::vector<float> pfields;
    int npf;
  };
  const message_case cases[] = {
      {{60, 100}, 0, {}, 0},  // a data byte before any status
      {{0x90, 60, 100}, EV_NOTEON, {1, 60, 100}, 3},
      {{0x90, 60, 0}, EV_NOTEOFF, {1, 60, 0}, 3},  // velocity 0 is a note off
      {{62, 90}, EV_NOTEON, {1, 62, 90}, 3},       // running status
      {{0x82, 64, 10}, EV_NOTEOFF, {3, 64, 10}, 3},
      {{65, 0}, EV_NOTEOFF, {3, 65, 0}, 3},  // after 0x80, a data byte is another note off
      {{0xE0, 0x00, 0x40}, EV_PITCHBEND, {1, 8192, -1}, 2},
      {{0x7F, 0x7F}, EV_PITCHBEND, {1, 16383, -1}, 2},
      {{0xC5, 12}, EV_PROGRAM, {6, 12, -1}, 2},
      {{13}, EV_PROGRAM, {6, 13, -1}, 2},
      {{0xDF, 33}, EV_CHANPRESS, {16, 33, -1}, 2},
      {{0xB1, 7, 99}, EV_CONTROLLER, {2, 7, 99}, 3},
      {{0xA0, 60, 5}, EV_KEYPRESS, {1, 60, 5}, 3},
      {{0xF0, 1, 2, 0xF7}, 0, {}, 0},  // system exclusive
      {{0xF7, 1}, 0, {}, 0},
      {{0xF1, 5}, 0, {}, 0},
      {{0x90, 60}, 0, {}, 0},  // too short for its status
      {{}, 0, {}, 0},
  };
  player p;
  for (const message_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    sa_midi_event m;
    m.data = c.bytes;
    score_event e = new_event(-1, 3.0f);
    const bool made = decode_midi_au(p.sa, e, m);
    EXPECT_EQ(made, c.kind != 0);
    if (!made) continue;
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.time, 3.0f);
    EXPECT_EQ(e.pfields, c.pfields);
    EXPECT_EQ(e.npf, c.npf);
  }
}

TEST(decode_midi_au, other_system_messages_are_named_with_verbose) {
  player p;
  p.sa.comp.verbose = true;
  sa_midi_event m;
  m.data = {0xF8};
  score_event e;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(decode_midi_au(p.sa, e, m));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't deal with MIDI event 0xf8.\n");
}

// What orvane does with -bitstream, in process, with a temporary directory whose name would break a
// score line or an orchestra string if it were written into them: samples carried in the header
// reach a table of the orchestra and a table event of the header's score, a streamed sample reaches
// a streamed table event.
TEST(whole_run, samples_reach_their_tables_for_any_temporary_directory) {
  player p("2 temp dir//");
  std::vector<std::string> names;
  sa_orc_file orc = orc_from_words(
      "global { srate 8000 ; krate 100 ; outchannels 3 ; table t ( sample , - 1 , @7 ) ; "
      "table u ( empty , 2 ) ; table v ( empty , 2 ) ; } "
      "instr a ( ) { imports table t ; imports table u ; imports table v ; "
      "output ( tableread ( t , 1 ) , tableread ( u , 1 ) , tableread ( v , 1 ) ) ; }",
      names);
  ASSERT_EQ(names, (std::vector<std::string>{"t", "u", "v", "a"}));
  names.push_back("blk");
  sa_score_file score;
  score.lines.push_back(instr_line(0, 3, 0.04f));
  score.lines.push_back(sample_table_line(0.01f, 1, 8));
  stream s;
  s.chunk(sa_config::SAMPLE, float_sample(7, {0, 0.5f}))
      .chunk(sa_config::ORC, orc)
      .chunk(sa_config::SAMPLE, float_sample(8, {0, 0.75f}))
      .chunk(sa_config::SCORE, score)
      .chunk(sa_config::SYMBOL_TABLE, symbol_table(names));
  sa_score_line streamed = sample_table_line(0, 2, 4);
  streamed.has_time = false;
  s.au(unit(0.02f, {sample_event_of(int_sample(4, {0, 8192})), score_event_of(streamed)}));
  s.write(p.cmd.bit_file);

  p.cmd.text_output = true;
  testing::internal::CaptureStdout();
  const int status = fatal_status([&] {
    start_decoder(p.sa, p.cmd);
    start_run(p.sa);
    scheduler_setup(p.sa);
    if (!p.cmd.sco_file.empty()) read_score(p.sa, p.cmd.sco_file);
    while (p.sa.sched->running) run_period(p.sa);
    finish_output(p.sa);
  });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, -1) << out;
  EXPECT_NE(out.find("Read 2 score events."), std::string::npos) << out;
  EXPECT_NE(out.find("Time 0.0000: 0.5000 0.0000 0.0000 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Time 0.0100: 0.5000 0.7500 0.0000 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Time 0.0200: 0.5000 0.7500 0.2500 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Time 0.0399: 0.5000 0.7500 0.2500 \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Time 0.0400:"), std::string::npos) << out;  // the run ends with the note
  // Everything went into the run's own folder, which goes with the run.
  ASSERT_TRUE(p.sa.stream.folder);
  const fs::path folder = p.sa.stream.folder->path();
  EXPECT_EQ(p.temp_files(), std::vector<std::string>{folder.filename().string()});
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"samp_7.aif", "samp_8.aif", "samp_blk.aif", "temp.sao", "temp.sas"}));
  p.sa.stream.folder->close();
  EXPECT_TRUE(p.temp_files().empty());
}
