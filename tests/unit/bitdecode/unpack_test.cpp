// The configuration header unpacked into temporary files: the orchestra and score texts, the sample
// files, the byte chunks, and what the decoder is told about them.
#include <cstdint>
#include <cstring>

#include "audiofile/aiff_file.h"
#include "stream_kit.h"

using namespace kit;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Fills in the token number alone and leaves the other fields at their defaults, so it suits
// tokens without a payload as well as numbers that have no row in the token table.
sa_orc_token raw_token(int value) {
  sa_orc_token t;
  t.token = value;
  return t;
}

// The text is stored as given, without surrounding quotes; the expected texts below show that the
// orchestra writer adds them.
sa_orc_token string_token(const std::string& text) {
  sa_orc_token t = raw_token(sa_tok::string);
  t.str = text;
  return t;
}

// Inside single quotes the shell takes spaces and other special characters literally, so s must
// not hold a single quote itself. The paths passed in are built from the player's temporary
// directory and samp_N.aif names.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

// The samples of a sound file as sox reads them, 16-bit.
std::vector<std::int16_t> sox_samples(const std::string& path) {
  std::vector<std::int16_t> out;
  // Raw output has no header, so the pipe carries nothing but samples. popen succeeds as long as a
  // shell starts, so a missing sox shows up as an empty vector and fails the caller's comparison.
  std::FILE* p = popen(("sox " + shell_quoted(path) + " -t s16 -L - 2>/dev/null").c_str(), "r");
  if (!p) return out;
  // Two bytes make one sample, low byte first: 0x01 then 0x80 gives 0x8001, which the cast turns
  // into -32767. An odd last byte is dropped.
  unsigned char b[2];
  while (std::fread(b, 1, 2, p) == 2) out.push_back(static_cast<std::int16_t>(b[0] | (b[1] << 8)));
  pclose(p);
  return out;
}

