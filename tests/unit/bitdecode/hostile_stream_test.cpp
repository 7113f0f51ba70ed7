// Streams from outside: cut short, announcing more than they hold, naming files with symbol texts,
// carrying values no score could. Each ends with a clear message or plays what it can; none crashes,
// writes outside the temporary directory or makes the run wait for a time that never comes.
#include <cmath>
#include <limits>

#include "stream_kit.h"

using namespace kit;

namespace {

// Gives f the bare bit writer, so a count can be written without the data it announces.
void write_raw(const std::string& path, const std::function<void(Bitstream&)>& f) {
  Bitstream bs(path, BS_WRITE);
  f(bs);
  bs.finish();
}

// The leading 1 bit says that a chunk follows. Cases that aim at an access unit call
// sa_config::put_end instead, which closes the header.
void put_chunk_head(Bitstream& bs, int type) {
  bs.putbits(1, 1);
  bs.putbits(static_cast<unsigned>(type), sa_config::chunk_type_bits);
}

// Runs periods a second apart until nothing is pending; returns the events delivered.
std::vector<score_event> play_out(player& p) {
  std::vector<score_event> all;
  // The limit of 20 periods ends the loop even if a unit stays pending for ever. With full_stream
  // the units at 0.5 and 1.0 both arrive at t = 1, and the one at 2.0 at t = 2.
  for (int t = 0; t < 20 && p.sa.stream.next_au; t++)
    for (score_event& e : p.period(static_cast<float>(t))) all.push_back(std::move(e));
  return all;
}

// A stream with four kinds of header chunk and three access units. Played whole it delivers 4
// events: an instrument line and a note on, then a table line, then a note off. The streamed
// sample in the second unit becomes a file and not an event.
stream full_stream() {
  std::vector<std::string> names;
  sa_orc_file orc = orc_from_words("instr tone ( p ) { asig x ; x = p * 0.5 ; output ( x ) ; }", names);
  // Symbol 3, after tone, p and x; the streamed sample and its table line refer to it by that
  // number.
  names.push_back("blk");
  sa_score_file score;
  score.lines.push_back(instr_line(0, 0, 1, {0.5f}));
  stream s;
  s.chunk(sa_config::ORC, orc)
      .chunk(sa_config::SAMPLE, float_sample(9, {0.5f, -0.5f}))
      .chunk(sa_config::SCORE, score)
      .chunk(sa_config::SYMBOL_TABLE, symbol_table(names));
  s.au(unit(0.5f, {score_event_of(instr_line(0.5f, 0, 1, {0.25f})), midi_event_of({0x90, 60, 100})}))
      .au(unit(1.0f, {sample_event_of(int_sample(3, {1, 2, 3})), score_event_of(sample_table_line(1, 1, 3))}))
      .au(unit(2.0f, {midi_event_of({0x80, 60, 0})}));
  return s;
}

}  // namespace

