#pragma once
// oscil's common case a run of samples at a time. Each form gives the bits of the per-sample chain (phase =
// phase + incr in float, less 1 once it reaches 1; the read between the two entries around n × phase in
// double), but none is one chain of dependent steps any more: the reads are independent of each other and
// go several to a vector register on the machines that have the registers, beside the steps; and at a
// small steady increment the phases inside one binade are worked out from its first one.

namespace kernel {

// The phase before each of `frames` steps of 0 <= incr < 1 from 0 <= phase < 1, into ph; phase and
// cycles (the wraps) are left as the last step leaves them.
void oscil_phases(float& phase, long long& cycles, float incr, float* ph, int frames);
// The same with an increment per step, each 0 <= incr[i] < 1.
void oscil_phases(float& phase, long long& cycles, const float* incr, float* ph, int frames);

// incr[i] = freq[i] / rate, the division in double rounded to float as oscil's own step makes it, for
// `frames` frequencies; whether every one is in [0, 1). Several divisions to a vector register on the
// machines that have them.
bool oscil_increments(const float* freq, int rate, float* incr, int frames);

// Replaces each phase io[i] (0 <= io[i] < 1) by the linear read of the table (n >= 1 entries) there: the
// entry at j = int(n × phase) and the next one (the first after the last), weighted by the fraction.
// The form is the fastest this machine runs, chosen at the first call.
void oscil_reads(const float* tab, int n, float* io, int frames);

// The linear reads of the table (n >= 1 entries, n <= 2^24) at entry positions 0 <= x[i] < n, into
// out: the entry at j = int(x) and the next one (the first after the last), weighted by the fraction;
// a position on an entry takes the entry. tableread's read inside the table, in the fastest form.
void table_reads(const float* tab, int n, const float* x, float* out, int frames);

// The reads at the phases before each of `frames` steps of 0 <= incr < 1 from 0 <= phase < 1, into out;
// phase and cycles are left as the last step leaves them.
void oscil_steady(float& phase, long long& cycles, float incr, const float* tab, int n, float* out, int frames);

// Voices side by side: `lanes` steady runs on one table, lane k from phase[k] at incr[k] (each in [0, 1))
// into out[k], its phase and cycles left as the last step leaves them. Every lane gets the bits that
// oscil_steady gives it alone; the steps of up to 16 lanes go in one vector register, one addition, one
// comparison and a masked subtraction a sample for all of them.
void oscil_lanes(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
                 int lanes, int frames);

// One way of running the reads and the steady steps, for the vector registers of one kind of machine.
using oscil_reads_fn = void (*)(const float* tab, int n, float* io, int frames);
using oscil_steady_fn = void (*)(const float* tab, int n, float& phase, long long& cycles, float incr, float* out,
                                 int frames);
using oscil_lanes_fn = void (*)(float* phase, long long* cycles, const float* incr, const float* tab, int n,
                                float* const* out, int lanes, int frames);
struct oscil_form {
  const char* name;
  oscil_reads_fn reads;
  oscil_steady_fn steady;   // the plain chain's steps, read as they are taken
  oscil_lanes_fn lanes;     // voices side by side
  void (*reads_at)(const float* tab, int n, const float* x, float* out, int frames);   // table_reads
  bool (*increments)(const float* freq, int rate, float* incr, int frames);            // oscil_increments
};

// Each form this machine can run, the plain one first, into forms (up to capacity); gives their number.
// For tests, to hold them to each other, with the steady run in a given form.
int oscil_forms(oscil_form* forms, int capacity);
void oscil_steady(const oscil_form& form, float& phase, long long& cycles, float incr, const float* tab, int n,
                  float* out, int frames);

}  // namespace kernel