// Returns the output as printed, line end included, so callers compare with the number followed by
// a newline. The result is empty when soxi cannot be run.
std::string sox_info(const std::string& option, const std::string& path) {
  std::string out;
  std::FILE* p = popen(("soxi " + option + " " + shell_quoted(path) + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// When status is not AIFF_OK the other fields keep these defaults, so a test has to check status
// before it compares them.
struct aiff_contents {
  int status = -1;
  double rate = 0;
  int channels = 0, bits = 0, frames = 0, kind = 0;
  std::vector<std::int16_t> samples;
};

aiff_contents aiff_read(const std::string& path) {
  aiff_contents c;
  std::unique_ptr<aiff_file> f = aiff_new();
  c.status = aiff_open_read(f.get(), path.c_str());
  if (c.status != AIFF_OK) return c;
  // The answers come back in this same array, so the order here fixes the indexes used below: p[0]
  // is the rate and p[4] the kind.
  aiff_param p[] = {{AIFF_PARAM_RATE}, {AIFF_PARAM_CHANNELS}, {AIFF_PARAM_SAMPLE_SIZE}, {AIFF_PARAM_FRAMES},
                    {AIFF_PARAM_KIND}};
  aiff_get_params(f.get(), p);
  c.rate = p[0].value;
  c.channels = static_cast<int>(p[1].value);
  c.bits = static_cast<int>(p[2].value);
  c.frames = static_cast<int>(p[3].value);
  c.kind = static_cast<int>(p[4].value);
  std::int16_t buf[700];
  // In a mono file one frame is one sample, so the returned count also marks the end of the
  // samples in buf. A file of 2500 samples needs at least four rounds at 700 a call.
  for (int got; (got = aiff_read_frames(f.get(), buf, 700)) > 0;) c.samples.insert(c.samples.end(), buf, buf + got);
  aiff_close(f.get());
  return c;
}

}  // namespace

TEST(orchestra_writer, indents_blocks_one_statement_a_line_and_breaks_every_21_tokens) {
  struct layout_case {
    const char* words;
    std::string expected;
  };
  // In the first case x is token 20 and the = after it token 21. The block there is indented by 4,
  // so the continued line starts with 4 + 5 = 9 spaces. The second case has 43 semicolons, with
  // breaks at tokens 21 and 42.
  const layout_case cases[] = {
      // The 21st token (=) starts a line 5 spaces deeper than the block, though newlines came before it.
      {"global { srate 8000 ; } instr a ( p ) { if ( p > 1 ) { x = p * 0.5 ; } }",
       "global { \n  srate 8000 ; \n  } \n\n"
       "instr a ( p ) { \n  if ( p > 1 ) { \n    x \n         = p * 0.5 ; \n    } \n  } \n\n"},
      // And every 21st token after it, counting from the one that broke.
      {"; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ; ;",
       repeat("; \n", 20) + "\n     ; \n" + repeat("; \n", 20) + "\n     ; \n; \n"},
      // More closing braces than opening ones do not indent to the left of the margin.
      {"} } x", "} \n\n} \n\nx "},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.words);
    player p;
    std::vector<std::string> names;
    // orc_from_words fills names as it meets new words, so it has to run before
    // symbol_table(names) is built. The table chunk follows the orchestra in the stream, yet the
    // text has the names, so the text cannot be settled until both are read.
    sa_orc_file orc = orc_from_words(c.words, names);
    ASSERT_EQ(p.unpack(stream().chunk(sa_config::ORC, orc).chunk(sa_config::SYMBOL_TABLE, symbol_table(names))), -1);
    EXPECT_EQ(p.temp_file("temp.sao"), c.expected);
  }
}

TEST(orchestra_writer, numbers_keep_their_value_and_a_header_sample_becomes_its_quoted_file) {
  player p;
  std::vector<std::string> names;
  // 300 becomes an integer token and 7 a byte token, as the limit is 255; both must print as plain
  // numbers. 1.2345678 is not exactly a float, and the nine digits 1.23456776 read back to the
  // same one. Symbol 5 has no entry in names, which holds just x; its text comes from the sample
  // chunk named 5.
  sa_orc_file orc = orc_from_words("x = 0.1 + 1.2345678 + 300 + 7 ; @5 ;", names);
  orc.tokens.push_back(string_token("piano.aif"));
  // The expected text shows this token as a bare line break, with the tokens after it still
  // written.
  orc.tokens.push_back(raw_token(sa_tok::end));
  orc.tokens.push_back(raw_token(sa_token_value("buzz")));
  orc.tokens.push_back(raw_token(181));  // the opcode buzz: the same text
  ASSERT_EQ(p.unpack(stream()
                         .chunk(sa_config::SAMPLE, float_sample(5, {0.5f}))
                         .chunk(sa_config::ORC, orc)
                         .chunk(sa_config::SYMBOL_TABLE, symbol_table(names))),
            -1);
  EXPECT_EQ(p.temp_file("temp.sao"),
            "x = 0.1 + 1.23456776 + 300 + 7 ; \n\"samp_5.aif\"; \n\"piano.aif\" \nbuzz buzz ");
}

TEST(orchestra_writer, refuses_strings_that_would_not_read_back_and_tokens_without_text) {
  struct token_case {
    sa_orc_token tok;
    const char* written;  // nullptr: refused
  };
  // A quote is accepted when a backslash escapes it. Two backslashes at the end are one escaped
  // backslash, so the closing quote still closes; a single one would escape that quote. Control
  // characters such as newline and tab are refused.
  const token_case cases[] = {
      {string_token(""), "\"\" "},
      {string_token("dir/file name.aif"), "\"dir/file name.aif\" "},
      {string_token("say \\\"hi\\\""), "\"say \\\"hi\\\"\" "},  // escaped quotes read back as they are
      {string_token("a\\\\"), "\"a\\\\\" "},
      {string_token("a\" ; instr evil"), nullptr},
      {string_token("line\nbreak"), nullptr},
      {string_token("tab\there"), nullptr},
      {string_token("ends in \\"), nullptr},  // the backslash would swallow the closing quote
      {raw_token(38), nullptr},                   // no row of the token table
      {raw_token(250), nullptr},
  };
  for (const token_case& c : cases) {
    SCOPED_TRACE(c.tok.str + " / token " + std::to_string(c.tok.token));
    player p;
    sa_orc_file orc;
    orc.tokens.push_back(c.tok);
    testing::internal::CaptureStdout();
    const int status = p.unpack(stream().chunk(sa_config::ORC, orc));
    // The capture ends before the first check, because a failure reported while it is active would
    // go into the captured text instead of the test log.
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.written) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(p.temp_file("temp.sao"), c.written);
    } else {
      EXPECT_EQ(status, 1);
      // Both refusals end with status 1, so the message is what tells a bad string from a token
      // number without text.
      EXPECT_NE(out.find(c.tok.token == sa_tok::string ? "string that cannot be written as a SAOL string constant"
                                                       : "which has no text"),
                std::string::npos)
          << out;
    }
  }
}

