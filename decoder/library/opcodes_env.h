#pragma once
// Kernels of the envelopes (kline, aline, kexpon, aexpon) and of port. `step` is the time one call in the
// opcode's own pass stands for: 1/krate or 1/srate.
#include <cmath>

#include "library/opcode_api.h"

struct opcode_env;

namespace kernel {

// A breakpoint envelope x1, dur1, x2, dur2, x3, …: the segment in progress.
struct line_state final : renewable_state<line_state> {
  bool begun = false;         // the first segment has been taken from the arguments
  float start = 0, end = 0;   // values at the segment's ends
  float dur = 0;              // seconds
  double elapsed = 0;         // seconds into the segment
  int next = 3;               // the argument (from 0) that starts the next segment: its duration
  bool finished = false;
};

// Whether the segment's time is up. The time is summed in double and compared as a float, like the
// duration it is compared with: a float sum of 1/krate falls short of the end (100 × 0.01f is
// 0.99999934) and a double one stops short of a float duration (0.1 + 0.1 is below 0.2f).
inline bool segment_over(const line_state& s) { return static_cast<float>(s.elapsed) >= s.dur; }

// How an envelope shapes its segments, and the names its messages use.
struct line_kind {
  bool exponential;
  const char* missing;   // "Missing final value in call to '...'."
};

// The first segment, from the first three arguments. For exponential segments the values are checked.
void line_begin(line_state& s, const arg_record* args, const line_kind& kind);

// Moves to the next segment while the current one is over, skipping those of no duration. False, and
// finished, when no further segment is given.
bool line_next(line_state& s, const arg_record* args, int count, const line_kind& kind);

inline float line_value(const line_state& s) {
  return static_cast<float>(s.start + (static_cast<double>(s.end) - s.start) * s.elapsed / s.dur);
}
inline float expon_value(const line_state& s) {
  return static_cast<float>(s.start * std::pow(static_cast<double>(s.end) / s.start, s.elapsed / s.dur));
}

struct port_state : opcode_state {
  float start = 0, current = 0, target = 0;   // all the first input after creation
  double elapsed = 0;                          // seconds since the target changed
};

// port: glides from the value it had when the input changed towards the new input, halving the distance
// every halftime seconds.
inline float port_step(port_state& s, float x, float halftime, double step) {
  if (x != s.target) {
    s.start = s.current;
    s.target = x;
    s.elapsed = 0;
  }
  if (s.current == s.target) return s.current;
  s.elapsed += step;
  s.current = static_cast<float>(s.start + (1 - std::exp2(-s.elapsed / halftime)) * (s.target - s.start));
  return s.current;
}

}  // namespace kernel
