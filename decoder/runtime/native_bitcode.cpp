// Built with LLVM into runtime_native. The bitcode's bytes come from a file the build makes from
// native_steps.cpp when it has the clang of the JIT's LLVM; without it there are no steps.
#include "runtime/native_bitcode.h"

#include <array>
#include <cstddef>
#include <set>
#include <string>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Metadata.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/MemoryBuffer.h>

#include "library/interpolate.h"
#include "library/opcodes_filter.h"
#include "library/opcode_registry.h"

#ifdef ORVANE_HAVE_STEPS
extern const unsigned char native_steps_bitcode[];
extern const std::size_t native_steps_bitcode_size;
#endif

struct native_step {
  const char* opcode;     // the core opcode
  const char* function;   // its step in the bitcode
  bool table;             // its first argument is a table, which must be there for the step
};

namespace {

constexpr native_step steps[] = {
    {"oscil", "orvane_step_oscil", true},     {"delay", "orvane_step_delay", false},
    {"comb", "orvane_step_comb", false},      {"allpass", "orvane_step_allpass", false},
    {"delay1", "orvane_step_delay1", false},  {"biquad", "orvane_step_biquad", false},
    {"hipass", "orvane_step_hipass", false},  {"lopass", "orvane_step_lopass", false},
    {"bandpass", "orvane_step_bandpass", false}, {"bandstop", "orvane_step_bandstop", false},
};
constexpr const char* state_in = "orvane_state_in";
constexpr std::size_t step_count = sizeof(steps) / sizeof(steps[0]);

// Each instruction of an inlined step costs some 17 us more of compiling (an oscil, 130 of them, about
// 2 ms); the calls of a module past this many go through the opcodes' own functions, so that a module
// with many calls takes at most some 5 ms longer to compile.
constexpr int step_budget = 300;
constexpr const char* budget_spent = "orvane.step_instructions";

// What the steps call of the library out of line, by the names the bitcode gives them. The JIT takes
// their addresses from here: the programs do not export their own functions.
struct out_of_line {
  const char* name;
  void* address;
};
const out_of_line library_functions[] = {
    {"_Z19interpolate_generalPKfidii", reinterpret_cast<void*>(&interpolate_general)},
    {"_ZN6kernel13hipass_coeffsEdi", reinterpret_cast<void*>(&kernel::hipass_coeffs)},
    {"_ZN6kernel13lopass_coeffsEdi", reinterpret_cast<void*>(&kernel::lopass_coeffs)},
    {"_ZN6kernel15bandpass_coeffsEddi", reinterpret_cast<void*>(&kernel::bandpass_coeffs)},
    {"_ZN6kernel15bandstop_coeffsEddi", reinterpret_cast<void*>(&kernel::bandstop_coeffs)},
};

llvm::MemoryBufferRef bitcode() {
#ifdef ORVANE_HAVE_STEPS
  return {llvm::StringRef(reinterpret_cast<const char*>(native_steps_bitcode), native_steps_bitcode_size), "steps"};
#else
  return {llvm::StringRef(), "steps"};
#endif
}

bool resolvable(const llvm::Function& f) {
  if (f.isIntrinsic()) return true;
  for (const out_of_line& o : library_functions)
    if (f.getName() == o.name) return true;
  // The C library's, as the JIT finds them in the process.
  return llvm::sys::DynamicLibrary::SearchForAddressOfSymbol(f.getName().str()) != nullptr;
}

// The instructions of each step, as it comes inlined into a loop.
std::array<int, step_count> step_sizes{};

// Whether the bitcode can be used: it reads, defines every step, and calls only what the JIT resolves.
// A step that could not be linked would cost the whole module, so the check is made once, first.
bool bitcode_usable() {
  static const bool usable = [] {
    if (bitcode().getBufferSize() == 0) return false;
    llvm::sys::DynamicLibrary::LoadLibraryPermanently(nullptr);
    llvm::LLVMContext cx;
    auto m = llvm::parseBitcodeFile(bitcode(), cx);
    if (!m) {
      llvm::consumeError(m.takeError());
      return false;
    }
    for (std::size_t i = 0; i < step_count; i++) {
      const llvm::Function* f = (*m)->getFunction(steps[i].function);
      if (!f || f->isDeclaration()) return false;
      step_sizes[i] = static_cast<int>(f->getInstructionCount());
    }
    for (const llvm::Function& f : **m)
      if (f.isDeclaration() && !resolvable(f)) return false;
    return true;
  }();
  return usable;
}

// The step instructions module m has taken so far.
int spent(const llvm::Module& m) {
  const llvm::NamedMDNode* md = m.getNamedMetadata(budget_spent);
  if (!md || md->getNumOperands() == 0) return 0;
  return static_cast<int>(llvm::mdconst::extract<llvm::ConstantInt>(md->getOperand(0)->getOperand(0))->getZExtValue());
}

void spend(llvm::Module& m, int n) {
  llvm::NamedMDNode* md = m.getOrInsertNamedMetadata(budget_spent);
  md->clearOperands();
  llvm::Type* i32 = llvm::Type::getInt32Ty(m.getContext());
  md->addOperand(llvm::MDNode::get(m.getContext(), {llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, n))}));
}

}  // namespace

const native_step* native_step_of(opcode_fn fn, llvm::Module& m) {
  if (!fn || !bitcode_usable()) return nullptr;
  for (std::size_t i = 0; i < step_count; i++) {
    if (find_opcode_impl(steps[i].opcode) != fn) continue;
    const int total = spent(m) + step_sizes[i];
    if (total > step_budget) return nullptr;
    spend(m, total);
    return &steps[i];
  }
  return nullptr;
}

