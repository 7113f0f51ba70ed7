#pragma once
// Kernels of the level opcodes rms, gain and balance, the compressor and sblock. Levels are root mean
// squares over a ring of the latest squared samples; the compressor works in decibels, 90 dB being a full
// scale of 1.
#include <cmath>
#include <vector>

#include "library/opcode_api.h"

namespace kernel {

// A ring of squared samples; its level is √(Σ ring / L).
struct power_ring {
  std::vector<float> ring;   // L >= 1 entries
  int pos = 0;

  void put(float x) {
    ring[static_cast<std::size_t>(pos)] = x * x;
    if (++pos == static_cast<int>(ring.size())) pos = 0;
  }
  float level() const {
    double sum = 0;
    for (float v : ring) sum += v;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(ring.size())));
  }
};

// rms: samples in every pass but the control pass, which measures.
struct rms_state : opcode_state {
  power_ring p;
  float level = 0;   // the last measurement
};

inline float rms_step(rms_state& s, float x, bool measure) {
  if (measure) s.level = s.p.level();
  else s.p.put(x);
  return s.level;
}

// gain and balance: a new level each time the ring is full again. The position never wraps by itself:
// reaching the end is what measures.
struct gain_state : opcode_state {
  std::vector<float> ring;
  int pos = 0;
  float level = 0;
};

inline float ring_level(const std::vector<float>& ring) {
  double sum = 0;
  for (float v : ring) sum += v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(ring.size())));
}

// gain: x × g / level, or x while the level is 0. Only the audio pass samples.
inline float gain_step(gain_state& s, float x, float g, bool advance) {
  if (advance) s.ring[static_cast<std::size_t>(s.pos++)] = x * x;
  if (s.pos >= static_cast<int>(s.ring.size())) {
    s.pos = 0;
    s.level = ring_level(s.ring);
  }
  return s.level != 0 ? x * g / s.level : x;
}

struct balance_state : opcode_state {
  std::vector<float> ring_x, ring_ref;
  int pos = 0;
  float level_x = 0, level_ref = 0;
};

// balance: x scaled to the level of ref, or x while its own level is 0. Samples in every pass.
inline float balance_step(balance_state& s, float x, float ref) {
  s.ring_x[static_cast<std::size_t>(s.pos)] = x * x;
  s.ring_ref[static_cast<std::size_t>(s.pos)] = ref * ref;
  if (++s.pos >= static_cast<int>(s.ring_x.size())) {
    s.pos = 0;
    s.level_x = ring_level(s.ring_x);
    s.level_ref = ring_level(s.ring_ref);
  }
  return s.level_x != 0 ? x * s.level_ref / s.level_x : x;
}

// The compressor's static curve, levels in dB.
struct compressor_curve {
  float nfloor;   // below: gated
  float thresh;   // below: unchanged
  float knee;     // the end of the soft knee (K >= T; K = T is a hard knee)
  float ratio;    // above the knee, R dB in give 1 dB out
};

// The gain (as a factor) for a follower level L. With T the threshold, K the knee's end and R the ratio,
// the output level follows the standard soft-knee curve:
//   L < T:        out = L                                        (gain 1)
//   T <= L < K:   out = L - (1 - 1/R) (L - T)² / (2 (K - T))     (the slope falls from 1 to 1/R)
//   L >= K:       out = T + (L - T) / R + ½ (1 - 1/R) (K - T)
// The last line, measured from T, is the quantity L'/R + ½ (1 - 1/R)(K - T) with L' = L - T that a soft
// knee between T and K implies above the knee; the middle one joins it to the uncompressed line with a
// continuous slope. The gain is 10^(0.05 (out - L)). Below nfloor the gain is 0. A ratio that is not
// positive compresses nothing.
double compressor_gain(const compressor_curve& c, double level);

struct compressor_state : opcode_state {
  std::vector<float> x_line, level_line;   // D samples of look-ahead (D = 0: none)
  int pos = 0;
  double follower = 0;   // dB
  double slope = 0;      // dB per sample
  float gain = 1;
  float last = 0;   // the value that last left the x line
};

// The compressor's timing: the attack in samples (at least 1) and the look-ahead D.
struct compressor_timing {
  double attack;
  int delay;
};

// One audio sample: x is delayed by D, comp's level drives the follower, the curve gives the gain.
float compressor_step(compressor_state& s, float x, float comp, const compressor_curve& c, const compressor_timing& t);

// sblock: the last control period's samples.
struct sblock_state : opcode_state {
  std::vector<float> ring;   // P samples
  int w = 0;
};

}  // namespace kernel
