#pragma once
// The native evaluator of the audio pass: the block plan of an instrument (runtime/block_eval.h) made
// into machine code through LLVM's JIT when the instrument's first instance plays. Each program unit
// becomes loops over the period's chunks, over the same buffers and in the same order as the block
// evaluator runs them; each per-sample unit whose statements all have a lowered form becomes one loop
// over the period with its cells in registers; a recurrence becomes one loop over the chunk with the
// variable's last sample in a register; a cycle through tables tests its guards each period and takes
// its programs or its per-sample loop; the units the code cannot express run as the block evaluator
// runs them. The arithmetic is that of ops::apply, without reassociation or contraction, and
// the opcodes are called through the same per-sample functions and period kernels, so the sound and
// the messages are the block evaluator's, sample for sample.
#include <memory>

struct context;
struct sa_decoder;
struct instr_plan;
struct block_pass_plan;

// The compiled audio pass of one instrument.
struct native_pass;

// Whether this build has the native evaluator (ORVANE_EVAL=native).
bool native_available();

// The instrument's compiled audio pass, compiled on the first call and kept in the plan; none when
// the pass has no block plan, when the code would gain less on the block evaluator than it costs (no
// per-sample unit it can compile, and recurrence chains short against the code; sa_decoder::
// native_every_plan compiles those too) or when the JIT fails: the
// pass then runs as the block evaluator runs it.
const native_pass* native_pass_of(sa_decoder& sa, const instr_plan& plan);

// One audio pass of one instance, as run_block_pass runs it.
void run_native_pass(context& c, const block_pass_plan& p, const native_pass& np);

// What a run's compiled passes live in; kept by the decoder and released with it.
struct native_jit;
void release_native_jit(native_jit* j);
struct native_jit_deleter {
  void operator()(native_jit* j) const { release_native_jit(j); }
};
