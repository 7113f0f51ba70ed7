// W5 in straight loops: 24 notes of 4-operator FM on a 4096-entry sine: the top oscil's frequency takes
// its own previous sample, the top modulates the third, and the third with a fixed second modulates the
// carrier; kline envelopes for the amplitude and the index; summed, 30 s at 44100 Hz written as 16-bit
// mono.
#include "native.h"

namespace {

using namespace native;

struct note {
  float freq;
  kline env{{0, 0.05f, 1, 29.95f, 0}};
  kline index{{2, 30, 0.5f}};
  swept_oscil top, mid, side, carrier;
  float top_out = 0;   // the top operator's previous sample
  explicit note(float f) : freq(f) {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<float> sine = harm(4096, {1});
  const float* t = sine.data();
  std::vector<note> notes;
  for (int i = 0; i < 24; ++i) notes.emplace_back(pfield(note_freq(i)));
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) {
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (note& v : notes) {
      const float env = v.env.step();
      const float index = v.index.step() * v.freq;
      for (int s = 0; s < kcycle; ++s) {
        v.top_out = v.top.step(t, 4096, v.freq * 3 + v.top_out * v.freq * 0.7f);
        const float mid = v.mid.step(t, 4096, v.freq * 2 + v.top_out * index);
        const float side = v.side.step(t, 4096, v.freq * 1.5f);
        block[s] += v.carrier.step(t, 4096, v.freq + (mid + side) * index) * env * 0.02f;
      }
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w5.wav", out) ? 0 : 1;
}
