// W3 in straight loops: 8 notes of W1 summed on a bus that an effect instrument reads and passes to the
// output, 30 s at 44100 Hz written as 16-bit mono. The comb and allpass of the effect join when orvane
// has them; until then the effect is a plain send.
#include "native.h"

int main(int argc, char** argv) {
  using namespace native;
  enveloped_sines notes(8);
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  float bus[kcycle];
  for (int p = 0; p < periods; ++p) {
    for (float& b : bus) b = 0;
    notes.add_period(bus, 0.1f);
    float* block = out.data() + static_cast<std::size_t>(p) * kcycle;
    for (int s = 0; s < kcycle; ++s) block[s] += bus[s];
  }
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w3.wav", out) ? 0 : 1;
}
