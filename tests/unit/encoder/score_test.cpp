// Score lines to score-line elements, score chunks and streamed score units.
#include <cstdio>

#include "encoder_testing.h"
#include "util/format.h"

namespace {

// A number outside the symbol table gives a question mark and the number, so a bad symbol fails
// the comparison with readable text instead of an index out of range.
std::string name_of(const encoder_state& st, const sa_symbol& s) {
  return s.sym < st.symbols.size() ? st.symbols[s.sym].name : "?" + std::to_string(s.sym);
}

std::string floats(const std::vector<float>& v) {
  std::string out;
  for (float f : v) out += util::strformat(" %g", f);
  return out;
}

// A line as readable text, with names in place of symbol numbers.
std::string describe(const encoder_state& st, const sa_score_line& l) {
  std::string s = util::strformat("t=%g ", l.time);
  switch (l.kind) {
    case sa_score_line::INSTR:
      if (l.inst.has_label) s += "label=" + name_of(st, l.inst.label) + " ";
      return s + "instr " + name_of(st, l.inst.iname) + util::strformat(" dur=%g pf:", l.inst.dur) + floats(l.inst.pf);
    case sa_score_line::CONTROL:
      if (l.control.has_label) s += "label=" + name_of(st, l.control.label) + " ";
      return s + "control " + name_of(st, l.control.varsym) + util::strformat(" = %g", l.control.value);
    case sa_score_line::TABLE:
      s += "table " + name_of(st, l.table.tname);
      if (l.table.destroy) return s + " destroy";
      s += util::strformat(" gen=%d", l.table.tgen);
      if (l.table.refers_to_sample) s += " sample=" + name_of(st, l.table.sample);
      return s + " pf:" + floats(l.table.pf);
    case sa_score_line::END: return s + "end";
    case sa_score_line::TEMPO: return s + util::strformat("tempo %g", l.tempo.tempo);
  }
  // Reached for a kind that has no case above. None of the expected texts contains a question
  // mark, so such a line fails its test.
  return s + "?";
}

// Every line the parser hands out for `text`, described, and what it printed.
std::vector<std::string> parse_all(test_state& t, const std::string& text, std::string* out = nullptr) {
  std::istringstream src(text);
  std::vector<std::string> lines;
  const std::string printed_text = printed([&] {
    // The same two objects serve all lines, so a label or sample left over from one line would
    // show in the description of the next.
    sa_score_line line;
    std::unique_ptr<sa_sample> sample;
    while (parse_score_line(t.st, src, line, sample)) lines.push_back(describe(t.st, line));
  });
  // Callers that do not pass out never see the printed text, so messages are checked only by the
  // tests that ask for them.
  if (out) *out = printed_text;
  return lines;
}

// Shows what the parser accepts on one line. A label may stand before the time with a colon, or
// before the word control without one. An asterisk separates fields like a blank, and several in a
// row count as one gap: 0*i1*1***2 is time 0, i1, duration 1, pfield 2. A number is read as far as
// it goes, so 2x is 2.
TEST(ScoreLine, Kinds) {
  struct row {
    const char* line;
    const char* want;
  };
  const row rows[] = {
      {"0 i1 1 60", "t=0 instr i1 dur=1 pf: 60"},
      {"0.5 tone 1 440 0.25", "t=0.5 instr tone dur=1 pf: 440 0.25"},
      {"a: 0 i1 1", "t=0 label=a instr i1 dur=1 pf:"},
      {"ver : 6 tone 1 59", "t=6 label=ver instr tone dur=1 pf: 59"},  // a label with its colon apart
      {"a1: 0 tone -1 440", "t=0 label=a1 instr tone dur=-1 pf: 440"},
      {"3 tone", "t=3 instr tone dur=-1 pf:"},  // no duration: held, as the decoder reads it
      {"0*i1*1***2", "t=0 instr i1 dur=1 pf: 2"},
      {"\t1   i1 2 // 3 4", "t=1 instr i1 dur=2 pf:"},
      {"1.5e1 i1 2x 3.", "t=15 instr i1 dur=2 pf: 3"},
      {"2 a1 control vol 0.3", "t=2 label=a1 control vol = 0.3"},
      {"2 control vol 0.3", "t=2 control vol = 0.3"},
      {"1 tempo 120", "t=1 tempo 120"},
      {"0 table t1 harm 2048 1 0.5", "t=0 table t1 gen=121 pf: 2048 1 0.5"},
      {"0 table t1 buzz 128 1", "t=0 table t1 gen=124 pf: 128 1"},
      {"4 table t1 destroy", "t=4 table t1 destroy"},
      {"10 end", "t=10 end"},
  };
  for (const row& r : rows) {
    test_state t;
    EXPECT_EQ(parse_all(t, r.line), std::vector<std::string>{r.want}) << r.line;
  }
}

// A bad value becomes 0 instead of being dropped, because pfields are known by their position: the
// 5 after x7 must remain the second one.
TEST(ScoreLine, BadNumbersReadAsZeroWithAMessage) {
  test_state t;
  std::string out;
  EXPECT_EQ(parse_all(t, "0 i1 1 x7 5\n0 table t harm 8 1 nine\n", &out),
            (std::vector<std::string>{"t=0 instr i1 dur=1 pf: 0 5", "t=0 table t gen=121 pf: 8 1 0"}));
  EXPECT_EQ(out, "Bad numeric value 'x7' in score line.\nBad numeric value 'nine' in score line.\n");
}

TEST(ScoreLine, BlankAndCommentLinesDoNotEndTheScore) {
  test_state t;
  // A line may end with \n, \r or a zero byte. The zero is added as a separate char, since a zero
  // inside the literal would end the string there. A line of a single word, such as lonely, is
  // passed over too.
  const std::string text = std::string("\n// a comment\n0 i1 1\n\n   \nlonely\n1 i1 2\r2 i1 3") + '\0' + "3 i1 4";
  EXPECT_EQ(parse_all(t, text), (std::vector<std::string>{"t=0 instr i1 dur=1 pf:", "t=1 instr i1 dur=2 pf:",
                                                          "t=2 instr i1 dur=3 pf:", "t=3 instr i1 dur=4 pf:"}));
}

TEST(ScoreLine, LinesTheStreamCannotCarryAreSkipped) {
  test_state t;
  std::string many = "0 i1 1";
  // Adds 256 pfields after the duration, one more than a line can carry.
  for (int i = 0; i < 256; i++) many += " 1";
  std::string out;
  EXPECT_EQ(parse_all(t, "0 sixteen_chars_no 1\n" + many + "\n0 table t\nx: 1 control\n1 i2 1\n", &out),
            std::vector<std::string>{"t=1 instr i2 dur=1 pf:"});
  EXPECT_EQ(out,
            "Name 'sixteen_chars_no' is longer than 15 characters; score line skipped.\n"
            "Score line with 256 pfields skipped: at most 255 fit.\n"
            "Score line '0 table t' is incomplete; skipped.\n"
            "Score line 'x: 1 control' is incomplete; skipped.\n");
  // Only the kept line's names were numbered.
  ASSERT_EQ(t.st.symbols.size(), 1u);
  EXPECT_EQ(t.st.symbols[0].name, "i2");
}

// Two lines go through the same line and sample objects: first with a file that exists, then with
// one that does not.
TEST(ScoreLine, TableLineNamingASoundFileHandsOutItsSample) {
  scratch_dir dir;
  sox_aiff(dir / "piano.aif", {7, -7}, 1, 16);
  test_state t;
  std::istringstream src("0 table t1 sample -1 " + (dir / "piano.aif") + "\n1 table t2 sample -1 nothere.aif\n");
  sa_score_line line;
  std::unique_ptr<sa_sample> sample;
  std::string out = printed([&] { ASSERT_EQ(parse_score_line(t.st, src, line, sample), 1); });
  EXPECT_EQ(out, "Adding sample '" + (dir / "piano.aif") + "'... Read 2 samples.\n");
  // The file name does not vanish from the pfields: its place holds 0, and the sample is named by
  // symbol instead.
  EXPECT_EQ(describe(t.st, line), "t=0 table t1 gen=111 sample=_sym_samp_0 pf: -1 0");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->name.sym, line.table.sample.sym);
  EXPECT_EQ(sample->isamp, (std::vector<int>{7, -7}));

