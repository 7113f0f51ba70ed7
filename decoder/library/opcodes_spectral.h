#pragma once
// Kernels of the block spectral opcodes fft and ifft and their transform: a radix-2 real transform of a
// power-of-two size, computed as a complex transform of half the size. Frames are `len` samples, taken
// every `shift` samples and transformed at `size` points (zero padding when len < size).
#include <complex>
#include <vector>

#include "library/opcode_api.h"

namespace kernel {

// The largest transform.
inline constexpr int max_fft_size = 8192;

// What one size of transform needs, made once per call site.
struct real_fft_plan {
  int size = 0;                                // a power of two, 1 … max_fft_size
  std::vector<std::complex<double>> twiddle;   // e^(-2πi k / size), k = 0 … size / 2
  std::vector<int> bitrev;                     // bit reversal of size / 2 points
  std::vector<std::complex<double>> work;      // size / 2 points
};

void make_plan(real_fft_plan& p, int size);

// X[k] = Σn in[n] e^(-2πi k n / size) for k = 0 … size / 2, from size real values.
void real_fft(real_fft_plan& p, const double* in, std::complex<double>* out);

// y[n] = Σk Y[k] e^(2πi k n / size) for n < size (not divided by size), for the real signal whose spectrum
// has Y[0] … Y[size / 2] (the imaginary parts of Y[0] and Y[size / 2] are ignored).
void real_ifft(real_fft_plan& p, const std::complex<double>* in, double* out);

// The framing of one call site; len, shift and size are fixed by its first call.
struct frame_params {
  int len = 0, shift = 0, size = 0;
};

struct fft_state : opcode_state {
  frame_params f;
  std::vector<float> ring;   // the last 2 × len input samples
  int pos = 0;               // where the next sample goes
  int count = 0;             // samples since the last frame
  bool ready = false;        // a frame is waiting for the control pass
  int start = 0;             // where the waiting frame ends (its oldest sample is len before)
  real_fft_plan plan;
  std::vector<double> frame;                    // size points
  std::vector<std::complex<double>> spectrum;   // size / 2 + 1 points
};

// fft, audio pass: one input sample.
inline void fft_take(fft_state& s, float x) {
  const int ring = 2 * s.f.len;
  s.ring[static_cast<std::size_t>(s.pos)] = x;
  if (++s.pos == ring) s.pos = 0;
  if (++s.count >= s.f.shift) {
    s.ready = true;
    s.start = s.pos;
    s.count = 0;
  }
}

// fft, control pass with a frame ready: the len latest samples, oldest first, times the window (none:
// null), transformed into s.spectrum. A frame longer than the transform wraps around it, which is what
// the transform's sum over the whole frame amounts to.
void fft_frame(fft_state& s, const float* window);

struct ifft_state : opcode_state {
  frame_params f;
  std::vector<float> ring;   // 2 × len output samples being overlapped
  int pos = 0;               // the next sample out
  int counter = 0;           // samples since the last frame, starts at shift - 1
  real_fft_plan plan;
  std::vector<std::complex<double>> spectrum;   // size / 2 + 1 points
  std::vector<double> frame;                    // size points
};

// ifft: adds the synthesised frame of s.spectrum into the ring from the read position, times the window,
// or divided by size without one.
void ifft_frame(ifft_state& s, const float* window);

// ifft, one output sample; `synthesise` is called to fill s.spectrum when a frame is due.
template <class Fill>
inline float ifft_step(ifft_state& s, Fill synthesise) {
  if (s.counter >= s.f.shift - 1) {
    s.counter = 0;
    synthesise();
  } else {
    ++s.counter;
  }
  auto& out = s.ring[static_cast<std::size_t>(s.pos)];
  const float y = out;
  out = 0;
  if (++s.pos == 2 * s.f.len) s.pos = 0;
  return y;
}

}  // namespace kernel
