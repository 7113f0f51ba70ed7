#pragma once
// The native code of the control-rate and initialisation passes: an instrument's statements of each of
// those passes (with the opcode bodies expanded into them) made into one function per pass through the
// run's JIT (runtime/native_eval.h) when its first instance starts. The lowered statements become
// straight-line code over the instance's cells, the guards of if, else and while branches, the jumps of
// the expanded code branches to where the walk would go on; every statement the code does not express
// is handed to the tree walk, one statement at a time, so that every instrument compiles and the sound
// and the messages stay those of the other evaluators.
#include <memory>

struct context;
struct sa_decoder;
struct instr_plan;

// The compiled control-rate and initialisation passes of one instrument.
struct native_control;

// The instrument's compiled passes, for a pass (IVAR or KSIG) about to run: none until the walk has run
// as many steps of the instrument's passes as it takes to pay for compiling them (at once with
// sa_decoder::native_every_plan), then compiled once and kept in the plan; none when the JIT fails or
// neither pass has anything worth compiling.
const native_control* native_control_of(sa_decoder& sa, const instr_plan& plan, int pass);

// One pass (IVAR or KSIG) of the instance of `c`, as eval_block runs the instrument's code; false when
// the pass was not compiled and is still to be walked.
bool run_native_control(context& c, const native_control& nc, int pass);
