#pragma once
// Kernels of the filters: the second-order section behind hipass, lopass, bandpass, bandstop and biquad,
// the designs of the four Butterworth-style sections, and the tapped delay line behind fir, firt, iir and
// iirt. Frequencies are in Hz (cutoffs and centres between 0 and srate / 2, bandwidths above 0); `advance`
// says whether the call is in the audio pass, the only one that moves a filter's state.
#include <algorithm>
#include <vector>

#include "library/dsp_lines.h"
#include "library/opcode_api.h"

namespace kernel {

// y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2].
struct section_coeffs {
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Coefficients by the bilinear transform, prewarped at the cutoff (hipass, lopass) or at the band edges'
// distance (bandpass, bandstop: the band transform of a first-order prototype).
section_coeffs hipass_coeffs(double cut, int srate);
section_coeffs lopass_coeffs(double cut, int srate);
section_coeffs bandpass_coeffs(double cf, double bw, int srate);
section_coeffs bandstop_coeffs(double cf, double bw, int srate);

struct section_state : opcode_state {
  section_coeffs c;
  float s1 = 0, s2 = 0;    // transposed-form history
  bool designed = false;   // the coefficients were computed for the inputs below
  float design_a = 0, design_b = 0;
};

// Whether the designed coefficients are out of date for the control inputs (a, b); notes them when so.
inline bool needs_design(section_state& s, float a, float b = 0) {
  if (s.designed && a == s.design_a && b == s.design_b) return false;
  s.designed = true;
  s.design_a = a;
  s.design_b = b;
  return true;
}

// One sample of the section: the output for x, the history moved on.
inline float section_core(const section_coeffs& c, float& s1, float& s2, float x) {
  const float y = c.b0 * x + s2;
  s2 = s1 - c.a1 * y + c.b1 * x;
  s1 = c.b2 * x - c.a2 * y;
  return y;
}

inline float section_step(section_state& s, float x, bool advance) {
  if (advance) return section_core(s.c, s.s1, s.s2, x);
  float s1 = s.s1, s2 = s.s2;   // outside its own pass the section is only read
  return section_core(s.c, s1, s2, x);
}

// section_step over `frames` inputs of the audio pass (x[i * stride]) with fixed coefficients, the
// history kept in registers through the loop.
inline void section_run(section_state& s, const float* x, int stride, float* out, int frames) {
  const section_coeffs c = s.c;
  float s1 = s.s1, s2 = s.s2;
  for (int i = 0; i < frames; ++i) out[i] = section_core(c, s1, s2, x[i * stride]);
  s.s1 = s1;
  s.s2 = s2;
}

// The design a section call makes of controls fixed for the period (`controls` of them after its input),
// for voices side by side to make it ahead of the call: the same steps as the call's own kernel takes.
struct section_kernel {
  block_kernel_fn kernel;
  int controls;
  void (*design)(section_state& s, const float* controls, int srate);
};
// The section kernel behind a block kernel, or none.
const section_kernel* find_section_kernel(block_kernel_fn kernel);

// Voices side by side: `lanes` sections, lane k with coefficients c[k] and history (s1[k], s2[k]), over
// x[k][0..frames) into out[k]; each lane's outputs and history are the bits section_run gives it alone
// (the same float operations in the same order, eight lanes to a vector register where there are any).
void section_lanes(const section_coeffs* c, float* s1, float* s2, const float* const* x, float* const* out,
                   int lanes, int frames);

// One way of running section_lanes; for tests, each this machine can run, the plain one first, into
// forms (up to capacity); gives their number.
using section_lanes_fn = void (*)(const section_coeffs* c, float* s1, float* s2, const float* const* x,
                                  float* const* out, int lanes, int frames);
struct section_form {
  const char* name;
  section_lanes_fn lanes;
};
int section_forms(section_form* forms, int capacity);

// A delay line read forwards from w: line[(w + k) mod n] is the value stored k samples ago, since w moves
// backwards after each sample.
struct tapped_state : opcode_state {
  std::vector<float> line;
  int w = 0;
};

// Gives the line n entries (n >= 1), keeping what it holds when the length changes (an order given at the
// control rate may change between calls).
inline void size_line(tapped_state& s, int n) {
  if (static_cast<int>(s.line.size()) == n) return;
  std::vector<float> old;
  old.swap(s.line);
  make_line(s.line, n);
  std::copy_n(old.begin(), std::min(old.size(), s.line.size()), s.line.begin());
  if (s.w >= n) s.w = 0;
}

// Σ over k < terms of coef(k) × line[(w + k) mod n], from tap `first`; terms <= n.
template <class Coef>
inline double tap_sum(const tapped_state& s, Coef coef, int first, int terms) {
  const int n = static_cast<int>(s.line.size());
  const float* line = s.line.data();
  double sum = 0;
  int j = s.w + first;
  if (j >= n) j -= n;
  for (int k = first; k < terms; ++k) {
    sum += static_cast<double>(coef(k)) * line[j];
    if (++j == n) j = 0;
  }
  return sum;
}

// fir and firt over n = line length taps: the output is Σ b(k) × x(t - k).
template <class Coef>
inline float fir_step(tapped_state& s, float x, Coef b, bool advance) {
  const int n = static_cast<int>(s.line.size());
  if (advance) s.line[static_cast<std::size_t>(s.w)] = x;
  const auto y = static_cast<float>(tap_sum(s, b, 0, n));
  if (advance) s.w = step_back(s.w, n);
  return y;
}

// iir and iirt: v = x - Σ a(k) v(t - k) for 1 <= k < na, stored in the audio pass; the output is
// Σ b(k) v(t - k) for 0 <= k < nb. w moves in every pass the opcode is evaluated in. na, nb <= line length.
template <class A, class B>
inline float iir_step(tapped_state& s, float x, A a, int na, B b, int nb, bool advance) {
  const int n = static_cast<int>(s.line.size());
  const auto v = static_cast<float>(x - tap_sum(s, a, 1, na));
  if (advance) s.line[static_cast<std::size_t>(s.w)] = v;
  const auto y = static_cast<float>(tap_sum(s, b, 0, nb));
  s.w = step_back(s.w, n);
  return y;
}

}  // namespace kernel
