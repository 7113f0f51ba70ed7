#pragma once
// Kernels of the generators that keep a phase or a read position: the table oscillators oscil, koscil,
// loscil and doscil, the phasors, pluck, buzz and grain. Each kernel is one step (one sample, or one
// control period) over its call site's state and plain argument values; `advance` says whether the call
// is in the opcode's own pass, the only one that moves its state. Frequencies are in Hz; an increment is
// the phase (in cycles) or position (in entries) gained per step.
#include <cmath>
#include <vector>

#include "library/interpolate.h"
#include "library/opcode_api.h"
#include "library/oscil_run.h"

namespace kernel {

// Adds incr to a phase in cycles and brings it back into [0, 1) from either side; true when it wrapped.
inline bool wrap_phase(float& phase, float incr) {
  float p = phase + incr;
  bool wrapped = true;
  // Below 2 the whole part is 1: the subtraction alone, without the call of trunc.
  if (p >= 1) p = p < 2 ? p - 1 : p - std::trunc(p);
  else if (p < 0) p = p - std::trunc(p) + 1;
  else wrapped = false;
  phase = p;
  return wrapped;
}

struct osc_state final : renewable_state<osc_state> {
  float phase = 0;        // cycles, 0 <= phase < 1
  long long cycles = 0;   // completed cycles, counted in both directions
  float freq = 0;         // the frequency `incr` was computed for
  float incr = 0;         // freq / rate: kept, so that a steady frequency costs no division per step
};

// The phase increment for freq at `rate` steps per second, recomputed only when freq changes.
inline float osc_increment(osc_state& s, float freq, int rate) {
  if (freq != s.freq) [[unlikely]] {
    s.freq = freq;
    s.incr = static_cast<float>(static_cast<double>(freq) / rate);
  }
  return s.incr;
}

// oscil: the table (n entries) at the phase before the step; 0 once `loops` cycles are complete (a
// negative loops never is).
inline float oscil_step(osc_state& s, const float* tab, int n, float incr, float loops, interp_setting q) {
  if (static_cast<double>(s.cycles) == loops) return 0;
  const float y = interpolate(tab, n, static_cast<double>(n) * s.phase, q);
  if (wrap_phase(s.phase, incr)) ++s.cycles;
  return y;
}

// The common oscillator for `frames` samples: linear reads, no loop limit (the count is never negative),
// a phase in [0, 1) that each increment moves forwards by less than a cycle. The phase then stays in
// [0, 1), so the position n × phase is in [0, n) and the read between the last entry and the first is the
// only one that wraps; a wrap is the subtraction of 1. At one increment that is oscil_steady
// (oscil_run.h); with an increment per step the phases go into out first, then the reads replace them.
// Either way the bits of interpolate and wrap_phase, step by step.
inline void oscil_linear_run(osc_state& s, const float* tab, int n, const float* incr, float* out, int frames) {
  oscil_phases(s.phase, s.cycles, incr, out, frames);
  oscil_reads(tab, n, out, frames);
}

inline bool oscil_linear_case(const osc_state& s, int n, float loops, interp_setting q) {
  return q.interp == 0 && loops < 0 && n >= 1 && s.phase >= 0 && s.phase < 1;
}

// oscil for `frames` samples at one increment and loop count: exactly what that many oscil_steps give.
inline void oscil_run(osc_state& s, const float* tab, int n, float incr, float loops, interp_setting q, float* out,
                      int frames) {
  if (oscil_linear_case(s, n, loops, q) && incr >= 0 && incr < 1)
    return oscil_steady(s.phase, s.cycles, incr, tab, n, out, frames);
  float phase = s.phase;
  long long cycles = s.cycles;
  bool over = static_cast<double>(cycles) == loops;
  for (int i = 0; i < frames; ++i) {
    if (over) [[unlikely]] {
      out[i] = 0;
      continue;
    }
    out[i] = interpolate(tab, n, static_cast<double>(n) * phase, q);
    if (wrap_phase(phase, incr)) {
      ++cycles;
      over = static_cast<double>(cycles) == loops;
    }
  }
  s.phase = phase;
  s.cycles = cycles;
}

// oscil for `frames` samples at a frequency per sample, freq[i × stride], and one loop count: exactly what
// oscil_steps at osc_increment give. The increments do not depend on the phase, so they are worked out a
// piece at a time ahead of its chain, each division as osc_increment makes it (a kept increment is the
// one the same division gave); a piece whose increments leave the common case takes the steps one by one.
inline void oscil_run_varying(osc_state& s, const float* tab, int n, const float* freq, int stride, int rate,
                              float loops, interp_setting q, float* out, int frames) {
  constexpr int piece = 64;
  float incr[piece];
  for (int from = 0; from < frames; from += piece) {
    const int m = frames - from < piece ? frames - from : piece;
    const float* f = freq + static_cast<long>(from) * stride;
    bool common = oscil_linear_case(s, n, loops, q);
    if (stride == 1) {
      common = oscil_increments(f, rate, incr, m) && common;
    } else {
      for (int i = 0; i < m; ++i) {
        const float d = static_cast<float>(static_cast<double>(f[i * stride]) / rate);
        incr[i] = d;
        common &= d >= 0 && d < 1;
      }
    }
    if (common) {
      oscil_linear_run(s, tab, n, incr, out + from, m);
      s.freq = f[(m - 1) * stride];
      s.incr = incr[m - 1];
    } else {
      for (int i = 0; i < m; ++i) out[from + i] = oscil_step(s, tab, n, osc_increment(s, f[i * stride], rate), loops, q);
    }
  }
}

// koscil: the same at the control rate. Outside the control pass it reads without advancing.
inline float koscil_step(osc_state& s, const float* tab, int n, float incr, float loops, interp_setting q,
                         bool advance) {
  if (static_cast<double>(s.cycles) == loops) return 0;
  const float y = interpolate(tab, n, static_cast<double>(n) * s.phase, q);
  if (advance && wrap_phase(s.phase, incr)) ++s.cycles;
  return y;
}

// loscil and doscil: a position in table entries. Kept in double so that a long sample still moves by
// whole entries near its end.
struct sample_state : opcode_state {
  double pos = 0;
};

// loscil: jumps back to loop_start once the position has reached loop_end (0: none) or the table's end,
// reads, then moves by incr. Outside the audio pass the jump is only looked at, not kept.
inline float loscil_step(sample_state& s, const float* tab, int n, double incr, double loop_start,
                         double loop_end, interp_setting q, bool advance) {
  double pos = s.pos;
  if ((loop_end != 0 && pos >= loop_end) || pos >= n) pos = loop_start;
  const float y = interpolate(tab, n, pos, q);
  if (advance) s.pos = pos + incr;
  return y;
}

// doscil: plays the table once, `step` entries per sample; 0 from the step that would reach its end.
inline float doscil_step(sample_state& s, const float* tab, int n, double step, interp_setting q, bool advance) {
  if (s.pos + step >= n) return 0;
  const float y = interpolate(tab, n, s.pos, q);
  if (advance) s.pos += step;
  return y;
}

struct phasor_state : opcode_state {
  float phase = 0;
};

// kphasor, aphasor: the phase before the step. It wraps only upwards; a negative frequency drives it below
// 0 and it stays there.
inline float phasor_step(phasor_state& s, float incr, bool advance) {
  const float y = s.phase;
  if (advance) {
    float p = s.phase + incr;
    if (p >= 1) p -= std::floor(p);
    s.phase = p;
  }
  return y;
}

struct pluck_state : opcode_state {
  std::vector<float> current;   // the string: N entries
  std::vector<float> next;      // the smoothing's output, N entries, swapped in
  float phase = 0;              // cycles through the string
  float counter = 0;            // samples since the last smoothing
};

// Fills a string of n >= 1 entries from a table of tab_len entries, repeated cyclically (zeros without any).
void pluck_start(pluck_state& s, int n, const float* tab, int tab_len);
// Replaces every entry by 0.2 * atten * the sum of the five entries around it (cyclically).
void pluck_smooth(pluck_state& s, float atten);

// pluck: in the audio pass counts a sample, smooths once the count reaches smoothrate, and moves the
// phase; in every pass reads the string at the phase after that step.
inline float pluck_step(pluck_state& s, float incr, float atten, float smoothrate, interp_setting q, bool advance) {
  if (advance) {
    s.counter += 1;
    if (s.counter >= smoothrate) {
      s.counter = 0;
      pluck_smooth(s, atten);
    }
    float p = s.phase + incr;
    if (p < 0 || p >= 1) p -= std::floor(p);
    s.phase = p;
  }
  const int n = static_cast<int>(s.current.size());
  return interpolate(s.current.data(), n, static_cast<double>(n) * s.phase, q);
}

struct buzz_state : opcode_state {
  float phase = 0;
  // The sum's scale for the last harmonics and rolloff (a power of the rolloff each): worked out again
  // only when either changes.
  bool scaled = false;
  double scale_n = 0, scale_r = 0, scale = 0;
};

// The most harmonics one buzz sums per sample, so that a frequency near 0 cannot stall the run.
inline constexpr double max_buzz_harmonics = 65536;

// How many harmonics buzz sums: nharm, or when it is 0 or less as many as fit below half the sampling rate
// above the lowest one.
inline double buzz_harmonics(double nharm, double lowharm, double freq, int srate) {
  double n = nharm > 0 ? nharm : std::floor(srate * 0.5 / freq) - (lowharm - 1);
  if (!(n < max_buzz_harmonics)) n = max_buzz_harmonics;
  return n;
}

// scale * sum over m = 1 … n of r^(m-1) cos(2 pi (low + m) phase), scale making a peak of 1.
double buzz_sum(double phase, double n, int low, double r, double scale);
// The scale that makes the n harmonics of rolloff r sum to 1 at their peak.
double buzz_scale(double n, double r);

// buzz: the sum at the phase before the step; the phase keeps its fraction once above 1.
inline float buzz_step(buzz_state& s, float incr, double n, int low, double r) {
  if (!s.scaled || n != s.scale_n || r != s.scale_r) {
    s.scaled = true;
    s.scale_n = n;
    s.scale_r = r;
    s.scale = buzz_scale(n, r);
  }
  const auto y = static_cast<float>(buzz_sum(s.phase, n, low, r, s.scale));
  float p = s.phase + incr;
  if (p > 1) p -= std::floor(p);
  s.phase = p;
  return y;
}

struct grain_voice {
  float freq = 0, amp = 0, dur = 0, elapsed = 0;
  float phase = 0;        // cycles through the wave table
  bool active = false;
};

struct grain_state : opcode_state {
  int active = 0;                    // grains sounding
  std::vector<grain_voice> grains;   // slots; a new one is added only when every slot sounds
  double clock = 0;                  // seconds into the current period of 1 / density
  double countdown = 0;              // seconds to the next grain's start; 0: none due, -1: started
};

// The two tables of grain and what the phase increment needs of the wave.
struct grain_tables {
  const float* wave;
  int wave_len;
  const float* env;
  int env_len;
  int wave_srate;     // 0: none
  float wave_base;    // 0: none
};

// The control inputs of one sample.
struct grain_inputs {
  float density, freq, amp, dur, time, phase;
};

// grain, one audio sample: schedules a grain `time` seconds into every period of 1 / density, sums the
// sounding grains (wave × envelope × amplitude) and ages them.
float grain_step(grain_state& s, const grain_tables& t, const grain_inputs& in, int srate, interp_setting q);

}  // namespace kernel
