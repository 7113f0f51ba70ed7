#pragma once
// oscil's common case a run of samples at a time, in two passes over the output buffer: the phases of the
// run, then the linear reads of the table at them. Each pass gives the bits of the per-sample chain
// (phase = phase + incr in float, less 1 once it reaches 1; the read between the two entries around
// n × phase in double), but neither is one chain any more: at a steady increment the phases inside one
// binade are worked out from its first one, and the reads are independent of each other, several to a
// vector register on the machines that have the registers.

namespace kernel {

// The phase before each of `frames` steps of 0 <= incr < 1 from 0 <= phase < 1, into ph; phase and
// cycles (the wraps) are left as the last step leaves them.
void oscil_phases(float& phase, long long& cycles, float incr, float* ph, int frames);
// The same with an increment per step, each 0 <= incr[i] < 1.
void oscil_phases(float& phase, long long& cycles, const float* incr, float* ph, int frames);

// Replaces each phase io[i] (0 <= io[i] < 1) by the linear read of the table (n >= 1 entries) there: the
// entry at j = int(n × phase) and the next one (the first after the last), weighted by the fraction.
// The form is the fastest this machine runs, chosen at the first call.
void oscil_reads(const float* tab, int n, float* io, int frames);

using oscil_reads_fn = void (*)(const float* tab, int n, float* io, int frames);

// Each form of the reads this machine can run, the plain one first: for tests to hold them to each other.
struct oscil_reads_form {
  const char* name;
  oscil_reads_fn reads;
};
int oscil_reads_forms(oscil_reads_form* forms, int capacity);

}  // namespace kernel
