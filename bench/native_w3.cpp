// W3 in straight loops: 8 notes of W1 summed on a bus that an effect instrument reads, passes through
// four parallel combs and two allpasses in series, and mixes with the dry bus, 30 s at 44100 Hz written
// as 16-bit mono.
#include "native.h"

int main(int argc, char** argv) {
  using namespace native;
  enveloped_sines notes(8);
  comb c1(0.0297f, 0.77f), c2(0.0371f, 0.74f), c3(0.0411f, 0.72f), c4(0.0437f, 0.7f);
  allpass ap1(0.005f, 0.7f), ap2(0.0017f, 0.7f);
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  float bus[kcycle];
  for (int p = 0; p < periods; ++p) {
    for (float& b : bus) b = 0;
    notes.add_period(bus, 0.1f);
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (int s = 0; s < kcycle; ++s) {
      const float dry = bus[s];
      const float wet = c1.step(dry) + c2.step(dry) + c3.step(dry) + c4.step(dry);
      block[s] += dry * 0.6f + ap2.step(ap1.step(wet * 0.25f)) * 0.4f;
    }
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w3.wav", out) ? 0 : 1;
}
