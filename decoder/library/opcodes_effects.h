#pragma once
// Kernels of the effects reverb, chorus and flange. Each returns the wet signal only; the orchestra mixes
// it with the dry one. Their lines are made by the first call at a call site; only the audio pass moves
// them, other passes read the value the last audio pass gave.
//
// reverb: a feedback delay network.
//   x -> a high-pass at 5 Hz (an offset would otherwise ring on in the network's lowest mode)
//     -> two series allpasses (a short input diffusion: 5.1 and 1.7 ms, gain 0.5)
//     -> into all eight delay lines at once (gain 1/√8).
//   Each line (31 to 68 ms, of prime lengths at the sampling rate, so that no two share echoes) ends in
//   an absorption filter: a gain and a cascade of second-order high shelves. Its response in dB at
//   frequency f is -60 m / (RT60(f) × srate) for a line of m samples, so whatever has crossed lines of t
//   seconds in all has fallen by 60 t / RT60(f) dB: every frequency decays at its own RT60, whatever path
//   it took. The filtered line ends are mixed back into the lines by the 8 × 8 Hadamard matrix over √8
//   (lossless; every line feeds every other one equally; 24 additions) and are also summed, with
//   alternating signs, into the output. A tone filter of the same shelf form scales the output by
//   √(1 s / RT60(f)), with a gain for the lines' total length: the energy of the impulse response is then
//   the same function of the RT60 at every frequency, 0.7 at 1 s and nearing 1 above (the wet signal is
//   about as loud as the dry one); shorter reverberations are quieter, as even their first echoes have
//   lost much.
//   The RT60 curve: with one value it is flat. With pairs (fk, rk) it is met at every fk and held at the
//   outermost values beyond them: the pairs are sorted by frequency, an octave beyond each end gets the
//   end's value, and one shelf stands between each two neighbouring points, its corner at their
//   geometric mean; the first guess takes each shelf as a sharp step, Newton's method then corrects for
//   their slopes and overlap. Points an octave or more apart are met to the rounding; closer ones, and
//   curves that turn within an octave, get a bounded compromise.
//   Limits: an RT60 above 100 s is held at 100 s (a loop of gain 1 would ring forever), a line never
//   loses more than 100 dB per pass, frequencies are held between 2 Hz and 0.49 × srate, and points less
//   than a semitone apart are merged. Should a fit still lose less than at 100 s anywhere, the whole curve
//   is lowered until it does not, so the loop never gains. Input samples that are not numbers or beyond
//   1e30 are taken as 0, and values fading below 1e-25 are dropped from the loop (denormal numbers are
//   slow).
//
// chorus, flange: the input delayed by a delay that swings sinusoidally about the middle of a range
// (20 to 40 ms for chorus, 1 to 10 ms for flange) at `rate` Hz, read between samples by linear
// interpolation. `depth` (0 to 100) is the swing as a percent of the widest one the range allows: 100
// sweeps the whole range, 50 swings a quarter of it each way around the middle. Depth changes are smoothed
// over about 10 ms so that a new control value does not click.
#include <array>
#include <cmath>
#include <vector>

#include "library/opcode_api.h"
#include "library/opcodes_delay.h"

