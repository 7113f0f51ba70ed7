// fft and ifft: the transform against the direct sum, framing, windows and padding, the checks, and an
// analysis followed by a resynthesis giving the input back.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "dsp_testing.h"
#include "library/opcodes_spectral.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// X[k] = Σn frame[n] e^(-2πi k n / size), the frame taken whole (n up to its length).
std::complex<double> dft(const std::vector<double>& frame, int size, int k) {
  std::complex<double> sum;
  for (std::size_t n = 0; n < frame.size(); ++n) sum += frame[n] * std::polar(1.0, -two_pi * k * double(n) / size);
  return sum;
}

TEST(Transform, RealTransformsAreTheDirectSums) {
  for (int size : {1, 2, 4, 8, 64, 1024}) {
    std::vector<double> x(static_cast<std::size_t>(size));
    for (int n = 0; n < size; ++n) x[static_cast<std::size_t>(n)] = std::sin(0.7 * n) + 0.25 * std::cos(2.3 * n * n);
    kernel::real_fft_plan plan;
    kernel::make_plan(plan, size);
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(size / 2 + 1));
    kernel::real_fft(plan, x.data(), spectrum.data());
    for (int k = 0; k <= size / 2; ++k) {
      const auto want = dft(x, size, k);
      EXPECT_NEAR(spectrum[static_cast<std::size_t>(k)].real(), want.real(), 1e-9 * size) << size << " bin " << k;
      EXPECT_NEAR(spectrum[static_cast<std::size_t>(k)].imag(), want.imag(), 1e-9 * size) << size << " bin " << k;
    }
    // Back again: the inverse sum is size times the signal.
    std::vector<double> back(static_cast<std::size_t>(size));
    kernel::real_ifft(plan, spectrum.data(), back.data());
    for (int n = 0; n < size; ++n)
      EXPECT_NEAR(back[static_cast<std::size_t>(n)], size * x[static_cast<std::size_t>(n)], 1e-9 * size)
          << size << " sample " << n;
  }
}

// Runs fft over x one control period at a time (its control pass, then the period's samples) and gives
// the control-pass results.
std::vector<float> analyse(call_site& fft, opcode_env& ops, const std::vector<float>& x,
                           const std::vector<arg_record>& rest) {
  std::vector<arg_record> args{val(0)};
  args.insert(args.end(), rest.begin(), rest.end());
  std::vector<float> results;
  const std::size_t p = static_cast<std::size_t>(ops.samples_per_kcycle);
  for (std::size_t i = 0; i <= x.size(); i += p) {
    results.push_back(fft(ops, args, KSIG));
    for (std::size_t j = i; j < i + p && j < x.size(); ++j) {
      args[0] = val(x[j]);
      fft(ops, args, ASIG);
    }
  }
  return results;
}

TEST(Fft, ASineLandsInItsBin) {
  test_env env(6400, 100);   // P = 64: len and size 64
  const struct {
    int bin;
    double phase;   // 0: cosine, -π/2: sine
  } cases[] = {{5, 0}, {5, -std::numbers::pi / 2}, {1, 0}, {31, -std::numbers::pi / 2}};
  for (const auto& c : cases) {
    wavetable re = table_of(std::vector<float>(65, 9)), im = table_of(std::vector<float>(65, 9));
    std::vector<float> x(64);
    for (int n = 0; n < 64; ++n) x[static_cast<std::size_t>(n)] = float(std::cos(two_pi * c.bin * n / 64 + c.phase));
    call_site fft("fft");
    const auto results = analyse(fft, env.ops, x, {tab(&re), tab(&im)});
    ASSERT_EQ(results, (std::vector<float>{0, 1}));
    for (int k = 0; k < 32; ++k) {
      const auto want = k == c.bin ? std::polar(32.0, c.phase) : std::complex<double>{};
      EXPECT_NEAR(re.data[static_cast<std::size_t>(k)], want.real(), 1e-4) << "bin " << k;
      EXPECT_NEAR(im.data[static_cast<std::size_t>(k)], want.imag(), 1e-4) << "bin " << k;
    }
    EXPECT_NEAR(re.data[32], 0, 1e-4);
    EXPECT_EQ(im.data[32], 9);   // only the real part of the middle bin is written
  }
}

