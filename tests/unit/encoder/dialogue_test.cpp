// Whole encoder sessions, read back through the bitstream library's readers.
#include "bitstream/tokens.h"
#include "encoder_testing.h"
#include "usage.h"
#include "util/fatal.h"

namespace {

// The path is copied because argv holds writable char pointers; the array ends in a null pointer
// that the count of 2 leaves out. An exception from run_encoder passes through printed and out of
// here, so a status comes back only when run_encoder returned one.
int run(const std::string& answers, const std::string& out_path, std::string* printed_text = nullptr) {
  std::string path = out_path;
  char prog[] = "encoder";
  char* argv[] = {prog, path.data(), nullptr};
  std::istringstream in(answers);
  int status = -1;
  const std::string text = printed([&] { status = run_encoder(2, argv, in); });
  if (printed_text) *printed_text = text;
  return status;
}

// Keeps the table's order, since a name's position in it is the number by which tokens, samples
// and score lines refer to it.
std::vector<std::string> names(const sa_symbol_table& t) {
  std::vector<std::string> out;
  for (const sa_sym_name& n : t.names) out.push_back(n.name);
  return out;
}

TEST(Dialogue, EveryKindOfChunkAndUnit) {
  scratch_dir dir;
  // Declared after the folder, so it is destroyed first: the old directory is restored before the
  // folder is removed.
  const scoped_cwd cwd(dir / "");
  write_file("orc.saol",
             "instr tone(f) { ksig k; k = f; }\n"
             "instr s() { table t(sample, -1, \"snd.aiff\"); }\n");
  sox_aiff("snd.aiff", {1, 2, 3}, 1, 16);
  // The values alternate between the channels: the frames are (10, 20) and (30, 40), so channel 2
  // holds 20 and 40.
  sox_aiff("stereo.aiff", {10, 20, 30, 40}, 2, 16);
  // The score names the same sound file as the orchestra; each use still gets a SAMPLE chunk and a
  // generated name of its own.
  write_file("score.sasl", "0 tone 1 440\n0 table w sample -1 snd.aiff\n2 end\n");
  write_file("stream.sasl", "1 tone 1 220\n0.5 tone 1 330\n");
  write_bytes("blk0.dat", {0, 1, 0, 5, 0, 1, 0, 6});
  write_bytes("bank.sbf", {1, 2, 3, 4, 5});
  const bytes midi = read_bytes(fixture_midi("running_status.mid"));
  write_bytes("file.mid", midi);

  std::string out;
  // The answers up to the first 0 on its own line build the header, "yes" asks for the symbol
  // table, and the rest fill the stream until the last 0. Thus 4 first stores file.mid as one
  // chunk and later splits it into timed messages. The 1 that ends the streamed score's answers
  // moves its lines a second later: 0.5 becomes 1.5 and 1 becomes 2.
  ASSERT_EQ(run("1 orc.saol\ny\n"
                "2 score.sasl\n0 0 0\n"
                "3 stereo.aiff\n2\n"
                "4 file.mid\n"
                "5 bank.sbf\n"
                "7\n"
                "0\n"
                "yes\n"
                "2 stream.sasl\n0 0 1\n"
                "4 file.mid\n0 0 0\n"
                "6 blk\n0 10\n"
                "3\n"
                "0\n",
                "out.mp4sa", &out),
            0);
  EXPECT_NE(out.find("Not done yet.\n"), std::string::npos);
  EXPECT_NE(out.find("Not supported.\n"), std::string::npos);

  const read_stream r = read_back("out.mp4sa");
  // Samples of an orchestra or a score come just before it.
  EXPECT_EQ(r.chunk_types, (std::vector<int>{sa_config::SAMPLE, sa_config::ORC, sa_config::SAMPLE, sa_config::SCORE,
                                             sa_config::SAMPLE, sa_config::MIDI, sa_config::SBF,
                                             sa_config::SYMBOL_TABLE}));
  ASSERT_TRUE(r.config.symbol_table);
  // Numbers follow this order from 0: tone is 0, the orchestra's sample 5, the score's table w 6
  // and its sample 7. The checks below on sym rely on these positions.
  const std::vector<std::string> table = {"tone", "f", "k", "s", "t", "_sym_samp_0", "w", "_sym_samp_1", "_sym_samp_2"};
  EXPECT_EQ(names(*r.config.symbol_table), table);

  ASSERT_EQ(r.config.orc_files.size(), 1u);
  const std::vector<sa_orc_token>& orc = r.config.orc_files[0].tokens;
  // The first instrument gives tokens 0 to 13, the second 14 to 30. The minus of -1 is a token
  // apart from the 1, which puts the file name at 27.
  ASSERT_EQ(orc.size(), 31u);
  EXPECT_EQ(orc[0].token, 10);
  EXPECT_EQ(orc[1].token, sa_tok::symbol);
  EXPECT_EQ(orc[1].sym.sym, 0u);
  EXPECT_EQ(orc[22].token, 111);                // sample, the generator
  EXPECT_EQ(orc[27].token, sa_tok::symbol);     // the string, now the sample's name
  EXPECT_EQ(orc[27].sym.sym, 5u);

  ASSERT_EQ(r.config.samples.size(), 3u);
  EXPECT_EQ(r.config.samples[0].name.sym, 5u);
  EXPECT_EQ(r.config.samples[0].isamp, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r.config.samples[1].name.sym, 7u);
  EXPECT_EQ(r.config.samples[2].name.sym, 8u);
  EXPECT_EQ(r.config.samples[2].isamp, (std::vector<int>{20, 40}));  // the right channel
  EXPECT_EQ(r.config.samples[2].srate, 8000u);

  ASSERT_EQ(r.config.score_files.size(), 1u);
  const std::vector<sa_score_line>& lines = r.config.score_files[0].lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].has_time);
  EXPECT_EQ(lines[0].inst.iname.sym, 0u);
  EXPECT_EQ(lines[0].inst.pf, std::vector<float>{440});
  EXPECT_EQ(lines[1].kind, sa_score_line::TABLE);
  EXPECT_TRUE(lines[1].table.refers_to_sample);
  EXPECT_EQ(lines[1].table.sample.sym, 7u);
  // The file name's place among the parameters reads 0; the sample is found by its symbol instead.
  EXPECT_EQ(lines[1].table.pf, (std::vector<float>{-1, 0}));
  EXPECT_EQ(lines[2].kind, sa_score_line::END);
  EXPECT_EQ(lines[2].time, 2.0f);

  ASSERT_EQ(r.config.midi_files.size(), 1u);
  EXPECT_EQ(r.config.midi_files[0].data, midi);
  ASSERT_TRUE(r.config.sbf);
  EXPECT_EQ(r.config.sbf->data, (bytes{1, 2, 3, 4, 5}));

  // Two streamed score lines, six MIDI messages (the last a note off the file lacked) and two data
  // blocks, merged in time order.
  std::vector<std::pair<float, int>> units;
  // A unit without events has to stop the test here, before events[0] is read.
  for (const sa_access_unit& au : r.units) {
    ASSERT_FALSE(au.events.empty());
    units.emplace_back(au.time, au.events[0].kind);
  }
  // Kept as int to match the pairs; the data blocks come back as SAMPLE events.
  const int S = sa_au_event::SCORE, M = sa_au_event::MIDI, D = sa_au_event::SAMPLE;
  EXPECT_EQ(units, (std::vector<std::pair<float, int>>{
                       {0, D}, {0.099f, D}, {0.5f, M}, {0.75f, M}, {1, M}, {1, M}, {1, M}, {1, M}, {1.5f, S}, {2, S}}));
  // Two data blocks and six messages come first, so unit 8 is the earlier score line, though
  // stream.sasl lists it second.
  EXPECT_EQ(r.units[8].events[0].score.inst.pf, std::vector<float>{330});
  // The access unit carries the time, so the line inside it has none.
  EXPECT_FALSE(r.units[8].events[0].score.has_time);
}

