// W2 in straight loops: 16 notes of a 20-partial sawtooth table read by oscil, summed, 30 s at 44100 Hz
// written as 16-bit mono. The low-pass swept from 5000 to 200 Hz joins when orvane has its filters.
#include "native.h"

int main(int argc, char** argv) {
  using namespace native;
  std::vector<double> partials;
  for (int k = 1; k <= 20; ++k) partials.push_back(1.0 / k);
  const std::vector<float> saw = harm(4096, partials);
  constexpr int notes = 16;
  std::vector<oscil> osc;
  for (int i = 0; i < notes; ++i) osc.emplace_back(note_freq(i));
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) {
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (int v = 0; v < notes; ++v)
      for (int s = 0; s < kcycle; ++s) block[s] += osc[v].step(saw.data(), 4096) * 0.03f;
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w2.wav", out) ? 0 : 1;
}