  // A file that cannot be read leaves the line without a sample.
  out = printed([&] { ASSERT_EQ(parse_score_line(t.st, src, line, sample), 1); });
  EXPECT_EQ(out, "Adding sample 'nothere.aif'... Couldn't open file 'nothere.aif'.\nNo such file or directory.\n");
  // sample still held the one from the first line, so the parser must have cleared it. Otherwise
  // the old sample would pass for the one of this line.
  EXPECT_FALSE(sample);
  EXPECT_EQ(describe(t.st, line), "t=1 table t2 gen=111 pf: -1 0");
}

// A window and the times that must come through it. Both ways of sending a score are tested with
// the same rows, so they have to select and shift alike.
struct window_row {
  time_window w;
  std::vector<float> times;  // of the kept lines, shifted
};

// Has a line before zero, lines exactly on the window limits used below, and one far behind them.
const char* const window_score = "-1 i 1\n0 i 1\n1 i 1\n2.5 i 1\n3 i 1\n7 i 1\n";

// The start belongs to the window and the end does not: from 1 to 3 with shift 10, the line at 1
// becomes 11 and the one at 2.5 becomes 12.5, but the one at 3 is dropped. The line at -1 falls
// out of each window, even the one without an upper limit.
const window_row window_rows[] = {
    {{0, 0, 0}, {0, 1, 2.5f, 3, 7}},  // no upper limit
    {{1, 3, 10}, {11, 12.5f}},
    {{3, 1, 0.5}, {3.5f, 7.5f}},     // end before start: no upper limit
};

