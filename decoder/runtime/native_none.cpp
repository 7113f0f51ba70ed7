// The run-time without the native evaluator: what links it gets these unless it links runtime_native,
// whose definitions then stand in their place (the linker takes no archive member for a symbol an object
// file already defines).
#include "runtime/native_control.h"
#include "runtime/native_eval.h"

bool native_available() { return false; }
const native_pass* native_pass_of(sa_decoder&, const instr_plan&) { return nullptr; }
void run_native_pass(context&, const block_pass_plan&, const native_pass&) {}
void release_native_jit(native_jit*) {}
const native_control* native_control_of(sa_decoder&, const instr_plan&, int) { return nullptr; }
bool run_native_control(context&, const native_control&, int) { return false; }
