// What the native benchmark programs share: the rates, the tables, the oscillator and envelope steps,
// and the 16-bit WAV writer. Each step does the arithmetic orvane's opcodes do (float phase, linear
// interpolation in double, envelope time summed in double), in straight loops with nothing in between:
// the speed an ideal compiler of the same orchestra would reach.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace native {

constexpr int srate = 44100;
constexpr int krate = 441;
constexpr int kcycle = srate / krate;
constexpr int seconds = 30;
constexpr int periods = seconds * krate;

// A harm table: entry i = sum over partials j of a_j sin(2 pi j i / n).
inline std::vector<float> harm(int n, const std::vector<double>& amps) {
  std::vector<float> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (std::size_t j = 0; j < amps.size(); ++j)
      v += amps[j] * std::sin(2 * std::numbers::pi * static_cast<double>(j + 1) * i / n);
    t[static_cast<std::size_t>(i)] = static_cast<float>(v);
  }
  return t;
}

// oscil over a table of n entries, linear interpolation, no loop limit.
struct oscil {
  float phase = 0;
  float incr;
  explicit oscil(double freq) : incr(static_cast<float>(freq / srate)) {}
  float step(const float* t, int n) {
    const double x = static_cast<double>(n) * phase;
    const int j = static_cast<int>(x);
    const double f = x - j;
    const float y = static_cast<float>((1 - f) * t[j] + f * t[j + 1 == n ? 0 : j + 1]);
    float p = phase + incr;
    if (p >= 1) p -= std::trunc(p);
    phase = p;
    return y;
  }
};

// A table read at any position x >= 0 (linear, entries taken cyclically past the end), as tableread and
// the oscillators read.
inline float read_linear(const float* t, int n, double x) {
  const double j = x < n ? std::trunc(x) : std::floor(x);
  const double f = x - j;
  const int a = j < n ? static_cast<int>(j) : static_cast<int>(std::fmod(j, n));
  if (f == 0) return t[a];
  return static_cast<float>((1 - f) * t[a] + f * t[a + 1 == n ? 0 : a + 1]);
}

// A phase in cycles moved by incr and brought back into [0, 1) from either side.
inline void wrap_phase(float& phase, float incr) {
  float p = phase + incr;
  if (p >= 1) p = p < 2 ? p - 1 : p - std::trunc(p);
  else if (p < 0) p = p - std::trunc(p) + 1;
  phase = p;
}

// oscil (rate srate) or koscil (rate krate) whose frequency may change at every step: the increment is
// freq / rate in double, kept as a float.
struct swept_oscil {
  float phase = 0, freq = 0, incr = 0;
  int rate;
  explicit swept_oscil(int steps_per_second = srate) : rate(steps_per_second) {}
  float step(const float* t, int n, float f) {
    if (f != freq) {
      freq = f;
      incr = static_cast<float>(static_cast<double>(f) / rate);
    }
    const float y = read_linear(t, n, static_cast<double>(n) * phase);
    wrap_phase(phase, incr);
    return y;
  }
};

// A value as a score gives it: printed with six decimals and read back into a float.
inline float pfield(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return static_cast<float>(std::strtod(text, nullptr));
}

// kline(x1, d1, x2, d2, x3, …) advanced once per control period; 0 once over.
struct kline {
  std::vector<float> args;
  float start, end, dur;
  double elapsed = 0;
  std::size_t next = 3;
  bool finished = false;
  explicit kline(std::vector<float> a) : args(std::move(a)), start(args[0]), end(args[2]), dur(args[1]) {}
  float step() {
    if (finished) return 0;
    while (static_cast<float>(elapsed) >= dur) {
      if (next >= args.size()) {
        finished = true;
        return 0;
      }
      start = end;
      dur = args[next];
      end = args[next + 1];
      next += 2;
      elapsed = 0;
    }
    elapsed += 1.0 / krate;
    return static_cast<float>(start + (static_cast<double>(end) - start) * elapsed / dur);
  }
};

// A line of t seconds rounded to whole samples, the product taken in float as comb and allpass take it.
struct line {
  std::vector<float> v;
  std::size_t pos = 0;
  explicit line(float seconds)
      : v(static_cast<std::size_t>(std::floor(static_cast<double>(seconds * static_cast<float>(srate)) + 0.5))) {}
  void put(float x) {
    v[pos] = x;
    if (++pos == v.size()) pos = 0;
  }
};

// y = x(t - n) + g y(t - n).
struct comb : line {
  float g;
  comb(float seconds, float gain) : line(seconds), g(gain) {}
  float step(float x) {
    const float y = v[pos];
    put(y * g + x);
    return y;
  }
};

// y = line - g x, the line carrying x + g y back by n samples.
struct allpass : line {
  float g;
  allpass(float seconds, float gain) : line(seconds), g(gain) {}
  float step(float x) {
    const float y = v[pos] - g * x;
    put(x + g * y);
    return y;
  }
};

// Writes 16-bit samples, clipped, as a WAV file: mono, or with channels = 2 interleaved stereo frames. The
// scaling is a double product rounded to the nearest, half to even, as orvane's writer rounds: a float
// product rounds now and then a sample the other way.
inline bool write_wav(const char* path, const std::vector<float>& samples, int channels = 1) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const auto put32 = [f](std::uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>(v >> (8 * i) & 0xff), f); };
  const auto put16 = [f](std::uint16_t v) { std::fputc(v & 0xff, f); std::fputc(v >> 8, f); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::fputs("RIFF", f);
  put32(36 + bytes);
  std::fputs("WAVEfmt ", f);
  put32(16);
  put16(1);
  put16(static_cast<std::uint16_t>(channels));
  put32(srate);
  put32(static_cast<std::uint32_t>(srate * 2 * channels));
  put16(static_cast<std::uint16_t>(2 * channels));
  put16(16);
  std::fputs("data", f);
  put32(bytes);
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float v = samples[i] < -1 ? -1 : samples[i] > 1 ? 1 : samples[i];
    pcm[i] = static_cast<std::int16_t>(std::lrint(static_cast<double>(v) * 32767));
  }
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  return std::fclose(f) == 0;
}

// The frequencies of the notes of a workload, as its score lists them: quarter tones from 110 Hz up,
// the note number i fractional when W1's range of pitches is spread over more or fewer voices.
inline double note_freq(double i) { return 110 * std::pow(2.0, i / 24.0); }

// The notes of W1 (and of W3): a 4096-entry sine read by oscil under kline(0, 0.1, 1, 29.9, 0). Note i
// plays note_freq(i * step).
struct enveloped_sines {
  std::vector<float> sine = harm(4096, {1});
  std::vector<oscil> osc;
  std::vector<kline> env;
  explicit enveloped_sines(int notes, double step = 1) {
    for (int i = 0; i < notes; ++i) {
      osc.emplace_back(note_freq(i * step));
      env.emplace_back(std::vector<float>{0, 0.1f, 1, 29.9f, 0});
    }
  }
  // Adds one control period of every note, times gain, to block.
  void add_period(float* block, float gain) {
    for (std::size_t v = 0; v < osc.size(); ++v) {
      const float e = env[v].step();
      for (int s = 0; s < kcycle; ++s) block[s] += osc[v].step(sine.data(), 4096) * e * gain;
    }
  }
};

}  // namespace native
