#pragma once
// Where a run under another evaluator parts from the tree walk's: exit status, sound file byte for
// byte, printed text line for line.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace differential {

// A block evaluator that runs its programs `chunk` samples at a time is named so.
inline const char* evaluator_name(evaluator_kind e, int chunk = 0) {
  if (chunk) return e == evaluator_kind::native ? "native in chunks" : "block in chunks";
  switch (e) {
    case evaluator_kind::tree: return "tree";
    case evaluator_kind::block: return "block";
    case evaluator_kind::native: return "native";
    default: return "fast";
  }
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Prints where two runs part, naming the input; false when they do.
inline bool same(const std::string& input, evaluator_kind e, const fuzz::run_result& walked,
                 const fuzz::run_result& other, int chunk = 0) {
  const char* name = evaluator_name(e, chunk);
  bool ok = true;
  if (walked.end.status != other.end.status) {
    std::printf("%s: %s: exit status %d, the tree walk's %d\n", input.c_str(), name, other.end.status,
                walked.end.status);
    ok = false;
  }
  if (walked.sound != other.sound) {
    const auto at = std::mismatch(walked.sound.begin(), walked.sound.end(), other.sound.begin(), other.sound.end());
    std::printf("%s: %s: the sound file differs from the tree walk's at byte %ld (sizes %zu and %zu)\n", input.c_str(),
                name, static_cast<long>(at.first - walked.sound.begin()), walked.sound.size(),
                other.sound.size());
    ok = false;
  }
  const auto a = lines_of(walked.printed), b = lines_of(other.printed);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    const std::string* x = i < a.size() ? &a[i] : nullptr;
    const std::string* y = i < b.size() ? &b[i] : nullptr;
    if (x && y && *x == *y) continue;
    std::printf("%s: %s: printed line %zu differs\n  tree: %s\n  %s: %s\n", input.c_str(), name, i + 1,
                x ? x->c_str() : "(none)", name, y ? y->c_str() : "(none)");
    ok = false;
    break;
  }
  return ok;
}

}  // namespace differential