TEST(hostile_stream, cut_at_every_byte_ends_clearly_or_plays_the_complete_units) {
  const std::string bytes = [] {
    player p;
    full_stream().write(p.cmd.bit_file);
    return read_file(p.cmd.bit_file);
  }();
  // write() returns the length of the configuration header in bits, which decides below what a cut
  // at a given byte must lead to.
  const std::int64_t header_bits = [] {
    player p;
    return full_stream().write(p.cmd.bit_file);
  }();
  // Stops one byte short of the full length; the complete file is checked separately after the
  // loop.
  for (std::size_t len = 0; len < bytes.size(); len++) {
    SCOPED_TRACE(len);
    player p;
    { std::ofstream(p.cmd.bit_file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(len)); }
    testing::internal::CaptureStdout();
    const int status = p.unpack_written();
    std::vector<score_event> events;
    // A status of -1 means that no fatal exit took place. After a fatal one there is no usable
    // stream to play.
    if (status == -1) events = play_out(p);
    const std::string out = testing::internal::GetCapturedStdout();
    // Compared in bits because the header need not end on a byte boundary: if it had 801 bits, 100
    // bytes would be too few and 101 enough.
    if (static_cast<std::int64_t>(len) * 8 < header_bits) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("ends inside its configuration header"), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, -1) << out;
      EXPECT_LT(events.size(), 4u);  // the last unit is always cut
      // However the stream ended, no unit may stay pending and the reader must be released, or a
      // run would go on waiting for more.
      EXPECT_EQ(p.sa.stream.next_au, nullptr);
      EXPECT_EQ(p.sa.stream.bitstream, nullptr);
    }
  }
  // The counterpart to the cuts: the same bytes uncut give all 4 events and no warning, so the
  // losses above come from the cutting alone.
  player whole;
  { std::ofstream(whole.cmd.bit_file, std::ios::binary) << bytes; }
  testing::internal::CaptureStdout();
  ASSERT_EQ(whole.unpack_written(), -1);
  EXPECT_EQ(play_out(whole).size(), 4u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

// Each case writes a count far larger than the data behind it, or an event kind with no meaning.
// Reading has to stop at the end of the file and report it, not trust the count.
TEST(hostile_stream, announced_lengths_beyond_the_file_end_it_clearly) {
  struct lying_case {
    const char* what;
    std::function<void(Bitstream&)> write;
    bool in_header;  // else inside the first access unit
  };
  const lying_case cases[] = {
      {"orchestra of 65535 tokens",
       [](Bitstream& bs) {
         put_chunk_head(bs, sa_config::ORC);
         bs.putbits(65535, 16);
         for (int i = 0; i < 3; i++) bs.putbits(100, 8);
       },
       true},
      {"score of a million lines",
       [](Bitstream& bs) {
         put_chunk_head(bs, sa_config::SCORE);
         // The largest value a 20-bit count can hold, 1048575, followed by a single line.
         bs.putbits((1u << 20) - 1, 20);
         instr_line(0, 0, 1).put(bs);
       },
       true},
      {"sample of 16 million floats",
       [](Bitstream& bs) {
         put_chunk_head(bs, sa_config::SAMPLE);
         bs.putbits(0, 16);
         bs.putbits((1u << 24) - 1, 24);
         bs.putbits(0, 3);
         bs.putbits(1, 1);
         bs.putfloat(0.5f);
       },
       true},
      {"MIDI file of 4 GB",
       [](Bitstream& bs) {
         put_chunk_head(bs, sa_config::MIDI);
         // The largest 32-bit length, with only four bytes of data after it.
         bs.putbits(0xFFFFFFFFu, 32);
         bs.putbits(0x4D546864u, 32);
       },
       true},
      {"symbol table of 65535 names",
       [](Bitstream& bs) {
         put_chunk_head(bs, sa_config::SYMBOL_TABLE);
         bs.putbits(65535, 16);
         bs.putbits(1, 4);
         bs.putbits('a', 8);
       },
       true},
      {"MIDI message of 16 MB",
       [](Bitstream& bs) {
         // Closing the header first puts the damage into the first access unit, where it must cost
         // only the rest of the stream and not the whole run.
         sa_config::put_end(bs);
         bs.putfloat(0);
         bs.putbits(1, 1);
         bs.putbits(sa_au_event::MIDI, 2);
         bs.putbits((1u << 24) - 1, 24);
         bs.putbits(0x90, 8);
       },
       false},
      {"instrument line of 255 values",
       [](Bitstream& bs) {
         sa_config::put_end(bs);
         bs.putfloat(0);
         bs.putbits(1, 1);
         bs.putbits(sa_au_event::SCORE, 2);
         bs.putbits(0, 2 + sa_score_line::kind_bits);  // no time, priority 0, kind 0
         bs.putbits(0, 1 + 16);                        // no label, instrument 0
         bs.putfloat(1);
         // 255 values are announced and two follow.
         bs.putbits(255, 8);
         bs.putfloat(2);
         bs.putfloat(3);
       },
       false},
      {"event kind 3",
       [](Bitstream& bs) {
         sa_config::put_end(bs);
         bs.putfloat(0);
         bs.putbits(1, 1);
         bs.putbits(3, 2);
         bs.putbits(0, 32);
       },
       false},
  };
  for (const lying_case& c : cases) {
    SCOPED_TRACE(c.what);
    player p;
    write_raw(p.cmd.bit_file, c.write);
    testing::internal::CaptureStdout();
    // Nothing is played here, yet the cases with a damaged unit expect their warning already:
    // unpacking reads the first access unit ahead.
    const int status = p.unpack_written();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.in_header) {
      // Without a complete header there is nothing to run, so this is fatal, while a damaged unit
      // below only ends the stream.
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("ends inside its configuration header"), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_NE(out.find("is cut short or damaged; the rest of the stream is ignored."), std::string::npos) << out;
      EXPECT_EQ(p.sa.stream.next_au, nullptr);
    }
  }
}

