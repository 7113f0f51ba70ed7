#pragma once
// Test helpers: a temporary directory per test, and the outside tools (sox, sndfile-info,
// sndfile-convert) that read and write the same files as our libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace audiofile_test {

// Each test works in a directory of its own, removed afterwards (tests run in parallel).
class temp_dir_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct command_result {
  int status = -1;     // exit status, -1 when the command could not be run
  std::string output;  // standard output, as bytes
};

// Runs a shell command; standard error is dropped unless the command redirects it.
command_result run(const std::string& command);
std::string quote(const std::string& s);

std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);

// What `sox --i` says about a file.
struct sox_info {
  bool ok = false;
  int channels = 0;
  long rate = 0;
  long samples = 0;  // frames
  int bits = 0;      // from "Sample Encoding: N-bit ..."
  bool is_float = false;
};
sox_info sox_read_info(const std::string& path);

// The samples as sox decodes them: integers left-justified to 32 bits, floats as floats.
std::vector<std::int32_t> sox_samples_int32(const std::string& path);
std::vector<float> sox_samples_float(const std::string& path);

// What `sndfile-info` says (the summary at the end of its report).
struct sndfile_info {
  bool ok = false;
  long rate = 0;
  long frames = 0;
  int channels = 0;
  unsigned format = 0;  // libsndfile's major type << 16 | subtype
  std::string report;   // the whole report
};
sndfile_info sndfile_read_info(const std::string& path);

// The samples as libsndfile decodes them, through sndfile-convert to a raw little-endian file.
std::vector<std::int32_t> sndfile_samples_int32(const std::string& path, const std::string& scratch);
std::vector<float> sndfile_samples_float(const std::string& path, const std::string& scratch);

// Field access in byte images of files.
inline std::uint32_t be32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
inline std::uint32_t le32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t{b.at(at + 3)} << 24 | std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 1)} << 8 | b.at(at);
}
inline std::uint16_t be16_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
inline std::uint16_t le16_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at + 1) << 8 | b.at(at));
}
inline std::string text_at(const std::vector<unsigned char>& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}
// Builds the byte image of a (possibly malformed) file.
struct file_builder {
  std::vector<unsigned char> bytes;
  file_builder& tag(const std::string& id) { bytes.insert(bytes.end(), id.begin(), id.end()); return *this; }
  file_builder& u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); return *this; }
  file_builder& le16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
  file_builder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  file_builder& be16(unsigned v) { return u8(v >> 8 & 0xFF).u8(v & 0xFF); }
  file_builder& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  file_builder& zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); return *this; }
  file_builder& raw(const std::vector<unsigned char>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); return *this; }
  std::size_t size() const { return bytes.size(); }
  void set_le32(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(v >> (8 * i)); }
  void set_be32(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(v >> (24 - 8 * i)); }
};

// The FORM header of an AIFF file (size = file length - 8) and its COMM chunk right after it.
void expect_aiff_start(const std::vector<unsigned char>& b, unsigned channels, std::uint32_t frames, unsigned bits);

// Offset of the first chunk with this id in a RIFF or FORM file, or npos.
std::size_t find_chunk(const std::vector<unsigned char>& b, const std::string& id, bool big_endian);

}  // namespace audiofile_test
