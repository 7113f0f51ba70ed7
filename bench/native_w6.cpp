// W6 in straight loops: 32 notes, each the sum of two oscils on a 20-partial sawtooth table (the second
// 0.3% higher), each through its own one-pole low-pass y = y + g (x - y); each note writes that sum into
// a 1024-entry line every sample and mixes in the line read 511.75 samples back, between two entries;
// under a kline envelope, summed, 30 s at 44100 Hz written as 16-bit mono.
#include "native.h"

namespace {

using namespace native;

// One call of the user opcode: an oscil and its one-pole low-pass.
struct smooth_saw {
  swept_oscil osc;
  float y = 0;
  float step(const float* t, float freq, float g) {
    y = y + g * (osc.step(t, 4096, freq) - y);
    return y;
  }
};

struct note {
  float freq;
  kline env{{0, 0.1f, 1, 29.9f, 0}};
  smooth_saw low, high;
  std::vector<float> line = std::vector<float>(1024, 0.0f);
  float w = 0;   // the write position, an entry index
  explicit note(float f) : freq(f) {}
};

}  // namespace

int main(int argc, char** argv) {
  // The partials as the orchestra writes them, each read as a float.
  const std::vector<double> partials{1, 0.5f, 0.33333333f, 0.25f, 0.2f, 0.16666667f, 0.14285714f, 0.125f,
                                     0.11111111f, 0.1f, 0.09090909f, 0.08333333f, 0.07692308f, 0.07142857f,
                                     0.06666667f, 0.0625f, 0.05882353f, 0.05555556f, 0.05263158f, 0.05f};
  const std::vector<float> saw = harm(4096, partials);
  std::vector<note> notes;
  for (int i = 0; i < 32; ++i) notes.emplace_back(pfield(note_freq(i)));
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) {
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (note& v : notes) {
      const float env = v.env.step();
      const float high_freq = v.freq * 1.003f;
      for (int s = 0; s < kcycle; ++s) {
        const float x = v.low.step(saw.data(), v.freq, 0.2f) + v.high.step(saw.data(), high_freq, 0.1f);
        v.line[static_cast<std::size_t>(v.w)] = x;
        const float r = v.w >= 511.75f ? v.w - 511.75f : v.w + 512.25f;
        block[s] += (x + read_linear(v.line.data(), 1024, r) * 0.5f) * env * 0.015f;
        v.w = v.w < 1023 ? v.w + 1 : 0;
      }
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w6.wav", out) ? 0 : 1;
}