TEST(hostile_stream, symbol_texts_that_are_not_identifiers_become_sym_n_everywhere) {
  struct text_case {
    std::string text;
    std::string used;
  };
  // A text is kept only if it can stand as a name in the orchestra; otherwise the symbol's number
  // makes one, here _sym_0. instr has the right characters but is a word of the language.
  const text_case cases[] = {
      {"tone", "tone"},     {"_x9", "_x9"},         {"a/b", "_sym_0"}, {"..", "_sym_0"},
      {"q\"x", "_sym_0"},   {"a b", "_sym_0"},      {"", "_sym_0"},    {"9a", "_sym_0"},
      {"instr", "_sym_0"},  {"a;b", "_sym_0"},      {"x\n", "_sym_0"}, {"/etc", "_sym_0"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.text);
    player p;
    std::vector<std::string> names;
    // @0 refers to symbol 0 by number, so its text comes from the symbol table chunk alone.
    const sa_orc_file orc = orc_from_words("instr @0 ( ) { }", names);
    sa_score_file score;
    score.lines.push_back(instr_line(0, 0, 1));
    stream s;
    s.chunk(sa_config::ORC, orc).chunk(sa_config::SCORE, score).chunk(sa_config::SYMBOL_TABLE, symbol_table({c.text}));
    // Symbol 0 names both the sample and the instrument, so the same text reaches a file name and
    // an event as well as the two written files.
    s.au(unit(0, {sample_event_of(int_sample(0, {1})), score_event_of(untimed_instr(0))}));
    ASSERT_EQ(p.unpack(s), -1);
    EXPECT_EQ(p.temp_file("temp.sao"), "instr " + c.used + " ( ) { \n  } \n\n");
    EXPECT_EQ(p.temp_file("temp.sas"), "0.000000 " + c.used + " 1.000000 \n");
    const std::vector<score_event> got = p.period(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.used);
    EXPECT_EQ(p.temp_files(), (std::vector<std::string>{"samp_" + c.used + ".aif", "temp.sao", "temp.sas"}));
    // Counts the entries beside the temporary directory too, where a text such as .. or a/b could
    // have led a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(p.root), fs::directory_iterator()), 2);  // in.mp4sa, temp
  }
}

TEST(hostile_stream, values_no_score_could_carry) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    // Times, durations and values that are not finite read as 0, as they would through a score file.
    player p;
    // The time, the duration and the first value are not finite; the 2 after them must come
    // through unchanged.
    sa_score_line l = instr_line(inf, 0, nan, {-inf, 2});
    ASSERT_EQ(p.unpack(stream().au(unit(0, {score_event_of(l)}))), -1);
    const std::vector<score_event> got = p.period(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 0);
    EXPECT_EQ(got[0].dur, 0);
    EXPECT_EQ(got[0].pfields, (std::vector<float>{0, 2}));
  }
  for (float time : {nan, inf}) {
    // A unit whose time the clock can never reach would hold the run open for ever.
    SCOPED_TRACE(time);
    player p;
    testing::internal::CaptureStdout();
    const int status = p.unpack(stream().au(unit(time, {score_event_of(instr_line(0, 0, 1))})));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -1);
    EXPECT_NE(out.find("has no valid time; the rest of the stream is ignored."), std::string::npos) << out;
    EXPECT_EQ(p.sa.stream.next_au, nullptr);
  }
  // nan is listed with 0 and -60 because it compares false with everything: a test for tempo <= 0
  // would let it pass.
  for (float tempo : {0.0f, -60.0f, nan}) {
    SCOPED_TRACE(tempo);
    player p;
    sa_score_line l = timed(0);
    l.kind = sa_score_line::TEMPO;
    l.tempo.tempo = tempo;
    // Unpacking accepts the bad tempo. The error comes only when the period that delivers the line
    // runs, so that call is the one wrapped in fatal_status.
    ASSERT_EQ(p.unpack(stream().au(unit(0, {score_event_of(l)}))), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fatal_status([&] { p.period(0); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime error: Bad tempo value in score.\n");
  }
}