namespace kernel {

// Values too small to hear again (below 1e-25: kept, they would decay through denormal numbers, which are
// slow) or that make no sense in the loop (NaN, beyond 1e30) become 0.
inline float settle(float v) {
  const float m = std::fabs(v);
  return m >= 1e-25f && m <= 1e30f ? v : 0.0f;
}

// The shelves' states, held in double: the same below 1e-30.
inline double settle_state(double v) { return std::fabs(v) >= 1e-30 ? v : 0.0; }

// A second-order section in double precision: the shelves' corners may lie far below the sampling rate,
// where float coefficients would move their gain near 0 Hz by whole percents. Transposed form.
struct shelf_state {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;
};

inline double shelf_step(shelf_state& f, double x) {
  const double y = f.b0 * x + f.s2;
  f.s2 = settle_state(f.s1 - f.a1 * y + f.b1 * x);
  f.s1 = settle_state(f.b2 * x - f.a2 * y);
  return y;
}

inline constexpr int reverb_lines = 8;

// Shelf j of every line of the network side by side, so that the lines' filters can run in vector
// registers, each line doing shelf_step's own operations.
struct shelf_lanes {
  double b0[reverb_lines], b1[reverb_lines], b2[reverb_lines], a1[reverb_lines], a2[reverb_lines];
  double s1[reverb_lines], s2[reverb_lines];
};

struct reverb_state : opcode_state {
  float dc_pole = 0, dc_in = 0, dc_out = 0;        // the input's high-pass at 5 Hz
  std::array<delay_state, 2> diffusers;            // input allpasses
  std::array<delay_state, reverb_lines> lines;     // the network's delay lines
  std::array<double, reverb_lines> line_gain{};    // each line's absorption: its gain and its shelves,
  std::vector<shelf_lanes> line_shelves;           // shelf j of every line at [j]
  double out_gain = 0;                             // the output sum's gain ...
  std::vector<shelf_state> tone;                   // ... and its tone filter
  float last = 0;                                  // the value of the last audio pass
};

inline constexpr float reverb_diffusion = 0.5f;

// The 8-point Hadamard transform (unscaled: the caller divides by √8).
inline void hadamard8(float* v) {
  for (int len = 1; len < reverb_lines; len <<= 1)
    for (int i = 0; i < reverb_lines; i += 2 * len)
      for (int j = i; j < i + len; ++j) {
        const float a = v[j], b = v[j + len];
        v[j] = a + b;
        v[j + len] = a - b;
      }
}

// The lines' ends through their absorption filters (gain, then the shelves in order), all lines at once.
void reverb_line_ends(reverb_state& s, double* h);

inline float reverb_step(reverb_state& s, float x, bool advance) {
  if (!advance) return s.last;
  // The high-pass: a constant would ring on in the network's mode at 0 Hz.
  const float in = settle(x);
  float d = in - s.dc_in + s.dc_pole * s.dc_out;
  s.dc_in = in;
  s.dc_out = d = settle(d);
  for (delay_state& ap : s.diffusers) d = allpass_step(ap, d, reverb_diffusion, true);
  float v[reverb_lines];
  double h[reverb_lines];
  reverb_line_ends(s, h);
  double y = 0;
  for (int i = 0; i < reverb_lines; ++i) {
    v[i] = static_cast<float>(h[i]);
    y += (i & 1) ? -h[i] : h[i];
  }
  y *= s.out_gain;
  for (shelf_state& t : s.tone) y = shelf_step(t, y);
  hadamard8(v);
  constexpr float scale = 0.35355339f;   // 1 / √8: the matrix's and the input's share
  d *= scale;
  for (int i = 0; i < reverb_lines; ++i)
    delay_put(s.lines[static_cast<std::size_t>(i)], settle(v[i] * scale + d));
  s.last = static_cast<float>(y);
  return s.last;
}

// One point of a reverb's RT60 curve; a curve of one point is flat.
struct reverb_band {
  double freq;   // Hz
  double rt60;   // seconds
};

// Makes the network for the curve (every rt60 > 0; the frequencies of a curve of one point do not matter).
// Out of line: once per call site.
void reverb_design(reverb_state& s, std::vector<reverb_band> bands, int srate);

// chorus and flange: the range their delay swings in.
struct swing_range {
  double low, high;   // seconds
};
inline constexpr swing_range chorus_range{0.020, 0.040};
inline constexpr swing_range flange_range{0.001, 0.010};

struct swing_state : opcode_state {
  delay_state line;          // the input; longer than the range's top by interpolation's margin
  double mean = 0;           // the middle of the range, in samples
  double span = 0;           // half its width, in samples
  double srate = 0;
  double c = 1, s = 0;       // the swing's phasor: cos and sin of its phase
  double turn_c = 1, turn_s = 0;   // one sample's turn at `rate`
  float rate = 0;            // the rate the turn was computed for
  double depth = 0;          // the smoothed depth, 0 to 1
  double smooth = 0;         // the smoothing's step per sample
  float last = 0;            // the value of the last audio pass
};

// Makes the line and the swing for the range at the sampling rate, with the first depth (percent).
void swing_make(swing_state& s, swing_range r, int srate, float depth);
// The turn per sample for a new rate (Hz); a rate too large for a number of radians stops the swing.
void swing_turn(swing_state& s, float rate);

// Depth as a fraction of the widest swing: 0 to 1, NaN as 0.
inline double depth_fraction(float depth) {
  const double p = static_cast<double>(depth) / 100;
  return p > 0 ? (p < 1 ? p : 1) : 0;
}

// The delay now, in samples: the swing's sine scaled into the range.
inline double swing_delay(const swing_state& s) { return s.mean + s.depth * s.span * s.s; }

inline float swing_step(swing_state& s, float x, float rate, float depth, bool advance) {
  if (!advance) return s.last;
  if (rate != s.rate) [[unlikely]]
    swing_turn(s, rate);
  s.depth += (depth_fraction(depth) - s.depth) * s.smooth;
  delay_put(s.line, x);
  // The newest sample is just before the position; read `delay` samples before it.
  const int n = static_cast<int>(s.line.line.size());
  double at = s.line.pos - 1 - swing_delay(s);
  if (at < 0) at += n;
  int i = static_cast<int>(at);
  const double frac = at - i;
  if (i >= n) i -= n;   // `at` rounded up to n
  const int next = i + 1 == n ? 0 : i + 1;
  const float a = s.line.line[static_cast<std::size_t>(i)], b = s.line.line[static_cast<std::size_t>(next)];
  const auto y = static_cast<float>(a + frac * (b - a));
  // Turn the phasor; the correction keeps its length at 1 against rounding.
  const double c = s.c * s.turn_c - s.s * s.turn_s;
  const double sn = s.s * s.turn_c + s.c * s.turn_s;
  const double k = 1.5 - 0.5 * (c * c + sn * sn);
  s.c = c * k;
  s.s = sn * k;
  s.last = y;
  return y;
}

}   // namespace kernel