// Frames of len samples every shift samples, windowed, padded or wrapped to size: against the direct sum
// over the latest len samples of the input.
TEST(Fft, FramingWindowAndPadding) {
  const struct {
    int len, shift, size;
    bool window;
  } cases[] = {
      {32, 0, 64, false},    // zero padding
      {32, 16, 64, true},    // frames overlap; the window weighs the frame oldest sample first
      {64, 0, 32, false},    // a frame longer than the transform wraps around it
      {16, 32, 16, false},   // frames further apart than they are long
  };
  for (const auto& c : cases) {
    test_env env(3200, 100);   // P = 32
    const int shift = c.shift ? c.shift : c.len;
    wavetable re = table_of(std::vector<float>(std::size_t(c.size) + 1)), im = re;
    std::vector<float> w(static_cast<std::size_t>(c.len));
    for (int n = 0; n < c.len; ++n) w[static_cast<std::size_t>(n)] = 0.5f + float(n) / c.len;
    wavetable win = table_of(w);
    std::vector<arg_record> args{
        val(0), tab(&re), tab(&im), val(float(c.len)), val(float(c.shift)), val(float(c.size))};
    if (c.window) args.push_back(tab(&win));
    std::vector<float> x(256);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(0.3 * double(n)) + 0.1 * double(n % 7));
    call_site fft("fft");
    // A control pass after every `shift` samples takes the frame that just completed.
    for (std::size_t n = 0; n < x.size(); ++n) {
      args[0] = val(x[n]);
      EXPECT_EQ(fft(env.ops, args, ASIG), 0);
      if ((n + 1) % std::size_t(shift) != 0 || n + 1 < std::size_t(c.len)) continue;
      ASSERT_EQ(fft(env.ops, args, KSIG), 1) << "after sample " << n;
      EXPECT_EQ(fft(env.ops, args, KSIG), 0) << "a frame is given once";
      std::vector<double> frame;
      for (int k = 0; k < c.len; ++k)
        frame.push_back(x[n + 1 - std::size_t(c.len) + std::size_t(k)] * (c.window ? w[std::size_t(k)] : 1.0f));
      for (int k = 0; k <= c.size / 2; ++k) {
        const auto want = dft(frame, c.size, k);
        EXPECT_NEAR(re.data[std::size_t(k)], want.real(), 2e-4 * c.len) << "len " << c.len << " bin " << k;
        if (k < c.size / 2) {
          EXPECT_NEAR(im.data[std::size_t(k)], want.imag(), 2e-4 * c.len) << "len " << c.len << " bin " << k;
        }
      }
    }
  }
}

