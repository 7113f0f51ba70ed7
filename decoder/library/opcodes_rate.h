#pragma once
// Kernels of the rate converters decimate, upsamp, downsamp and samphold. P is the number of samples in
// one control period.
#include <vector>

#include "library/opcode_api.h"

namespace kernel {

// decimate and samphold: one held value.
struct hold_state : opcode_state {
  float held = 0;
};

// decimate, a special opcode: the control pass reads the last audio sample of the period before.
inline float decimate_step(hold_state& s, float x, bool control) {
  if (control) return s.held;
  s.held = x;
  return 0;
}

// samphold: takes x while gate is not 0, holds it while gate is 0 (in every pass).
inline float samphold_step(hold_state& s, float x, float gate) {
  if (gate == 0) return s.held;
  s.held = x;
  return x;
}

struct upsamp_state : opcode_state {
  float current = 0;   // the value reached
  int counter = 0;     // samples into the ramp towards a new value
};

// upsamp: a new control value is approached in a straight line over one control period of p samples:
// current + (x - current) / p × counter, then x itself. Only the audio pass moves along the ramp; other
// passes read where it stands.
inline float upsamp_step(upsamp_state& s, float x, int p, bool advance) {
  if (x == s.current) return x;
  if (s.counter < p) {
    const float y = s.current + (x - s.current) / static_cast<float>(p) * static_cast<float>(s.counter);
    if (advance) ++s.counter;
    return y;
  }
  if (advance) {
    s.counter = 0;
    s.current = x;
  }
  return x;
}

// downsamp, a special opcode: the audio pass fills a buffer of one period, the control pass sums it.
struct downsamp_state : opcode_state {
  std::vector<float> buffer;   // L samples
  int pos = 0;
};

inline void downsamp_take(downsamp_state& s, float x) {
  s.buffer[static_cast<std::size_t>(s.pos)] = x;
  if (++s.pos == static_cast<int>(s.buffer.size())) s.pos = 0;   // a period longer than L overwrites its start
}

// Σ win[i] × buffer[i], or the mean without a window (null); the buffer fills from its start again.
inline float downsamp_value(downsamp_state& s, const float* window) {
  double sum = 0;
  const int n = static_cast<int>(s.buffer.size());
  for (int i = 0; i < n; ++i) sum += (window ? window[i] : 1.0) * s.buffer[static_cast<std::size_t>(i)];
  s.pos = 0;
  return static_cast<float>(window ? sum : sum / n);
}

}  // namespace kernel
