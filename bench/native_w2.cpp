// W2 in straight loops: 16 notes of a 20-partial sawtooth table read by oscil, each through a
// second-order Butterworth low-pass whose cutoff kline sweeps from 5000 Hz to 200 Hz, summed, 30 s at
// 44100 Hz written as 16-bit mono.
#include "native.h"

namespace {

using namespace native;

// The low-pass section as lopass runs it: designed by the bilinear transform in double, kept as float
// coefficients, redesigned only when the cutoff changes, and stepped in transposed form.
struct lopass {
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float s1 = 0, s2 = 0;
  float designed_for = -1;

  void design(float cut) {
    if (cut == designed_for) return;
    designed_for = cut;
    const double q = 1 / std::tan(std::numbers::pi * cut / srate);
    const double n = 1 / (1 + std::numbers::sqrt2 * q + q * q);
    b0 = static_cast<float>(n);
    b1 = static_cast<float>(2 * n);
    b2 = static_cast<float>(n);
    a1 = static_cast<float>(2 * (1 - q * q) * n);
    a2 = static_cast<float>((q * q - std::numbers::sqrt2 * q + 1) * n);
  }

  float step(float x) {
    const float y = b0 * x + s2;
    s2 = s1 - a1 * y + b1 * x;
    s1 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> partials;
  for (int k = 1; k <= 20; ++k) partials.push_back(1.0 / k);
  const std::vector<float> saw = harm(4096, partials);
  constexpr int notes = 16;
  std::vector<oscil> osc;
  std::vector<kline> sweep;
  std::vector<lopass> filter(notes);
  for (int i = 0; i < notes; ++i) {
    osc.emplace_back(note_freq(i));
    sweep.emplace_back(std::vector<float>{5000, 30, 200});
  }
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) {
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (int v = 0; v < notes; ++v) {
      filter[v].design(sweep[v].step());
      for (int s = 0; s < kcycle; ++s) block[s] += filter[v].step(osc[v].step(saw.data(), 4096)) * 0.03f;
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w2.wav", out) ? 0 : 1;
}
