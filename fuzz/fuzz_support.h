#pragma once
// What the fuzz targets share. The readers under test take paths, so each input is written to a file
// in memory-backed storage first. The programs print a great deal on standard output, which goes to
// /dev/null unless ORVANE_FUZZ_VERBOSE is set (handy when replaying one input by hand).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A path private to this process, in memory-backed storage where there is some; `name` tells the
// files of one target apart and carries the extension where the reader looks at it.
inline std::string scratch_path(const std::string& name) {
  return (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/orvane-fuzz-") +
         std::to_string(getpid()) + "-" + name;
}

// A file at a scratch path, removed when the process ends.
class scratch_file {
 public:
  explicit scratch_file(const std::string& name) : path_(scratch_path(name)) {}
  scratch_file(const std::string& name, const std::string& content) : scratch_file(name) { write(content); }
  ~scratch_file() { unlink(path_.c_str()); }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  const std::string& path() const { return path_; }

  // Replaces the file's content.
  void write(const void* data, std::size_t size) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) std::abort();  // the scratch directory is gone: no run could mean anything
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  void write(const std::string& s) const { write(s.data(), s.size()); }

 private:
  std::string path_;
};

// Standard output to /dev/null, once per process.
inline void quiet_stdout() {
  static const bool done = [] {
    if (!std::getenv("ORVANE_FUZZ_VERBOSE")) return std::freopen("/dev/null", "w", stdout) != nullptr;
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
