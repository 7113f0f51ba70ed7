// W1 in straight loops: 64 notes, each a 4096-entry sine read by oscil times a kline attack/decay
// envelope, summed, 30 s at 44100 Hz written as 16-bit mono.
//
//   native_w1 [out.wav [voices]]
//
// With another number of voices than 64, they spread W1's range of pitches, as bench/run's scores do.
#include <cstdlib>

#include "native.h"

int main(int argc, char** argv) {
  using namespace native;
  const int voices = argc > 2 ? std::atoi(argv[2]) : 64;
  if (voices < 1) return 2;
  enveloped_sines notes(voices, 64.0 / voices);
  std::vector<float> out(static_cast<std::size_t>(periods) * kcycle, 0.0f);
  for (int p = 0; p < periods; ++p) notes.add_period(out.data() + static_cast<std::size_t>(p) * kcycle, 0.014f);
  return write_wav(argc > 1 ? argv[1] : "/tmp/native_w1.wav", out) ? 0 : 1;
}