TEST(Dialogue, EndOfInputOrAWordEndsAPhase) {
  scratch_dir dir;
  const scoped_cwd cwd(dir / "");
  write_file("a.saol", "instr a(x) { }\n");
  struct row {
    const char* answers;
    bytes file;
  };
  // Each row gives the whole file expected. The "q y" row shares its first 13 bytes with the row
  // that stops after a.saol, then differs and runs to 20 bytes with the symbol table. A capital Y
  // gives the same 14 bytes as no answer, so it does not ask for the table.
  const row rows[] = {
      {"", {0x00}},
      {"0 n 0", {0x00}},
      {"done", {0x00}},                       // the word is taken as the menu answer, not as the next one
      {"1 a.saol", {0x80, 0x00, 0x70, 0xAF, 0x00, 0x00, 0x05, 0xEF, 0x00, 0x00, 0x15, 0xF6, 0x06, 0x10}},
      {"1 a.saol q y", {0x80, 0x00, 0x70, 0xAF, 0x00, 0x00, 0x05, 0xEF, 0x00, 0x00, 0x15, 0xF6, 0x06, 0x1D, 0x00,
                        0x02, 0x16, 0x11, 0x78, 0x00}},
      {"1 a.saol 0 Y", {0x80, 0x00, 0x70, 0xAF, 0x00, 0x00, 0x05, 0xEF, 0x00, 0x00, 0x15, 0xF6, 0x06, 0x10}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(run(r.answers, "out.mp4sa"), 0) << r.answers;
    EXPECT_EQ(read_bytes("out.mp4sa"), r.file) << r.answers;
  }
}

TEST(Dialogue, NamesAddedWhileStreamingAreNotInTheTable) {
  scratch_dir dir;
  const scoped_cwd cwd(dir / "");
  write_file("s.sasl", "0 late 1\n");
  // The table is asked for before the score is read, so it is written empty; "late" still gets
  // number 0 in the stream.
  ASSERT_EQ(run("0 y 2 s.sasl 0 0 0 0", "out.mp4sa"), 0);
  const read_stream r = read_back("out.mp4sa");
  ASSERT_TRUE(r.config.symbol_table);
  EXPECT_TRUE(r.config.symbol_table->names.empty());
  ASSERT_EQ(r.units.size(), 1u);
  EXPECT_EQ(r.units[0].events[0].score.inst.iname.sym, 0u);
}

// Nothing is written for a command line that asks for help or is wrong; only after "--" is a name
// starting with '-' a file.
TEST(Dialogue, CommandLine) {
  scratch_dir dir;
  const scoped_cwd cwd(dir / "");
  struct row {
    std::vector<std::string> args;
    int status;
    std::string printed;  // its start
  };
  const row rows[] = {
      {{}, 1, "Usage: encoder [file]\n"},
      {{"-h"}, 0, encoder_help},
      {{"out.mp4sa", "--help"}, 0, encoder_help},
      {{"-x", "out.mp4sa"}, 1, "Unknown option '-x'.\nUsage: encoder [file]\n"},
      {{"-"}, 1, "Unknown option '-'.\n"},
      {{"a.mp4sa", "b.mp4sa"}, 1, "Extra argument 'b.mp4sa': the encoder writes one file.\nUsage: encoder [file]\n"},
      {{"--", "-h"}, 0, "Adding chunks"},
  };
  for (const row& r : rows) {
    // A copy, because argv needs writable characters. Its strings must not move or change length
    // once argv points into them.
    std::vector<std::string> args = r.args;
    std::vector<char*> argv;
    char prog[] = "encoder";
    argv.push_back(prog);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The shortest full session: a command line that is accepted goes on to write its file.
    std::istringstream in("0 n 0");
    int status = -1;
    // The exception is caught and reported inside the captured function, because printed throws
    // away the captured text when an exception leaves it.
    const std::string out = printed([&] {
      try {
        status = run_encoder(static_cast<int>(argv.size()) - 1, argv.data(), in);
      } catch (const util::exit_status& e) {
        util::report(e, util::console());
        status = e.status;
      }
    });
    const std::string what = r.args.empty() ? "(none)" : r.args[0];
    EXPECT_EQ(status, r.status) << what;
    EXPECT_EQ(out.substr(0, r.printed.size()), r.printed) << what;
    // Only the last row writes "-h". The folder is shared by the rows, so a row placed after it
    // would still find that file and fail.
    const bool writes = r.args.size() == 2 && r.args[0] == "--";
    EXPECT_EQ(std::filesystem::exists("-h"), writes) << what;
    EXPECT_FALSE(std::filesystem::exists("out.mp4sa") || std::filesystem::exists("a.mp4sa")) << what;
  }
}

}  // namespace
