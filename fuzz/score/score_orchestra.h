#pragma once
// The fixed orchestra the score fuzz target plays its inputs on (also replayed by the evaluator comparison).
// Instruments with labels' targets, controls, imported tables a score line can replace, and
// p-fields used as sizes, indexes and frequencies.
namespace fuzz {

inline const char* const score_orchestra = R"(global {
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

}  // namespace fuzz