TEST(ScoreWindow, HeaderChunkKeepsTheLinesInsideWithTheirShiftedTimes) {
  scratch_dir dir;
  write_file(dir / "s.sasl", window_score);
  for (const window_row& r : window_rows) {
    const std::string stream = dir / "out.mp4sa";
    {
      // The inner block destroys the Bitstream before the file is read back.
      Bitstream bs(stream, BS_WRITE);
      test_state t;
      build_score_chunk(t.st, dir / "s.sasl", r.w, bs);
      sa_config::put_end(bs);
      bs.finish();
    }
    const read_stream rs = read_back(stream);
    ASSERT_EQ(rs.config.score_files.size(), 1u);
    std::vector<float> times;
    for (const sa_score_line& l : rs.config.score_files[0].lines) {
      // In the header there is no access unit to hold the time, so each line must bring its own.
      EXPECT_TRUE(l.has_time);
      times.push_back(l.time);
    }
    EXPECT_EQ(times, r.times) << r.w.start << " " << r.w.end << " " << r.w.shift;
  }
}

// Here the shifted time moves from the line to its unit, and each line gets a unit to itself.
TEST(ScoreWindow, StreamedLinesTravelAsTheUnitsTime) {
  scratch_dir dir;
  write_file(dir / "s.sasl", window_score);
  for (const window_row& r : window_rows) {
    test_state t;
    stream_score(t.st, dir / "s.sasl", r.w);
    std::vector<float> times;
    while (!t.st.queue.empty()) {
      const sa_access_unit au = t.st.queue.pop();
      ASSERT_EQ(au.events.size(), 1u);
      EXPECT_EQ(au.events[0].kind, sa_au_event::SCORE);
      EXPECT_FALSE(au.events[0].score.has_time);
      times.push_back(au.time);
    }
    EXPECT_EQ(times, r.times);
  }
}

