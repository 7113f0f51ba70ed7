/*
 * Runs audio tools outside the test program and turns their reports and decoded samples into
 * values a test can compare. A path goes through quote() into a command for run(), and the exit
 * status is looked at before anything is parsed. A failed command leaves ok false or gives an
 * empty vector and raises no test failure itself, so the caller has to check. Other helpers manage
 * a temporary directory and inspect the bytes of chunked files.
 */
#include "tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace audiofile_test {

// mkdtemp replaces the X characters in place, so it needs a writable buffer. dir_ is set only
// after success; otherwise it stays empty and TearDown removes nothing.
void temp_dir_test::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "audiofile_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
}

void temp_dir_test::TearDown() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'. An empty string becomes '' and still counts as an
// argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

command_result run(const std::string& command) {
  command_result r;
  std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  // A shell ended by a signal gives -1, the same as a command that could not be started.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

sox_info sox_read_info(const std::string& path) {
  sox_info info;
  const command_result r = run("sox --i " + quote(path));
  if (r.status != 0) return info;
  std::smatch m;
  const std::string& s = r.output;
  // A pattern that finds nothing leaves its field at the default.
  if (std::regex_search(s, m, std::regex(R"(Channels\s*:\s*(\d+))"))) info.channels = std::stoi(m[1]);
  if (std::regex_search(s, m, std::regex(R"(Sample Rate\s*:\s*(\d+))"))) info.rate = std::stol(m[1]);
  if (std::regex_search(s, m, std::regex(R"(= (\d+) samples)"))) info.samples = std::stol(m[1]);
  // An encoding other than these two leaves bits 0 and is_float false.
  if (std::regex_search(s, m, std::regex(R"(Sample Encoding:\s*(\d+)-bit (Signed Integer|Floating Point) PCM)"))) {
    info.bits = std::stoi(m[1]);
    info.is_float = m[2] == "Floating Point";
  }
  info.ok = info.channels > 0;
  return info;
}

namespace {
template <typename T>
std::vector<T> from_le_bytes(const std::string& bytes) {
  // Bytes after the last whole group of four are dropped: 10 bytes give 2 values.
  std::vector<T> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    // Shifts make the result independent of the host's byte order: 00 00 80 3F gives 0x3F800000,
    // which is 1.0f when T is float.
    const std::uint32_t u = std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    std::memcpy(&out[i], &u, 4);
  }
  return out;
}
}  // namespace

std::vector<std::int32_t> sox_samples_int32(const std::string& path) {
  const command_result r = run("sox " + quote(path) + " -t raw -e signed-integer -b 32 -L -");
  return r.status == 0 ? from_le_bytes<std::int32_t>(r.output) : std::vector<std::int32_t>{};
}

std::vector<float> sox_samples_float(const std::string& path) {
  const command_result r = run("sox " + quote(path) + " -t raw -e floating-point -b 32 -L -");
  return r.status == 0 ? from_le_bytes<float>(r.output) : std::vector<float>{};
}

sndfile_info sndfile_read_info(const std::string& path) {
  sndfile_info info;
  const command_result r = run("sndfile-info " + quote(path));
  info.report = r.output;
  // Searching from the last dashed line keeps lines of the same name earlier in the report from
  // being matched.
  const std::size_t summary = r.output.rfind("----------");
  if (r.status != 0 || summary == std::string::npos) return info;
  const std::string s = r.output.substr(summary);
  std::smatch m;
  if (std::regex_search(s, m, std::regex(R"(Sample Rate\s*:\s*(\d+))"))) info.rate = std::stol(m[1]);
  if (std::regex_search(s, m, std::regex(R"(Frames\s*:\s*(\d+))"))) info.frames = std::stol(m[1]);
  if (std::regex_search(s, m, std::regex(R"(Channels\s*:\s*(\d+))"))) info.channels = std::stoi(m[1]);
  if (std::regex_search(s, m, std::regex(R"(Format\s*:\s*0x([0-9A-Fa-f]+))"))) {
    info.format = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
  }
  info.ok = info.channels > 0;
  return info;
}

// The whole scratch file is taken as samples, so its name must be one that sndfile-convert writes
// without a header.
std::vector<std::int32_t> sndfile_samples_int32(const std::string& path, const std::string& scratch) {
  const command_result r = run("sndfile-convert -pcm32 -endian=little " + quote(path) + " " + quote(scratch));
  if (r.status != 0) return {};
  const std::vector<unsigned char> b = read_file(scratch);
  return from_le_bytes<std::int32_t>(std::string(b.begin(), b.end()));
}

std::vector<float> sndfile_samples_float(const std::string& path, const std::string& scratch) {
  const command_result r = run("sndfile-convert -float32 -endian=little " + quote(path) + " " + quote(scratch));
  if (r.status != 0) return {};
  const std::vector<unsigned char> b = read_file(scratch);
  return from_le_bytes<float>(std::string(b.begin(), b.end()));
}

void expect_aiff_start(const std::vector<unsigned char>& b, unsigned channels, std::uint32_t frames, unsigned bits) {
  // 38 is the 12-byte FORM header, the 8-byte chunk head and the 18-byte COMM body. text_at does
  // not check bounds, so this must come first.
  ASSERT_GE(b.size(), 38u);
  EXPECT_EQ(text_at(b, 0, 4), "FORM");
  EXPECT_EQ(be32_at(b, 4), b.size() - 8);
  EXPECT_EQ(text_at(b, 8, 4), "AIFF");
  EXPECT_EQ(text_at(b, 12, 4), "COMM");
  EXPECT_EQ(be32_at(b, 16), 18u);
  EXPECT_EQ(be16_at(b, 20), channels);
  EXPECT_EQ(be32_at(b, 22), frames);
  EXPECT_EQ(be16_at(b, 26), bits);
}

std::size_t find_chunk(const std::vector<unsigned char>& b, const std::string& id, bool big_endian) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = big_endian ? be32_at(b, at + 4) : le32_at(b, at + 4);
    if (text_at(b, at, 4) == id) return at;
    // Chunks start at even offsets: one at 12 with size 5 has a pad byte, and the next is at 12 +
    // 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1u);
  }
  return std::string::npos;
}

}  // namespace audiofile_test
