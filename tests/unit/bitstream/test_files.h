#pragma once
// Scratch files for the bitstream tests: one per use, removed afterwards, unique across the test
// processes that ctest runs side by side.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "gtest/gtest.h"

using bytes = std::vector<std::uint8_t>;

class scratch_file {
 public:
  scratch_file() {
    static int counter = 0;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? std::string(info->test_suite_name()) + "_" + info->name() : "bits";
    path_ = (std::filesystem::temp_directory_path() /
             ("bitstream_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                .string();
  }
  ~scratch_file() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The file that `write` produces through a Bitstream, finished.
template <class F>
bytes written_by(F write) {
  scratch_file f;
  {
    Bitstream bs(f.path(), BS_WRITE);
    write(bs);
    bs.finish();
  }
  return read_file(f.path());
}

// Runs `read` on a Bitstream reading `data`.
template <class F>
void read_from(const bytes& data, F read) {
  scratch_file f;
  write_file(f.path(), data);
  Bitstream bs(f.path(), BS_READ);
  read(bs);
}