TEST(Fft, Checks) {
  test_env env(10000, 100);   // P = 100: len and size 128
  wavetable big = table_of(std::vector<float>(129)), small = table_of(std::vector<float>(128)), win = small;
  wavetable short_win = table_of(std::vector<float>(127));
  const struct {
    std::vector<arg_record> args;   // after x
    const char* message;            // null: accepted
  } cases[] = {
      {{tab(&big), tab(&big)}, nullptr},
      {{tab(nullptr), tab(&big)}, "Dynamic wavetable must be filled before it is used by fft()."},
      {{tab(&big), tab(&big), val(-3)}, "FFT length must be positive."},
      {{tab(&big), tab(&big), val(0), val(-1)}, "FFT shift cannot be negative."},
      {{tab(&big), tab(&big), val(0), val(0), val(16384)}, "Maximum FFT length is 8192."},
      {{tab(&big), tab(&big), val(0), val(0), val(100)}, "FFT size must be a power of two."},
      {{tab(&big), tab(&big), val(0), val(0), val(-4)}, "FFT size must be a power of two."},
      {{tab(&big), tab(&big), val(0), val(0), val(0), tab(&short_win)},
       "FFT window must be at least as long as FFT length."},
      {{tab(&big), tab(&big), val(0), val(0), val(0), tab(&win)}, nullptr},
      {{tab(&big), tab(&small)}, "Tables for FFT result must be at least as long as FFT size + 1."},
      {{tab(&big), tab(&big), val(64)}, nullptr},   // size follows len
  };
  for (const auto& c : cases) {
    call_site fft("fft");
    std::vector<arg_record> args{val(0)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(error_text([&] { fft(env.ops, args, ASIG); }),
              c.message ? runtime_error_line(c.message) : std::string("<returned>"))
        << (c.message ? c.message : "accepted");
  }
}

TEST(Ifft, Checks) {
  test_env env(10000, 100);
  wavetable full = table_of(std::vector<float>(128)), small = table_of(std::vector<float>(127));
  const struct {
    std::vector<arg_record> args;
    const char* message;
  } cases[] = {
      {{tab(&full), tab(&full)}, nullptr},
      {{tab(&full), tab(nullptr)}, "Dynamic wavetable must be filled before it is used by ifft()."},
      {{tab(&full), tab(&full), val(-1)}, "IFFT length must be positive."},
      {{tab(&full), tab(&full), val(0), val(-2)}, "IFFT shift cannot be negative."},
      {{tab(&full), tab(&full), val(0), val(0), val(8193)}, "Maximum IFFT length is 8192."},
      {{tab(&full), tab(&full), val(0), val(0), val(96)}, "IFFT size must be a power of two."},
      {{tab(&full), tab(&full), val(0), val(0), val(0), tab(&small)},
       "IFFT window must be at least as long as FFT length."},
      {{tab(&small), tab(&full)}, "Tables for IFFT  must be at least as long as FFT size."},
  };
  for (const auto& c : cases) {
    call_site ifft("ifft");
    EXPECT_EQ(error_text([&] { ifft(env.ops, c.args, ASIG); }),
              c.message ? runtime_error_line(c.message) : std::string("<returned>"))
        << (c.message ? c.message : "accepted");
  }
}

// One frame out of the tables, without a window: the inverse sum divided by size.
TEST(Ifft, SynthesisesTheTablesSpectrum) {
  test_env env(1600, 100);   // P = 16
  wavetable re = table_of(std::vector<float>(16)), im = re;
  re.data[0] = 16;                   // a constant 1
  re.data[3] = 8, im.data[3] = -8;   // cos + sin at bin 3, amplitude 1 each
  re.data[8] = 16;                   // the middle bin: (-1)^n
  call_site ifft("ifft");
  for (int n = 0; n < 16; ++n) {
    const double want = 1 + std::cos(two_pi * 3 * n / 16) + std::sin(two_pi * 3 * n / 16) + (n % 2 ? -1 : 1);
    EXPECT_NEAR(ifft(env.ops, {tab(&re), tab(&im)}, ASIG), want, 1e-5) << n;
    EXPECT_EQ(ifft(env.ops, {tab(&re), tab(&im)}, KSIG), 0) << "the control pass gives and moves nothing";
  }
  // The next frame goes into the other half of the ring when the output reaches it: the same again.
  EXPECT_NEAR(ifft(env.ops, {tab(&re), tab(&im)}, ASIG), 3, 1e-5);
}

// fft then ifft, one instrument's statement order: each period both control passes, then per sample the
// analysis and the synthesis. The output is the input, late by the frames in flight.
TEST(Spectral, AnalysisThenResynthesisGivesTheInputBack) {
  constexpr int p = 64;
  const struct {
    const char* what;
    int len;
    bool windows;   // √hann for analysis, √hann / size for synthesis: their products overlap-add to 1
    int latency;    // samples
  } cases[] = {
      {"frames of one period, no window", p, false, p},
      {"half-overlapping windowed frames", 2 * p, true, 2 * p},
  };
  for (const auto& c : cases) {
    test_env env(p * 100, 100);
    wavetable re = table_of(std::vector<float>(std::size_t(c.len) + 1)), im = re;
    std::vector<float> analysis(static_cast<std::size_t>(c.len)), synthesis(analysis.size());
    for (int n = 0; n < c.len; ++n) {
      const double s = std::sin(std::numbers::pi * n / c.len);
      analysis[std::size_t(n)] = float(s);
      synthesis[std::size_t(n)] = float(s / c.len);
    }
    wavetable wa = table_of(analysis), ws = table_of(synthesis);
    const float len = float(c.len), shift = p;
    std::vector<arg_record> fft_args{val(0), tab(&re), tab(&im), val(len), val(shift), val(len)};
    std::vector<arg_record> ifft_args{tab(&re), tab(&im), val(len), val(shift), val(len)};
    if (c.windows) {
      fft_args.push_back(tab(&wa));
      ifft_args.push_back(tab(&ws));
    }
    call_site fft("fft"), ifft("ifft");
    std::vector<float> x(10 * p), y;
    for (std::size_t n = 0; n < x.size(); ++n)
      x[n] = float(0.6 * std::sin(0.05 * double(n)) + 0.3 * std::cos(0.31 * double(n) + 1));
    for (std::size_t period = 0; period < x.size() / p; ++period) {
      fft(env.ops, fft_args, KSIG);
      ifft(env.ops, ifft_args, KSIG);
      for (std::size_t j = 0; j < p; ++j) {
        fft_args[0] = val(x[period * p + j]);
        fft(env.ops, fft_args, ASIG);
        y.push_back(ifft(env.ops, ifft_args, ASIG));
      }
    }
    for (std::size_t n = 0; n < y.size(); ++n) {
      const double want = n < std::size_t(c.latency) ? 0 : x[n - std::size_t(c.latency)];
      EXPECT_NEAR(y[n], want, 2e-5) << c.what << ", sample " << n;
    }
  }
}

}  // namespace
