// The sample generator against sound files made by sox.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "table_testing.h"

namespace {

constexpr int frames = 3000;  // more than two blocks of 1024

// Frame i holds left = k * 256 and right = -k * 128 (16-bit), k = i % 100 + 1: channel index 0 and 1.
float left(int i) { return (i % 100 + 1) * 256 / 32768.0f; }
// Half the size of left and of opposite sign, so that left, right and their average stay apart:
// for k = 1 they are 256, -128 and 64 over 32768. These fractions are exact in a float.
float right(int i) { return -(i % 100 + 1) * 128 / 32768.0f; }

// The sound files are made once for the suite and shared, and the tests just read them. Each test
// gets a fresh env whose host directory points at them. The sox program must be on the path.
class sample_files : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir_template[] = "/tmp/tables_sample_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    const std::string raw = dir + "/x.raw";
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < frames; ++i) {
      const std::int16_t s[2] = {static_cast<std::int16_t>((i % 100 + 1) * 256),
                                 static_cast<std::int16_t>(-(i % 100 + 1) * 128)};
      // Writing the low byte first by hand matches sox's -L whatever the host's byte order. Frame
      // 0 holds 256 and -128, which become 00 01 80 ff.
      const unsigned char bytes[4] = {static_cast<unsigned char>(s[0] & 0xff), static_cast<unsigned char>(s[0] >> 8 & 0xff),
                                      static_cast<unsigned char>(s[1] & 0xff), static_cast<unsigned char>(s[1] >> 8 & 0xff)};
      std::fwrite(bytes, 1, 4, f);
    }
    // Closing flushes the buffered frames, which has to happen before sox opens the file.
    std::fclose(f);
    for (const char* name : {"x.wav", "x.aif"}) {
      // Raw data has no header, so the rate, encoding and channel count must be spelled out. The
      // output format follows from the file extension.
      const std::string cmd = "sox -t raw -r 8000 -e signed -b 16 -c 2 -L " + raw + " " + dir + "/" + name;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string mono = "sox -n -r 8000 -c 1 -b 16 " + dir + "/mono.wav synth 0.01 sine 440";
    ASSERT_EQ(std::system(mono.c_str()), 0) << mono;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

  void SetUp() override { env.host.dir = dir; }

  // sample(size, name, skip, channel) with as many arguments as given.
  std::vector<arg_record> call(std::vector<float> numbers, const char* name) {
    std::vector<arg_record> args = values(numbers);
    // The name goes in right after the size, so numbers must hold at least one value. {-1, 0, 1}
    // with "x.wav" becomes -1, "x.wav", 0, 1.
    args.insert(args.begin() + 1, arg_record{0, name, nullptr});
    return args;
  }

  static inline std::string dir;
  test_env env;
};

TEST_F(sample_files, read_the_chosen_channel_from_the_skip_on) {
  // A size of -1 takes what is left after the skip, 3000 - 2990 = 10 entries, and a skip of
  // exactly the file's length gives an empty table. The skip of 1023 reads across the first
  // 1024-frame boundary. Channel 1.4 rounds to 1.
  struct {
    std::vector<float> args;  // size, skip, channel (the name goes second)
    const char* file;
    int length;
    int first;   // the file frame of entry 0
    int channel;
    int filled;  // entries read from the file; the rest are 0
  } cases[] = {
      {{-1}, "x.wav", frames, 0, 0, frames},
      {{-1, 0, 1}, "x.wav", frames, 0, 1, frames},  // channel index 1: the right channel
      {{-1, 0, 1}, "x.aif", frames, 0, 1, frames},
      {{4, 1023, 1}, "x.wav", 4, 1023, 1, 4},
      {{-1, 2990, 1.4f}, "x.wav", 10, 2990, 1, 10},
      {{frames + 5, 0, 0}, "x.aif", frames + 5, 0, 0, frames},
      {{-1, frames}, "x.wav", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto t = make(env.ops, "sample", call(c.args, c.file));
    ASSERT_EQ(t->length, c.length) << c.file << " size " << c.args[0];
    EXPECT_EQ(t->srate, 8000);
    for (int i = 0; i < c.length; ++i) {
      const int frame = c.first + i;
      // Channel 0, which is also the default, is the average of both channels and not the left
      // one.
      const float want = i >= c.filled ? 0 : c.channel == 0 ? (left(frame) + right(frame)) / 2 : right(frame);
      ASSERT_FLOAT_EQ(t->data[i], want) << c.file << " entry " << i << " channel " << c.channel;
    }
  }
}

TEST_F(sample_files, find_names_already_in_the_temporary_directory) {
  const std::string full = dir + "/mono.wav";
  const auto a = make(env.ops, "sample", call({-1}, "mono.wav"));
  const auto b = make(env.ops, "sample", call({-1}, full.c_str()));
  // 0.01 seconds at 8000 frames a second is 80 frames.
  EXPECT_EQ(a->length, 80);
  EXPECT_EQ(a->data, b->data);
  // With the host directory pointing nowhere, the next call can succeed only by using the full
  // path as given.
  env.host.dir = "/nonexistent";
  const auto c = make(env.ops, "sample", call({-1}, full.c_str()));  // absolute
  EXPECT_EQ(a->data, c->data);
}

TEST_F(sample_files, say_what_they_read_when_verbose) {
  env.host.verbose_on = true;
  testing::internal::CaptureStdout();
  // The line reports the 20 entries asked for, not the 3000 frames in the file.
  make(env.ops, "sample", call({20, 0, 1}, "x.wav"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read 20 samples from sample '" + dir + "/x.wav'\n");
}

TEST_F(sample_files, end_the_run_on_bad_files_skips_and_channels) {
  // message is a std::string because it is put together from dir at run time. A skip one past the
  // end fails, while a skip of exactly the length is accepted above. Channel -2 is reported as -1,
  // which fits adding 0.5 and truncating toward zero: -1.5 becomes -1.
  struct {
    std::vector<float> args;
    const char* file;
    std::string message;
  } cases[] = {
      {{-1}, "none.wav", "Couldn't open '" + dir + "/none.wav' for table read.\nNo such file or directory."},
      {{-1}, "x.raw", "Couldn't open '" + dir + "/x.raw' for table read.\nNot a WAV, AIFF or AIFC file."},  // headerless
      {{-1, frames + 1}, "x.wav", "Error skipping infile data"},
      {{-1, -2}, "x.wav", "Error skipping infile data"},
      {{-1, 0, 2}, "x.wav", "Sample '" + dir + "/x.wav' has no channel 2."},
      {{-1, 0, 1}, "mono.wav", "Sample '" + dir + "/mono.wav' has no channel 1."},
      {{-1, 0, -2}, "x.wav", "Sample '" + dir + "/x.wav' has no channel -1."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runtime_message([&] { make(env.ops, "sample", call(c.args, c.file)); }),
              "Runtime error: " + c.message + "\n");
}

}  // namespace
