// The block spectral opcodes fft and ifft: framing, windows and the real transform. Kernels in
// opcodes_spectral.h.
#include "library/opcodes_spectral.h"

#include <algorithm>
#include <numbers>
#include <type_traits>

#include "lexer/tokens.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace opcode_support;

namespace kernel {

namespace {

using cplx = std::complex<double>;

// In place, n = p.bitrev.size() points; e^(∓2πi j / n) is p.twiddle[2j]. The inverse is not divided by n.
void complex_fft(const real_fft_plan& p, cplx* a, bool inverse) {
  const int n = static_cast<int>(p.bitrev.size());
  for (int i = 0; i < n; ++i) {
    const int j = p.bitrev[static_cast<std::size_t>(i)];
    if (i < j) std::swap(a[i], a[j]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len / 2, step = 2 * (n / len);
    for (int i = 0; i < n; i += len) {
      for (int j = 0; j < half; ++j) {
        const cplx w = p.twiddle[static_cast<std::size_t>(j * step)];
        const cplx v = a[i + j + half] * (inverse ? std::conj(w) : w);
        const cplx u = a[i + j];
        a[i + j] = u + v;
        a[i + j + half] = u - v;
      }
    }
  }
}

}  // namespace

void make_plan(real_fft_plan& p, int size) {
  const int half = size / 2;
  p.size = size;
  p.twiddle.resize(static_cast<std::size_t>(half + 1));
  for (int k = 0; k <= half; ++k)
    p.twiddle[static_cast<std::size_t>(k)] = std::polar(1.0, -2 * std::numbers::pi * k / size);
  p.bitrev.resize(static_cast<std::size_t>(half));
  int bits = 0;
  while ((1 << bits) < half) ++bits;
  for (int i = 0; i < half; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    p.bitrev[static_cast<std::size_t>(i)] = r;
  }
  p.work.assign(static_cast<std::size_t>(half), cplx{});
}

// The even samples go into the real parts and the odd ones into the imaginary parts of a transform of half
// the size; X[k] = E[k] + e^(-2πi k / size) O[k] separates them again.
void real_fft(real_fft_plan& p, const double* in, cplx* out) {
  const int half = p.size / 2;
  if (half == 0) {
    out[0] = in[0];
    return;
  }
  cplx* z = p.work.data();
  for (int m = 0; m < half; ++m) z[m] = cplx(in[2 * m], in[2 * m + 1]);
  complex_fft(p, z, false);
  for (int k = 0; k <= half; ++k) {
    const cplx zk = z[k % half];
    const cplx zc = std::conj(z[(half - k) % half]);
    const cplx even = (zk + zc) * 0.5;
    const cplx odd = (zk - zc) * cplx(0, -0.5);
    out[k] = even + p.twiddle[static_cast<std::size_t>(k)] * odd;
  }
}

// The reverse: Z[k] = (Y[k] + Y[k + size/2]) + i e^(2πi k / size) (Y[k] - Y[k + size/2]) transforms back
// into y[2m] + i y[2m + 1], where Y[k + size/2] is the conjugate of Y[size/2 - k].
void real_ifft(real_fft_plan& p, const cplx* in, double* out) {
  const int half = p.size / 2;
  if (half == 0) {
    out[0] = in[0].real();
    return;
  }
  const auto spectrum = [in, half](int k) { return k == 0 || k == half ? cplx(in[k].real(), 0) : in[k]; };
  cplx* z = p.work.data();
  for (int k = 0; k < half; ++k) {
    const cplx a = spectrum(k);
    const cplx b = std::conj(spectrum(half - k));
    z[k] = (a + b) + cplx(0, 1) * std::conj(p.twiddle[static_cast<std::size_t>(k)]) * (a - b);
  }
  complex_fft(p, z, true);
  for (int m = 0; m < half; ++m) {
    out[2 * m] = z[m].real();
    out[2 * m + 1] = z[m].imag();
  }
}

void fft_frame(fft_state& s, const float* window) {
  const int len = s.f.len, size = s.f.size, ring = 2 * len;
  std::fill(s.frame.begin(), s.frame.end(), 0.0);
  int j = s.start + len;
  if (j >= ring) j -= ring;
  int k = 0;
  for (int n = 0; n < len; ++n) {
    double v = s.ring[static_cast<std::size_t>(j)];
    if (window) v *= window[n];
    s.frame[static_cast<std::size_t>(k)] += v;
    if (++j == ring) j = 0;
    if (++k == size) k = 0;
  }
  real_fft(s.plan, s.frame.data(), s.spectrum.data());
}

void ifft_frame(ifft_state& s, const float* window) {
  const int len = s.f.len, size = s.f.size, ring = 2 * len;
  real_ifft(s.plan, s.spectrum.data(), s.frame.data());
  int j = s.pos;
  int k = 0;
  for (int n = 0; n < len; ++n) {
    const double y = s.frame[static_cast<std::size_t>(k)];
    s.ring[static_cast<std::size_t>(j)] += static_cast<float>(window ? window[n] * y : y / size);
    if (++j == ring) j = 0;
    if (++k == size) k = 0;
  }
}

}  // namespace kernel

using namespace kernel;

namespace {

// The texts of one of the two opcodes.
struct spectral_texts {
  const char* missing_table;
  const char* bad_len;
  const char* bad_shift;
  const char* too_long;
  const char* not_power;
  const char* short_window;
  const char* short_tables;
  const char* no_memory;
  int table_extra;   // the result tables need size + this entries
};

constexpr spectral_texts fft_texts{
    "Dynamic wavetable must be filled before it is used by fft().",
    "FFT length must be positive.",
    "FFT shift cannot be negative.",
    "Maximum FFT length is 8192.",
    "FFT size must be a power of two.",
    "FFT window must be at least as long as FFT length.",
    "Tables for FFT result must be at least as long as FFT size + 1.",
    "Couldn't allocate memory for fft.",
    1,
};

constexpr spectral_texts ifft_texts{
    "Dynamic wavetable must be filled before it is used by ifft().",
    "IFFT length must be positive.",
    "IFFT shift cannot be negative.",
    "Maximum IFFT length is 8192.",
    "IFFT size must be a power of two.",
    "IFFT window must be at least as long as FFT length.",
    "Tables for IFFT  must be at least as long as FFT size.",
    "Couldn't allocate memory for ifft.",
    0,
};

// The tables of one call: the spectrum's real and imaginary parts and the window (none: null).
struct spectral_tables {
  wavetable* re;
  wavetable* im;
  const wavetable* window;
};

// re and im are arguments `first` and `first` + 1; len, shift, size and the window follow.
spectral_tables tables_of(const arg_record* a, int count, int first, const spectral_texts& t) {
  spectral_tables out{arg_table(a, first), arg_table(a, first + 1), nullptr};
  if (!out.re || !out.im) runtime_error(t.missing_table);
  if (count >= first + 5) {
    out.window = arg_table(a, first + 5);
    if (!out.window) runtime_error(t.missing_table);
  }
  return out;
}

// The optional integer argument n, or 0 when absent.
int optional_int(const arg_record* a, int count, int n) { return count >= n ? floor_int(arg_value(a, n) + 0.5) : 0; }

frame_params framing(opcode_env& env, const arg_record* a, int count, int first, const spectral_texts& t) {
  frame_params f{optional_int(a, count, first + 2), optional_int(a, count, first + 3),
                 optional_int(a, count, first + 4)};
  if (f.len == 0) {
    f.len = 1;
    while (f.len < env.samples_per_kcycle) f.len <<= 1;
  }
  if (f.shift == 0) f.shift = f.len;
  if (f.size == 0) f.size = f.len;
  if (f.len < 1) runtime_error(t.bad_len);
  if (f.shift < 0) runtime_error(t.bad_shift);
  if (f.size >= max_fft_size + 1) runtime_error(t.too_long);
  if (f.size < 1 || (f.size & (f.size - 1)) != 0) runtime_error(t.not_power);
  return f;
}

// The checks of the tables against the framing, in the order of their messages.
void check_tables(const spectral_tables& tabs, const frame_params& f, const spectral_texts& t) {
  if (tabs.window && table_size(*tabs.window) < f.len) runtime_error(t.short_window);
  const int need = f.size + t.table_extra;
  if (table_size(*tabs.re) < need || table_size(*tabs.im) < need) runtime_error(t.short_tables);
}

// The call site's state, made and checked on its first call.
template <class State>
State& spectral_state(opcode_env& env, state_slot* slot, const arg_record* a, int count, int first,
                      const spectral_texts& t) {
  if (*slot) return static_cast<State&>(**slot);
  const spectral_tables tabs = tables_of(a, count, first, t);
  const frame_params f = framing(env, a, count, first, t);
  check_tables(tabs, f, t);
  State& s = state_for<State>(slot, other_alloc_failure);
  s.f = f;
  if (!try_line(s.ring, 2LL * f.len)) {
    slot->reset();
    runtime_error(t.no_memory);
  }
  if constexpr (std::is_same_v<State, ifft_state>) s.counter = f.shift - 1;   // the first call synthesises
  make_plan(s.plan, f.size);
  s.frame.assign(static_cast<std::size_t>(f.size), 0.0);
  s.spectrum.assign(static_cast<std::size_t>(f.size / 2 + 1), {});
  return s;
}

const float* window_data(const spectral_tables& t) { return t.window ? t.window->data.data() : nullptr; }

// fft (x, re, im, [len], [shift], [size], [win]), a special opcode: samples in the audio pass, a spectrum in
// the control pass after a frame is complete (result 1 then).
float op_fft(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  fft_state& s = spectral_state<fft_state>(env, slot, a, count, 2, fft_texts);
  if (pass == ASIG) {
    fft_take(s, arg_value(a, 1));
    return 0;
  }
  if (pass != KSIG || !s.ready) return 0;
  const spectral_tables tabs = tables_of(a, count, 2, fft_texts);
  check_tables(tabs, s.f, fft_texts);
  fft_frame(s, window_data(tabs));
  const int half = s.f.size / 2;
  float* re = tabs.re->data.data();
  float* im = tabs.im->data.data();
  for (int k = 0; k < half; ++k) {
    re[k] = static_cast<float>(s.spectrum[static_cast<std::size_t>(k)].real());
    im[k] = static_cast<float>(s.spectrum[static_cast<std::size_t>(k)].imag());
  }
  re[half] = static_cast<float>(s.spectrum[static_cast<std::size_t>(half)].real());
  s.ready = false;
  return 1;
}

// ifft (re, im, [len], [shift], [size], [win]): one output sample per call outside the control pass; every
// shift samples a frame of the tables' spectrum is overlapped into what follows.
float op_ifft(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  ifft_state& s = spectral_state<ifft_state>(env, slot, a, count, 1, ifft_texts);
  if (pass == KSIG) return 0;
  return ifft_step(s, [&] {
    const spectral_tables tabs = tables_of(a, count, 1, ifft_texts);
    check_tables(tabs, s.f, ifft_texts);
    const int half = s.f.size / 2;
    const float* re = tabs.re->data.data();
    const float* im = tabs.im->data.data();
    for (int k = 0; k <= half; ++k) s.spectrum[static_cast<std::size_t>(k)] = {re[k], im[k]};
    ifft_frame(s, window_data(tabs));
  });
}

}  // namespace

extern const opcode_binding spectral_opcodes[] = {
    {"fft", op_fft},
    {"ifft", op_ifft},
    {nullptr, nullptr},
};
