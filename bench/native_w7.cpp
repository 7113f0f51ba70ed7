// W7 in straight loops: 16 notes of a 4096-entry sine under a kline envelope, panned across a 2-channel
// bus; per side a chorus (a 4096-entry line written every sample and read, between two entries, at a
// delay that a koscil sweeps by a kline depth) and four parallel combs into two allpasses in series; 30 s
// at 44100 Hz written as 16-bit stereo.
#include "native.h"

namespace {

using namespace native;

// The delay in samples of one side of the chorus this period, kept to 1/256 of a sample.
float chorus_delay(swept_oscil& lfo, const std::vector<float>& sine, float rate, float depth) {
  const float swing = lfo.step(sine.data(), 4096, rate) * depth * 256;
  return 1000 + static_cast<float>(std::trunc(static_cast<double>(swing))) / 256;
}

// One side of the effect: the chorus line, its sweep, and the reverberator.
struct side {
  std::vector<float> chorus = std::vector<float>(4096, 0.0f);
  swept_oscil lfo{krate};
  float rate;
  comb c1, c2, c3, c4;
  allpass ap1, ap2;
  side(float lfo_rate, const float (&combs)[4], const float (&allpasses)[2])
      : rate(lfo_rate), c1(combs[0], 0.77f), c2(combs[1], 0.74f), c3(combs[2], 0.72f), c4(combs[3], 0.7f),
        ap1(allpasses[0], 0.7f), ap2(allpasses[1], 0.7f) {}
  // One sample in at write position w, read at delay d.
  float step(float in, float w, float d) {
    chorus[static_cast<std::size_t>(w)] = in;
    const float pos = w >= d ? w - d : w - d + 4096;
    const float x = in + read_linear(chorus.data(), 4096, pos) * 0.7f;
    const float wet = c1.step(x) + c2.step(x) + c3.step(x) + c4.step(x);
    return x * 0.5f + ap2.step(ap1.step(wet * 0.25f)) * 0.3f;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<float> sine = harm(4096, {1});
  constexpr int notes = 16;
  std::vector<oscil> osc;
  std::vector<kline> env;
  std::vector<float> pan;
  for (int i = 0; i < notes; ++i) {
    osc.emplace_back(pfield(note_freq(i)));
    env.emplace_back(std::vector<float>{0, 0.1f, 1, 29.9f, 0});
    pan.push_back(pfield(i / 15.0));
  }
  kline depth({20, 30, 300});
  side left(0.31f, {0.0297f, 0.0371f, 0.0411f, 0.0437f}, {0.005f, 0.0017f});
  side right(0.37f, {0.0301f, 0.0367f, 0.0417f, 0.0431f}, {0.0053f, 0.0019f});
  float w = 0;
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle * 2, 0.0f);
  float bus[2][kcycle];
  for (int p = 0; p < periods; ++p) {
    const float d = depth.step();
    for (auto& channel : bus)
      for (float& b : channel) b = 0;
    for (int v = 0; v < notes; ++v) {
      const float e = env[v].step();
      for (int s = 0; s < kcycle; ++s) {
        const float x = osc[v].step(sine.data(), 4096) * e * 0.05f;
        bus[0][s] += x * (1 - pan[v]);
        bus[1][s] += x * pan[v];
      }
    }
    const float dl = chorus_delay(left.lfo, sine, left.rate, d);
    const float dr = chorus_delay(right.lfo, sine, right.rate, d);
    float* frames = out.data() + static_cast<std::size_t>(p) * kcycle * 2;
    for (int s = 0; s < kcycle; ++s) {
      frames[2 * s] = left.step(bus[0][s], w, dl);
      frames[2 * s + 1] = right.step(bus[1][s], w, dr);
      w = w < 4095 ? w + 1 : 0;
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w7.wav", out, 2) ? 0 : 1;
}
