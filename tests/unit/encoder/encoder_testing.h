#pragma once
// Helpers of the encoder tests: a scratch folder per test, captured standard output, sound files
// made by sox, and a reader that takes a written bitstream apart with the bitstream library.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/elements.h"
#include "encoder.h"
#include "gtest/gtest.h"

using bytes = std::vector<std::uint8_t>;

// A folder of its own for each test, removed afterwards. Tests run side by side under ctest.
class scratch_dir {
 public:
  scratch_dir() {
    static int counter = 0;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string tag = info ? std::string(info->test_suite_name()) + "_" + info->name() : "enc";
    path_ = std::filesystem::temp_directory_path() /
            ("encoder_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs in `dir` until the end of the scope (names the encoder builds from a base name are relative).
class scoped_cwd {
 public:
  explicit scoped_cwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~scoped_cwd() { std::filesystem::current_path(old_); }
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;

 private:
  std::filesystem::path old_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void write_bytes(const std::string& path, const bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                               static_cast<std::streamsize>(b.size()));
}

inline bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `f` and returns what it printed on standard output.
inline std::string printed(const std::function<void()>& f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// An encoder state whose answers come from `text`; `out` may stay unset for converters that write
// no header chunk.
struct test_state {
  explicit test_state(const std::string& text = "") : in(text), answers(in) { st.answers = &answers; }
  std::istringstream in;
  answer_reader answers;
  encoder_state st;
};

// An AIFF file made by sox from big-endian raw samples of `bits` bits.
inline void sox_aiff(const std::string& path, const std::vector<std::int32_t>& samples, int channels, int bits,
                     int rate = 8000) {
  bytes raw;
  for (std::int32_t v : samples)
    for (int b = bits / 8 - 1; b >= 0; b--) raw.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  const std::string raw_path = path + ".raw";
  write_bytes(raw_path, raw);
  const std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -e signed -b " + std::to_string(bits) +
                          " -c " + std::to_string(channels) + " -B '" + raw_path + "' '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A written bitstream taken apart: the header chunks in stream order and the access units.
struct read_stream {
  std::vector<int> chunk_types;
  sa_config config;
  std::vector<sa_access_unit> units;
  int status_after_header = 0;
};

inline read_stream read_back(const std::string& path) {
  read_stream r;
  Bitstream bs(path, BS_READ);
  r.config.on_chunk = [&](int type, const sa_element&) { r.chunk_types.push_back(type); };
  r.config.get(bs);
  r.status_after_header = bs.status();
  for (;;) {
    sa_access_unit au;
    if (au.get(bs) < 0 || au.end) break;
    r.units.push_back(std::move(au));
  }
  return r;
}

inline std::string fixture_midi(const std::string& name) { return std::string(MIDI_FILES) + "/" + name; }
