#pragma once
// Kernels of the delays delay, delay1, comb and allpass and the line of fracdelay. A line's length is
// fixed by the first call at its call site (fracdelay's by each initialize call); only the audio pass
// writes into it and moves its position.
#include <algorithm>
#include <cstring>
#include <vector>

#include "library/opcode_api.h"

namespace kernel {

// delay, comb, allpass: n samples, read and written at one position that moves forwards.
struct delay_state : opcode_state {
  std::vector<float> line;   // empty: no delay at all
  int pos = 0;
};

// Writes into the line at the position and moves on.
inline void delay_put(delay_state& s, float v) {
  s.line[static_cast<std::size_t>(s.pos)] = v;
  if (++s.pos == static_cast<int>(s.line.size())) s.pos = 0;
}

// delay: x delayed by the line's length; without a line, x itself.
inline float delay_step(delay_state& s, float x, bool advance) {
  if (s.line.empty()) return x;
  const float y = s.line[static_cast<std::size_t>(s.pos)];
  if (advance) delay_put(s, x);
  return y;
}

// comb: y = x(t - n) + g y(t - n), with `slot` the line's entry at the position, which it rewrites.
inline float comb_core(float& slot, float x, float g) {
  const float y = slot;
  slot = y * g + x;
  return y;
}

// allpass: y = line - g x, where the line carries x + g y back by n samples.
inline float allpass_core(float& slot, float x, float g) {
  const float y = slot - g * x;
  slot = x + g * y;
  return y;
}

// comb_step and allpass_step: `Allpass` picks the allpass. A delay that rounds to no samples has no line
// and passes x through; outside the audio pass the line is only read.
template <bool Allpass>
inline float feedback_step(delay_state& s, float x, float g, bool advance) {
  if (s.line.empty()) return x;
  float slot = s.line[static_cast<std::size_t>(s.pos)];
  const float y = Allpass ? allpass_core(slot, x, g) : comb_core(slot, x, g);
  if (advance) delay_put(s, slot);
  return y;
}

inline float comb_step(delay_state& s, float x, float g, bool advance) { return feedback_step<false>(s, x, g, advance); }
inline float allpass_step(delay_state& s, float x, float g, bool advance) { return feedback_step<true>(s, x, g, advance); }

// feedback_step over `frames` samples of the audio pass with one gain. The period is cut where the
// position wraps: within one piece no entry of the line comes twice, so its samples do not wait on each
// other and run four at a time, each doing feedback_step's own float operations.
template <bool Allpass>
inline void feedback_run(delay_state& s, const float* x, int stride, float g, float* out, int frames) {
  if (s.line.empty()) {
    for (int i = 0; i < frames; ++i) out[i] = x[i * stride];
    return;
  }
  float* line = s.line.data();
  const int n = static_cast<int>(s.line.size());
  int pos = s.pos;
  for (int i = 0; i < frames;) {
    const int len = std::min(frames - i, n - pos);
    float* slot = line + pos;
    float* o = out + i;
    int k = 0;
    if (stride == 1) {
      const float* xi = x + i;
      using f4 = float __attribute__((vector_size(16)));
      const f4 gv = {g, g, g, g};
      for (; k + 4 <= len; k += 4) {
        f4 xv, sv;
        std::memcpy(&xv, xi + k, sizeof xv);
        std::memcpy(&sv, slot + k, sizeof sv);
        f4 y, put;
        if constexpr (Allpass) {
          y = sv - gv * xv;
          put = xv + gv * y;
        } else {
          y = sv;
          put = sv * gv + xv;
        }
        std::memcpy(slot + k, &put, sizeof put);
        std::memcpy(o + k, &y, sizeof y);
      }
    }
    for (; k < len; ++k) {
      const float xk = x[(i + k) * stride];
      o[k] = Allpass ? allpass_core(slot[k], xk, g) : comb_core(slot[k], xk, g);
    }
    i += len;
    pos += len;
    if (pos == n) pos = 0;
  }
  s.pos = pos;
}

struct delay1_state : opcode_state {
  float previous = 0;
};

inline float delay1_step(delay1_state& s, float x, bool advance) {
  const float y = s.previous;
  if (advance) s.previous = x;
  return y;
}

// fracdelay: a line that the orchestra writes, shifts and taps at any position. The shift moves the
// origin o backwards, so a value put at offset i is read by the shift that comes n - i shifts later.
struct fracdelay_state : opcode_state {
  std::vector<float> line;   // n samples
  int origin = 0;            // o
  bool made = false;         // an initialize call has made the line
};

// shift: takes and clears the value just before the origin, which moves onto it in the audio pass. An
// empty line gives 0.
inline float fracdelay_shift(fracdelay_state& s, bool advance) {
  const int n = static_cast<int>(s.line.size());
  if (n == 0) return 0;
  const int j = s.origin == 0 ? n - 1 : s.origin - 1;
  float& cell = s.line[static_cast<std::size_t>(j)];
  const float y = cell;
  cell = 0;
  if (advance) s.origin = j;
  return y;
}

}  // namespace kernel
