#pragma once
// The opcodes' per-sample steps in LLVM bitcode (native_steps.cpp, compiled at build time), for the native
// code to inline: which opcodes have one, the call of one from a generated loop, and the linking of the
// steps a module calls into it. A build without the bitcode has no steps; every call then goes through
// the opcode's own function.
#include <functional>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include "library/opcode_api.h"

struct native_step;

// The step of the opcode whose per-sample function is fn, for a call in module m; none when it has none,
// or when m's steps would take longer to compile than they are worth (a budget per module).
const native_step* native_step_of(opcode_fn fn, llvm::Module& m);

// Emits at b's insertion point one sample of a call through its step: the step itself once the call
// site's state (in `slot`, a state_slot*) is made and its table (a wavetable*, or null for an opcode
// without one) is there; otherwise `by_record`, the opcode's own call, which raises its errors and makes
// its state. args holds the arguments' values by position (null for a table). Returns the call's value.
llvm::Value* emit_native_step(llvm::IRBuilder<>& b, const native_step& step, llvm::Value* env, llvm::Value* slot,
                              llvm::Value* table, llvm::ArrayRef<llvm::Value*> args,
                              const std::function<llvm::Value*()>& by_record);

// Links into m the steps it calls, each made internal and always inlined; false when m calls none or
// the bitcode cannot be read (m then keeps calls the JIT cannot resolve, so the caller gives it up).
bool link_native_steps(llvm::Module& m);

// Gives the JIT the addresses of the library's out-of-line functions that the steps call.
llvm::Error define_native_step_symbols(llvm::orc::LLJIT& jit);

// The passes that inline the linked steps, to run before the rest; and after, the pass that drops what
// they left unused.
inline constexpr const char* native_steps_inline_passes = "always-inline,";
inline constexpr const char* native_steps_cleanup_passes = ",globaldce";
