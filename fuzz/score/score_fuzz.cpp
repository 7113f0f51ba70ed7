// A SASL score read into the event list and played on a fixed orchestra for a few control periods,
// so that every kind of score line is also dispatched: instrument notes with odd durations and
// p-fields, labelled and global controls, table events with any generator and arguments, tempo, end.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "render_harness.h"

namespace {

// Instruments with labels' targets, controls, imported tables a score line can replace, and
// p-fields used as sizes, indexes and frequencies.
const char* const orchestra_text = R"(global {
  srate 1000;
  krate 100;
  outchannels 2;
  ksig level;
  table wave(harm, 64, 1, 0.5, 0.25);
  table other(empty, 8);
}
instr tone(pitch, amp) {
  imports ksig level;
  imports table wave;
  ksig vol;
  asig a;
  a = oscil(wave, pitch) * amp * (level + vol);
  output(a, tableread(wave, amp * 8));
}
instr reader(index, step) {
  imports table other;
  ksig k;
  k = tableread(other, index) + ftlen(other) + ftsr(other);
  tablewrite(other, index + step, k);
  output(k, ftloopend(other) + ftbasecps(other));
}
instr loop(cps) {
  imports table wave;
  imports table other;
  asig a;
  a = loscil(other, cps, 100) + koscil(wave, cps) + doscil(other);
  output(a);
}
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  static const fuzz::scratch_file orc("score.saol", orchestra_text);
  static const fuzz::scratch_file sco("score.sasl");
  sco.write(data, size);
  fuzz::render(orc.path(), &sco.path(), nullptr);
  return 0;
}