TEST(score_writer, writes_each_kind_of_line_as_the_score_reader_takes_it) {
  player p;
  sa_score_file score;
  // Symbol numbers index the table given to unpack below: 0 is lab, 1 tone, 2 vol and 3 t1.
  sa_score_line labelled = instr_line(0.5f, 1, 2, {440, 0.25f});
  labelled.inst.has_label = true;
  labelled.inst.label.sym = 0;
  score.lines.push_back(labelled);
  // A line without a time is written with -1 in the time column. The duration of -1 is a separate
  // value and is written as it stands.
  sa_score_line untimed = instr_line(0, 1, -1);
  untimed.has_time = false;
  untimed.time = -1.0f;
  score.lines.push_back(untimed);
  sa_score_line ctl = timed(2);
  ctl.kind = sa_score_line::CONTROL;
  ctl.control.varsym.sym = 2;
  ctl.control.value = 0.3f;
  score.lines.push_back(ctl);
  // push_back has copied the first control line, so changing ctl now adds a labelled line and
  // leaves the earlier one alone. For a control line the label follows the time, while an
  // instrument line starts with it and a colon.
  ctl.control.has_label = true;
  ctl.control.label.sym = 0;
  score.lines.push_back(ctl);
  score.lines.push_back(table_line(0, 3, sa_token_value("harm"), {2048, 1, 0.5f}));
  // The parameters are -1 and 0, and the sample's file name is written where the 0 would stand.
  // Symbol 9 lies outside the table of four names, as the file name uses the number alone.
  score.lines.push_back(sample_table_line(0.25f, 3, 9));
  // With destroy set, the generator and its parameters do not appear in the line.
  sa_score_line destroy = table_line(3, 3, 0, {});
  destroy.table.destroy = true;
  score.lines.push_back(destroy);
  sa_score_line tempo = timed(1);
  tempo.kind = sa_score_line::TEMPO;
  tempo.tempo.tempo = 120;
  score.lines.push_back(tempo);
  for (int kind : {3, 6, 7}) {  // no meaning: no line
    sa_score_line l = timed(1);
    l.kind = kind;
    score.lines.push_back(l);
  }
  sa_score_line end = timed(10);
  end.kind = sa_score_line::END;
  score.lines.push_back(end);
  // With six decimals 1e-7 would become zero and 1/3 would read back as another float, so these
  // two are expected with nine significant digits. 123456.789062 still gives back the same float
  // and keeps the fixed form. The line also shows that order is kept, even after an end line and
  // with an earlier time.
  score.lines.push_back(instr_line(1e-7f, 1, 1.0f / 3, {123456.789f}));  // beyond six decimals

  ASSERT_EQ(p.unpack(stream()
                         .chunk(sa_config::SCORE, score)
                         .chunk(sa_config::SYMBOL_TABLE, symbol_table({"lab", "tone", "vol", "t1"}))),
            -1);
  EXPECT_TRUE(p.cmd.has_score);
  EXPECT_EQ(p.temp_file("temp.sas"),
            "lab: 0.500000 tone 2.000000 440.000000 0.250000 \n"
            "-1.000000 tone -1.000000 \n"
            "2.000000 control vol 0.300000\n"
            "2.000000 lab control vol 0.300000\n"
            "0.000000 table t1 harm 2048.000000 1.000000 0.500000 \n"
            "0.250000 table t1 sample -1.000000 samp_9.aif \n"
            "3.000000 table t1 destroy \n"
            "1.000000 tempo 120.000000\n"
            "10.000000 end\n"
            "1.00000001e-07 tone 0.333333343 123456.789062 \n");
}

