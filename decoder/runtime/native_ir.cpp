// Built only with LLVM, into runtime_native.
#include "runtime/native_ir.h"

#include <cstdint>

#include <llvm/IR/MDBuilder.h>

#include "runtime/ops.h"
#include "util/errors.h"

namespace {

// Generated code calls this when a divisor is zero. Dividing 0 by 0 through ops::apply raises the
// error from the shared arithmetic; internal_error keeps the function from returning, since the
// calling block ends in unreachable.
[[noreturn]] void native_divide_by_zero() {
  ops::apply<operator_id::div>(0.0f, 0.0f);
  internal_error("a divide by zero went on");
}

}  // namespace

// A division splits the current block and leaves the builder in the new one, so a caller building
// a phi must ask for the insert block afterwards.
llvm::Value* native_operator(llvm::IRBuilder<>& ir, operator_id op, llvm::Value* a, llvm::Value* b, llvm::Value* c) {
  llvm::LLVMContext& cx = ir.getContext();
  llvm::Type* f32 = llvm::Type::getFloatTy(cx);
  llvm::Constant* zero = llvm::ConstantFP::get(f32, 0.0);
  auto truth = [&](llvm::Value* t) { return ir.CreateSelect(t, llvm::ConstantFP::get(f32, 1.0), zero); };
  // The unordered compare counts NaN as true; -0.0 equals zero and is false.
  auto nonzero = [&](llvm::Value* x) { return ir.CreateFCmpUNE(x, zero); };
  switch (op) {
    case operator_id::add: return ir.CreateFAdd(a, b);
    case operator_id::sub: return ir.CreateFSub(a, b);
    case operator_id::mul: return ir.CreateFMul(a, b);
    case operator_id::div: {
      llvm::Function* fn = ir.GetInsertBlock()->getParent();
      auto* fail = llvm::BasicBlock::Create(cx, "divide_by_zero", fn);
      auto* go = llvm::BasicBlock::Create(cx, "divide", fn);
      // -0.0 also takes the failing branch, while a NaN divisor goes on to the division.
      ir.CreateCondBr(ir.CreateFCmpOEQ(b, zero), fail, go, llvm::MDBuilder(cx).createBranchWeights(1, 1 << 20));
      ir.SetInsertPoint(fail);
      auto* ft = llvm::FunctionType::get(llvm::Type::getVoidTy(cx), false);
      // The address is baked in as a constant, so the code is valid only in this process.
      auto* callee = llvm::ConstantExpr::getIntToPtr(
          llvm::ConstantInt::get(llvm::Type::getInt64Ty(cx), reinterpret_cast<std::uintptr_t>(&native_divide_by_zero)),
          llvm::PointerType::getUnqual(ft));
      ir.CreateCall(ft, callee);
      ir.CreateUnreachable();
      ir.SetInsertPoint(go);
      return ir.CreateFDiv(a, b);
    }
    case operator_id::gt: return truth(ir.CreateFCmpOGT(a, b));
    case operator_id::lt: return truth(ir.CreateFCmpOLT(a, b));
    case operator_id::ge: return truth(ir.CreateFCmpOGE(a, b));
    case operator_id::le: return truth(ir.CreateFCmpOLE(a, b));
    case operator_id::eq: return truth(ir.CreateFCmpOEQ(a, b));
    // Unordered, unlike the compares above: with a NaN operand ne gives 1 and those give 0.
    case operator_id::ne: return truth(ir.CreateFCmpUNE(a, b));
    case operator_id::and_: return truth(ir.CreateAnd(nonzero(a), nonzero(b)));
    case operator_id::or_: return truth(ir.CreateOr(nonzero(a), nonzero(b)));
    case operator_id::neg: return ir.CreateFNeg(a);
    case operator_id::not_: return truth(ir.CreateFCmpOEQ(a, zero));
    // Both b and c are already computed; this only picks one.
    case operator_id::select: return ir.CreateSelect(nonzero(a), b, c);
  }
  return zero;
}
