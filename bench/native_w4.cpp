// W4 in straight loops: 48 notes of a 4096-entry sine read by oscil at a frequency that cpsmidi computes
// every period from the note's key, a kline pitch bend and a koscil vibrato; the amplitude is a kline
// envelope times a koscil tremolo that an if/else on the bend's sign scales; summed, 30 s at 44100 Hz
// written as 16-bit mono.
#include "native.h"

namespace {

using namespace native;

// cpsmidi at the default tuning of 440 Hz.
float cpsmidi(float m) { return static_cast<float>(440.0 * std::pow(1.0594631, static_cast<double>(m) - 69)); }

struct note {
  float key;
  kline amp{{0, 0.1f, 1, 29.9f, 0}};
  kline bend{{-1, 15, 1, 15, 0}};
  swept_oscil vibrato{krate}, tremolo{krate};
  swept_oscil tone;
  explicit note(float k) : key(k) {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<float> sine = harm(4096, {1});
  std::vector<note> notes;
  for (int i = 0; i < 48; ++i) notes.emplace_back(pfield(40 + i * 0.5));
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) {
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (note& v : notes) {
      const float amp = v.amp.step();
      const float bend = v.bend.step();
      const float freq = cpsmidi(v.key + bend + v.vibrato.step(sine.data(), 4096, 5) * 0.2f);
      float trem = 1 + v.tremolo.step(sine.data(), 4096, 3) * 0.3f;
      if (bend < 0) trem = trem * 0.8f;
      else trem = trem * (1 - bend * 0.2f);
      for (int s = 0; s < kcycle; ++s) block[s] += v.tone.step(sine.data(), 4096, freq) * amp * trem * 0.01f;
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w4.wav", out) ? 0 : 1;
}