TEST(sample_files, header_samples_are_16_bit_mono_aiff_read_back_by_us_and_by_sox) {
  // The values climb from -1.00 to 0.99 in steps of 0.01 and start again every 200 samples.
  std::vector<float> ramp;
  for (int i = 0; i < 2500; i++) ramp.push_back(static_cast<float>(i % 200 - 100) / 100.0f);  // across blocks
  struct sample_case {
    sa_sample sample;
    double rate;
    std::vector<std::int16_t> expected;
  };
  std::vector<std::int16_t> ramp16;
  // This repeats the expected conversion step for step, in float arithmetic: 0.5 gives 16383.5 and
  // then 16383. Rounding, or scaling by 32768, would make the comparison fail.
  for (float x : ramp) ramp16.push_back(static_cast<std::int16_t>(static_cast<int>(x * 32767.0f)));
  const sample_case cases[] = {
      // Floats are scaled by 32767 and truncated toward zero.
      {float_sample(1, {0.5f, -1.0f, 0.99999f, -0.00002f, 0}, 22050), 22050, {16383, -32767, 32766, 0, 0}},
      {float_sample(2, ramp), 8000, ramp16},
      {int_sample(3, {-32768, -1, 0, 1, 32767}, 44100), 44100, {-32768, -1, 0, 1, 32767}},
      // No rate in the stream: the decoder's default.
      {int_sample(4, {7}, 0), 32000, {7}},
  };
  for (const sample_case& c : cases) {
    SCOPED_TRACE(c.sample.name.sym);
    player p;
    const sa_sample& s = c.sample;
    ASSERT_EQ(p.unpack(stream().chunk(sa_config::SAMPLE, s)), -1);
    // The file is named after the sample's symbol number, so no symbol table chunk is needed here.
    const std::string path = (p.temp() / ("samp_" + std::to_string(s.name.sym) + ".aif")).string();
    const aiff_contents got = aiff_read(path);
    ASSERT_EQ(got.status, AIFF_OK);
    EXPECT_EQ(got.kind, 1);  // AIFF, not AIFC
    EXPECT_EQ(got.rate, c.rate);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(got.bits, 16);
    EXPECT_EQ(got.frames, static_cast<int>(c.expected.size()));
    EXPECT_EQ(got.samples, c.expected);
    EXPECT_EQ(sox_samples(path), c.expected);
    EXPECT_EQ(sox_info("-r", path), std::to_string(static_cast<int>(c.rate)) + "\n");
    // The decoder also keeps the symbol numbers of the samples that came in the header.
    EXPECT_EQ(p.sa.stream.config_samples, std::vector<unsigned>{s.name.sym});
  }
}

TEST(unpack, byte_chunks_are_copied_and_the_decoder_told_what_came) {
  player p;
  sa_midi_file midi;
  midi.data = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  sa_sbf bank;
  bank.data = {1, 2, 3, 0, 255};
  sa_score_file first, second;
  first.lines.push_back(instr_line(0, 0, 1));
  second.lines.push_back(instr_line(4, 0, 2));
  // Unpacking prints the sample bank's length to standard output, so the output is captured and
  // checked as part of the behaviour.
  testing::internal::CaptureStdout();
  const int status = p.unpack(stream()
                                  .chunk(sa_config::SCORE, first)
                                  .chunk(sa_config::MIDI, midi)
                                  .chunk(sa_config::SBF, bank)
                                  .chunk(sa_config::SCORE, second));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, -1);
  EXPECT_EQ(out, "5\n");  // the sample bank's length
  EXPECT_TRUE(p.cmd.has_score && p.cmd.has_midi && p.cmd.has_sbank);
  const std::string midi_text = p.temp_file("temp.mid");
  EXPECT_EQ(std::vector<std::uint8_t>(midi_text.begin(), midi_text.end()), midi.data);
  const std::string bank_text = p.temp_file("temp.sbf");
  EXPECT_EQ(std::vector<std::uint8_t>(bank_text.begin(), bank_text.end()), bank.data);
  // The stream has no symbol table, so symbol 0 gets the stand-by name _sym_0.
  EXPECT_EQ(p.temp_file("temp.sas"), "4.000000 _sym_0 2.000000 \n");  // the last score chunk remains
  // The exact list also proves that no orchestra file is made when no orchestra chunk came.
  EXPECT_EQ(p.temp_files(), (std::vector<std::string>{"temp.mid", "temp.sas", "temp.sbf"}));
}

TEST(unpack, a_stream_without_orchestra_leaves_none_behind) {
  // The player's directory starts empty, so the old orchestra has to be planted by hand. Its
  // ofstream is a temporary, closed at the end of that statement, so the text is on disk before
  // unpack runs.
  player p;
  { std::ofstream(p.cmd.orc_file) << "instr old() { }\n"; }  // from an earlier run
  ASSERT_EQ(p.unpack(stream()), -1);
  EXPECT_FALSE(fs::exists(p.cmd.orc_file));
  EXPECT_FALSE(p.cmd.has_score || p.cmd.has_midi || p.cmd.has_sbank);
  // With no access units after the header there is no next one to wait for.
  EXPECT_EQ(p.sa.stream.next_au, nullptr);
}
