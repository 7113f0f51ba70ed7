// Sound files made by sox, read into samples: widths, channel choice, block boundaries.
#include "encoder_testing.h"

namespace {

// One sound file to make and what must come of it. Each row fills just one of ints and floats, and
// that choice is also the expected sample format. answer is the reply to the channel question; an
// empty one stands for no reply.
struct sample_row {
  const char* what;
  std::vector<std::int32_t> frames;  // interleaved, at the file's width
  int channels;
  int bits;
  const char* answer;
  std::vector<int> ints;      // the expected 16-bit samples, or
  std::vector<float> floats;  // the expected float samples
  const char* extra = "";     // printed after the channel question
};

// Widths of 8 and 16 bits give integers on the 16-bit scale, 24 and 32 bits give floats: 1 << 20
// at 24 bits is 2^20 / 2^23 = 0.125. For 8 bits the mean is taken at the 16-bit scale: 1 and 2 sum
// to 3, times 256 is 768, halved is 384. Halving first would lose the fraction and give 256.
TEST(BuildSample, WidthsAndChannels) {
  const float half = 0.5f;
  const sample_row rows[] = {
      {"mono 16", {100, -200, 32767, -32768}, 1, 16, "", {100, -200, 32767, -32768}, {}},
      {"stereo 16, mean", {100, 301, -100, -301}, 2, 16, "0", {200, -200}, {}},  // truncated toward zero
      {"stereo 16, right", {100, 301, -100, -301}, 2, 16, "2", {301, -301}, {}},
      {"stereo 16, left", {100, 301, -100, -301}, 2, 16, "1", {100, -100}, {}},
      {"three channels, mean", {3, 3, 4, -3, -3, -4}, 3, 16, "0", {3, -3}, {}},
      {"mono 8: scaled to 16 bits", {-128, 127, 1}, 1, 8, "", {-32768, 32512, 256}, {}},
      {"stereo 8, mean", {-128, 127, 1, 2}, 2, 8, "0", {-128, 384}, {}},
      {"mono 32: floats", {1 << 30, INT32_MIN, 0}, 1, 32, "", {}, {half, -1.0f, 0}},
      {"stereo 32, mean", {1 << 30, 0, INT32_MIN, INT32_MIN}, 2, 32, "0", {}, {0.25f, -1.0f}},
      {"mono 24: floats", {1 << 20, -5}, 1, 24, "", {}, {0.125f, -5.0f / (1 << 23)}},
      {"no such channel", {100, 301}, 2, 16, "3", {200}, {}, "No channel 3; using the mean of all channels.\n"},
      {"no answer", {100, 301}, 2, 16, "", {200}, {}},
  };
  for (const sample_row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    sox_aiff(dir / "in.aiff", r.frames, r.channels, r.bits, 22050);
    test_state t(r.answer);
    std::unique_ptr<sa_sample> s;
    // Starts at a value that is neither the expected number nor the failure value -1, so the
    // result checked below must come from the call.
    int sym = -2;
    const std::string out = printed([&] { sym = build_sample(t.st, dir / "in.aiff", nullptr, &s); });
    // One of the two lists is empty, so the sum is the length of the other. The message counts
    // samples after the channels are reduced to one, not the values in the file.
    const std::size_t n = r.ints.size() + r.floats.size();
    // The question is expected only for two or more channels; a mono file is read without asking.
    std::string want = r.channels >= 2 ? "Sample has " + std::to_string(r.channels) +
                                             " channels; use which channel (0 = mean)? " + r.extra
                                       : std::string();
    EXPECT_EQ(out, want + "Read " + std::to_string(n) + " samples.\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(sym, 0);
    EXPECT_EQ(t.st.symbols[0].name, "_sym_samp_0");
    EXPECT_EQ(s->name.sym, 0u);
    EXPECT_TRUE(s->has_srate);
    EXPECT_EQ(s->srate, 22050u);
    EXPECT_FALSE(s->has_loop);
    EXPECT_FALSE(s->has_base);
    // The format follows from the width of the file, so a row that expects floats must also see
    // the flag set.
    EXPECT_EQ(s->float_samples, !r.floats.empty());
    EXPECT_EQ(s->isamp, r.ints);
    EXPECT_EQ(s->fsamp, r.floats);
  }
}

// The lengths lie just below, at and just above 1024, and 2500 covers two full runs of 1024 with
// 452 left over. An error at a boundary would lose or repeat samples there.
TEST(BuildSample, ReadsAcrossBlocks) {
  for (int frames : {1023, 1024, 1025, 2500}) {
    scratch_dir dir;
    std::vector<std::int32_t> v;
    // The values differ from one another, so a lost, doubled or misplaced sample shows up. The
    // largest, 2499 - 1000 = 1499, fits in 16 bits.
    for (int i = 0; i < frames; i++) v.push_back(i - 1000);
    sox_aiff(dir / "in.aiff", v, 1, 16);
    test_state t;
    std::unique_ptr<sa_sample> s;
    printed([&] { build_sample(t.st, dir / "in.aiff", nullptr, &s); });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->isamp, std::vector<int>(v.begin(), v.end())) << frames << " frames";
  }
}

// Two counts run side by side. The symbol number goes on from the names already there, so the
// first sample gets 1 after earlier, while the number inside the name _sym_samp_ starts at 0.
// Reading the same file twice makes two samples.
TEST(BuildSample, SamplesAreNumberedInTheOrderTheyAreMade) {
  scratch_dir dir;
  sox_aiff(dir / "in.aiff", {1}, 1, 16);
  test_state t;
  find_or_add_symbol(t.st, "earlier");
  std::unique_ptr<sa_sample> s;
  printed([&] {
    EXPECT_EQ(build_sample(t.st, dir / "missing.aiff", nullptr, &s), -1);
    EXPECT_EQ(build_sample(t.st, dir / "in.aiff", nullptr, &s), 1);
    EXPECT_EQ(build_sample(t.st, dir / "in.aiff", nullptr, &s), 2);
  });
  EXPECT_EQ(t.st.symbols[1].name, "_sym_samp_0");  // a file that could not be read takes no number
  EXPECT_EQ(t.st.symbols[2].name, "_sym_samp_1");
}

TEST(BuildSample, FilesItCannotRead) {
  scratch_dir dir;
  // The FORM chunk declares 4 bytes, just enough for the type AIFF, so the junk lies beyond its
  // end and no COMM chunk is found.
  write_bytes(dir / "junk.aiff", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F', 'j', 'u', 'n', 'k'});
  write_bytes(dir / "text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  const struct {
    const char* name;
    const char* reason;
  } rows[] = {
      {"missing.aiff", "No such file or directory."},
      {"junk.aiff", "The AIFF file has no COMM chunk."},
      {"text.wav", "Not a WAV, AIFF or AIFC file."},
  };
  for (const auto& r : rows) {
    test_state t;
    std::unique_ptr<sa_sample> s;
    // Starts at 0, which would look like success, so the -1 below must come from the call.
    int sym = 0;
    EXPECT_EQ(printed([&] { sym = build_sample(t.st, dir / r.name, nullptr, &s); }),
              "Couldn't open file '" + (dir / r.name) + "'.\n" + r.reason + "\n")
        << r.name;
    EXPECT_EQ(sym, -1);
    EXPECT_FALSE(s);
    EXPECT_TRUE(t.st.symbols.empty());
    // Besides the message, the file goes on the left_out list, so the failure is still known after
    // build_sample has returned.
    EXPECT_EQ(t.st.left_out, std::vector<std::string>{dir / r.name}) << "the encoder ends with status 1";
  }
}

}  // namespace

namespace {

// Covers the other containers and sample formats, and a sampling rate past the limit of 131071 Hz,
// which is 2^17 - 1.
TEST(BuildSample, AifcAndWhatAStreamCannotCarry) {
  scratch_dir dir;
  auto sox = [&](const std::string& args, const std::string& name) {
    // -n gives sox no input file, and trim keeps one millisecond: at 8000 Hz that is the 8 samples
    // the rows expect. ASSERT_EQ returns from the lambda only, so after a failure the test itself
    // goes on.
    ASSERT_EQ(std::system(("sox -n " + args + " '" + (dir / name) + "' trim 0 0.001").c_str()), 0) << args;
  };
  sox("-r 8000 -b 16", "plain.aifc");
  sox("-r 8000 -e floating-point -b 32", "float.aifc");
  sox("-r 8000 -b 16", "plain.wav");
  sox("-r 8000 -b 24", "extensible.wav");
  sox("-r 192000 -b 16", "fast.aiff");
  struct row {
    const char* file;
    int sym;
    std::string printed;
  };
  const row rows[] = {
      {"plain.aifc", 0, "Read 8 samples.\n"},
      {"float.aifc", 0, "Read 8 samples.\n"},
      {"plain.wav", 0, "Read 8 samples.\n"},
      {"extensible.wav", 0, "Read 8 samples.\n"},
      {"fast.aiff", -1,
       "The sampling rate of '" + (dir / "fast.aiff") +
           "' (192000 Hz) is outside what a stream carries (0 to 131071 Hz); sample not added.\n"},
  };
  for (const row& r : rows) {
    test_state t;
    std::unique_ptr<sa_sample> s;
    int sym = -2;
    EXPECT_EQ(printed([&] { sym = build_sample(t.st, dir / r.file, nullptr, &s); }), r.printed);
    EXPECT_EQ(sym, r.sym) << r.file;
    // A refused file must leave the pointer empty as well as return -1.
    EXPECT_EQ(static_cast<bool>(s), r.sym >= 0) << r.file;
  }
}

}  // namespace