// A score chunk counts its lines in 20 bits: the largest count it can carry is kept whole, and one line
// more is dropped with a word.
TEST(ScoreFiles, AChunkCarriesUpToItsCountField) {
  scratch_dir dir;
  // The largest number that fits in 20 bits, 1048575.
  const std::size_t most = (1u << 20) - 1;
  for (const std::size_t n : {most, most + 1}) {
    std::string text;
    // Lines take 6 bytes and the last one 9, so 8 per line is enough and the text never has to be
    // moved while it grows.
    text.reserve(n * 8);
    // The last line is marked with time 9. With 1048575 lines it is the last one kept, so the time
    // read back is 9. With one more line it is the one dropped, and the last kept line has time 0.
    for (std::size_t i = 0; i < n; i++) text += i + 1 == n ? "9 last 1\n" : "0 i 1\n";
    write_file(dir / "s.sasl", text);
    const std::string stream = dir / "out.mp4sa";
    std::string out;
    {
      Bitstream bs(stream, BS_WRITE);
      test_state t;
      out = printed([&] { build_score_chunk(t.st, dir / "s.sasl", time_window{0, 0, 0}, bs); });
      sa_config::put_end(bs);
      bs.finish();
    }
    const read_stream rs = read_back(stream);
    ASSERT_EQ(rs.config.score_files.size(), 1u);
    const std::vector<sa_score_line>& lines = rs.config.score_files[0].lines;
    ASSERT_EQ(lines.size(), most) << n << " lines";
    EXPECT_EQ(lines.back().time, n == most ? 9 : 0) << n << " lines";
    EXPECT_EQ(out, n == most ? "" : "More than 1048575 score lines; the rest are dropped.\n");
  }
}

// The same missing file is asked for twice, once for the header and once for the stream. Each call
// prints its message, but left_out names the file only once.
TEST(ScoreFiles, MissingFiles) {
  scratch_dir dir;
  const std::string stream = dir / "out.mp4sa";
  test_state t;
  std::string out;
  {
    Bitstream bs(stream, BS_WRITE);
    out = printed([&] {
      // An empty time_window is zero throughout, which means from 0 on with no upper limit.
      build_score_chunk(t.st, dir / "none.sasl", {}, bs);
      stream_score(t.st, dir / "none.sasl", {});
    });
    sa_config::put_end(bs);
    bs.finish();
  }
  const std::string none = dir / "none.sasl";
  EXPECT_EQ(out, "Couldn't open file '" + none + "'.\nCouldn't open file '" + none + "'.\n");
  EXPECT_EQ(t.st.left_out, std::vector<std::string>{none});
  EXPECT_TRUE(t.st.queue.empty());
  // The header still gets its (empty) score chunk: the bit 1, type 1, a count of 0 in 20 bits, the end bit.
  EXPECT_EQ(read_bytes(stream), (bytes{0x90, 0x00, 0x00, 0x00}));
}

// The file is known only by its name in the score line, so the sample has to travel with that
// line. Both go into one unit, the line first.
TEST(ScoreFiles, StreamedSampleFollowsItsLineInTheSameUnit) {
  scratch_dir dir;
  sox_aiff(dir / "s.aif", {5}, 1, 16);
  write_file(dir / "s.sasl", "2 table t1 sample -1 " + (dir / "s.aif") + "\n");
  test_state t;
  printed([&] { stream_score(t.st, dir / "s.sasl", {}); });
  ASSERT_EQ(t.st.queue.size(), 1u);
  const sa_access_unit au = t.st.queue.pop();
  EXPECT_EQ(au.time, 2.0f);
  ASSERT_EQ(au.events.size(), 2u);
  EXPECT_EQ(au.events[0].kind, sa_au_event::SCORE);
  EXPECT_EQ(au.events[1].kind, sa_au_event::SAMPLE);
  // The line refers to the sample by symbol, so the two numbers must agree.
  EXPECT_EQ(au.events[1].sample.name.sym, au.events[0].score.table.sample.sym);
  EXPECT_EQ(au.events[1].sample.isamp, std::vector<int>{5});
}

}  // namespace
