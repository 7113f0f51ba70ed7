#pragma once
// What the native evaluators share of the run's JIT (runtime_native only: it needs LLVM's headers).
namespace llvm {
class TargetMachine;
namespace orc {
class LLJIT;
}
}  // namespace llvm

struct sa_decoder;
struct native_jit;

// The run's JIT, made on the first compile; none when this machine has no target for it.
native_jit* jit_of(sa_decoder& sa);
llvm::orc::LLJIT& native_lljit(native_jit& j);
// What the optimiser tunes the code for.
llvm::TargetMachine& native_machine(native_jit& j);