llvm::Value* emit_native_step(llvm::IRBuilder<>& b, const native_step& step, llvm::Value* env, llvm::Value* slot,
                              llvm::Value* table, llvm::ArrayRef<llvm::Value*> args,
                              const std::function<llvm::Value*()>& by_record) {
  llvm::LLVMContext& cx = b.getContext();
  llvm::Function* fn = b.GetInsertBlock()->getParent();
  llvm::Module& m = *fn->getParent();
  llvm::Type* f32 = llvm::Type::getFloatTy(cx);
  llvm::Type* i32 = llvm::Type::getInt32Ty(cx);
  llvm::PointerType* i8p = llvm::Type::getInt8PtrTy(cx);
  llvm::PointerType* f32p = llvm::PointerType::getUnqual(f32);
  llvm::FunctionCallee get_state = m.getOrInsertFunction(state_in, llvm::FunctionType::get(i8p, {i8p}, false));
  llvm::FunctionCallee call_step = m.getOrInsertFunction(step.function, llvm::FunctionType::get(f32, {i8p, i8p, i8p, f32p, i32}, false));

  // The values in stack room of the entry block, which the optimiser turns into registers once the step
  // is inlined.
  const auto count = static_cast<unsigned>(args.size());
  llvm::IRBuilder<> e(&fn->getEntryBlock(), fn->getEntryBlock().begin());
  llvm::AllocaInst* values = e.CreateAlloca(llvm::ArrayType::get(f32, std::max(count, 1u)));
  values->setAlignment(llvm::Align(16));

  llvm::Value* state = b.CreateCall(get_state, {b.CreateBitCast(slot, i8p)});
  llvm::Value* ready = b.CreateICmpNE(state, llvm::ConstantPointerNull::get(i8p));
  llvm::Value* tab = table ? b.CreateBitCast(table, i8p) : llvm::ConstantPointerNull::get(i8p);
  if (step.table) ready = b.CreateAnd(ready, b.CreateICmpNE(tab, llvm::ConstantPointerNull::get(i8p)));
  auto* fast = llvm::BasicBlock::Create(cx, "step", fn);
  auto* slow = llvm::BasicBlock::Create(cx, "step_by_record", fn);
  auto* join = llvm::BasicBlock::Create(cx, "stepped", fn);
  b.CreateCondBr(ready, fast, slow, llvm::MDBuilder(cx).createBranchWeights(1 << 20, 1));

  b.SetInsertPoint(fast);
  for (unsigned i = 0; i < count; i++)
    b.CreateStore(args[i] ? args[i] : llvm::ConstantFP::get(f32, 0.0), b.CreateConstInBoundsGEP2_32(values->getAllocatedType(), values, 0, i));
  llvm::Value* v = b.CreateConstInBoundsGEP2_32(values->getAllocatedType(), values, 0, 0);
  llvm::Value* y_step = b.CreateCall(call_step, {state, b.CreateBitCast(env, i8p), tab, v, llvm::ConstantInt::get(i32, count)});
  llvm::BasicBlock* fast_end = b.GetInsertBlock();
  b.CreateBr(join);

  b.SetInsertPoint(slow);
  llvm::Value* y_record = by_record();
  llvm::BasicBlock* slow_end = b.GetInsertBlock();
  b.CreateBr(join);

  b.SetInsertPoint(join);
  llvm::PHINode* y = b.CreatePHI(f32, 2);
  y->addIncoming(y_step, fast_end);
  y->addIncoming(y_record, slow_end);
  return y;
}

bool link_native_steps(llvm::Module& m) {
  if (llvm::NamedMDNode* md = m.getNamedMetadata(budget_spent)) m.eraseNamedMetadata(md);
  if (!bitcode_usable()) return false;
  bool calls = m.getFunction(state_in) != nullptr;
  if (!calls) return false;
  // Only what the module calls is read out of the bitcode.
  auto lib = llvm::getLazyBitcodeModule(bitcode(), m.getContext());
  if (!lib) {
    llvm::consumeError(lib.takeError());
    return false;
  }
  llvm::Module& l = **lib;
  // The steps are compiled for the JIT's machine, as the code they go into: the data layout, the triple
  // and the processor are the module's.
  l.setDataLayout(m.getDataLayout());
  l.setTargetTriple(m.getTargetTriple());
  if (llvm::NamedMDNode* flags = l.getModuleFlagsMetadata()) l.eraseNamedMetadata(flags);
  for (llvm::Function& f : l) {
    f.removeFnAttr("target-cpu");
    f.removeFnAttr("target-features");
    f.removeFnAttr("tune-cpu");
  }
  std::set<std::string> own;
  for (const llvm::GlobalValue& g : m.global_values())
    if (!g.isDeclaration()) own.insert(g.getName().str());
  if (llvm::Linker::linkModules(m, std::move(*lib), llvm::Linker::LinkOnlyNeeded)) return false;
  // Everything that came in is the module's own, inlined where it is called and then dropped.
  for (llvm::GlobalVariable& g : m.globals())
    if (!g.isDeclaration() && !own.count(g.getName().str())) g.setLinkage(llvm::GlobalValue::InternalLinkage);
  for (llvm::Function& f : m) {
    if (f.isDeclaration() || own.count(f.getName().str())) continue;
    f.setLinkage(llvm::GlobalValue::InternalLinkage);
    f.removeFnAttr(llvm::Attribute::NoInline);
    f.removeFnAttr(llvm::Attribute::OptimizeNone);
    f.addFnAttr(llvm::Attribute::AlwaysInline);
  }
  return true;
}

llvm::Error define_native_step_symbols(llvm::orc::LLJIT& jit) {
  llvm::orc::SymbolMap map;
  for (const out_of_line& o : library_functions)
    map[jit.mangleAndIntern(o.name)] =
        llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(o.address), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
  return jit.getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(map)));
}
