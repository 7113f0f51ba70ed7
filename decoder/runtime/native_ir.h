#pragma once
// What both native code generators (the audio pass's and the control passes') emit the same way
// (runtime_native only: it needs LLVM's headers).
#include <llvm/IR/IRBuilder.h>

#include "frontend/operators.h"

// The operator op over a, b and c (those its arity takes) at b's insertion point, in the float
// operations ops::apply makes: no fast-math flag, nothing contracted. A division tests its divisor and
// raises the run's "Divide by zero." from a branch of its own.
llvm::Value* native_operator(llvm::IRBuilder<>& ir, operator_id op, llvm::Value* a, llvm::Value* b, llvm::Value* c);
