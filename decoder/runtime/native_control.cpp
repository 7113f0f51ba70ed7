// Built only with LLVM, into runtime_native beside native_eval.cpp; what links the run-time without it
// gets native_none.cpp's stand-ins.
#include "runtime/native_control.h"
#include "runtime/native_ir.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SmallVectorMemoryBuffer.h>
#include <llvm/Target/TargetMachine.h>

#include "runtime/instance.h"
#include "runtime/lowering.h"
#include "runtime/native_jit.h"
#include "runtime/ops.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "semantics/semantics.h"
#include "util/errors.h"

struct native_control {
  // (context, its cells, its opcode states): one whole pass.
  using fn_type = void (*)(context*, value_cell*, state_slot*);
  fn_type init = nullptr;
  fn_type control = nullptr;
  // The state cells the code's calls reach without a check: a context with fewer is walked.
  std::size_t states = 0;
};

namespace {

// What the code hands back to the evaluator: each raises the run's errors as the walk does, since it is
// the walk.

void native_walk_statement(context* c, const run_statement* s, int pass) { eval_statements(*c, &s, 1, pass); }

// A guard without a lowered form, evaluated as eval_block evaluates it (its value is the first element).
float native_walk_guard(context* c, const run_expr* e, int pass) {
  float out[1024];   // the widest value an expression has
  return eval_expr(*c, out, e, pass);
}

float native_control_input(context* c, int channel) { return ops::input(*c, channel, c->sample); }

// Whether a lowered statement can be compiled as it stands: a call of more arguments than an opcode
// call may have is left to the walk, which checks the room of its records.
bool compilable(const lowered_statement* l) {
  if (!l) return false;
  for (const lowered_step& st : l->steps)
    if (st.kind == lowered_kind::call && st.nargs > 256) return false;
  return true;
}

// What compiling the statements of a block that a pass enters costs, in the steps of their lowered forms
// and one for each statement: 0 when the pass enters none.
long work(const run_block& b, int pass) {
  long n = 0;
  for (const run_statement& s : b.items) {
    if (s.kind != RETURN && !pass_enters(s.kind, s.rate, pass)) continue;
    n += 1 + (s.lowered ? static_cast<long>(s.lowered->steps.size()) : 0);
    if (s.code) n += work(*s.code, pass);
    if (s.else_code) n += work(*s.else_code, pass);
  }
  return n;
}

// Compiling takes about 15 microseconds for each step, and more than in proportion, with much memory, for
// a pass of thousands of statements: a pass that costs more than this is left to the walk, so that no
// instrument's first note waits more than a tenth of a second or so.
constexpr long compile_budget = 8000;

class generator {
 public:
  generator(sa_decoder& sa, llvm::LLVMContext& cx, llvm::Module& m) : sa_(sa), cx_(cx), m_(m), b_(cx) {
    f32_ = llvm::Type::getFloatTy(cx);
    i32_ = llvm::Type::getInt32Ty(cx);
    i64_ = llvm::Type::getInt64Ty(cx);
    i8p_ = llvm::Type::getInt8PtrTy(cx);
    void_ = llvm::Type::getVoidTy(cx);
  }

  std::size_t states = 0;   // one more than the highest state cell a compiled call reaches

  void pass(const run_block& code, int pass, const std::string& name) {
    pass_ = pass;
    auto* ft = llvm::FunctionType::get(void_, {i8p_, i8p_, i8p_}, false);
    fn_ = llvm::Function::Create(ft, llvm::Function::ExternalLinkage, name, m_);
    // Errors leave through the code as exceptions: it needs its unwind tables.
    fn_->addFnAttr(llvm::Attribute::UWTable);
    auto arg = fn_->arg_begin();
    ctx_ = &*arg++;
    values_ = &*arg++;
    states_ = &*arg++;
    entry_ = llvm::BasicBlock::Create(cx_, "entry", fn_);
    exit_ = llvm::BasicBlock::Create(cx_, "exit", fn_);
    auto* body = llvm::BasicBlock::Create(cx_, "body", fn_);
    records_ = nullptr;
    b_.SetInsertPoint(body);
    block(code, exit_);
    b_.SetInsertPoint(exit_);
    b_.CreateRetVoid();
    llvm::IRBuilder<> e(entry_);
    e.CreateBr(body);
  }

 private:
  sa_decoder& sa_;
  llvm::LLVMContext& cx_;
  llvm::Module& m_;
  llvm::IRBuilder<> b_;
  llvm::Type *f32_, *i32_, *i64_, *i8p_, *void_;
  int pass_ = 0;
  llvm::Function* fn_ = nullptr;
  llvm::BasicBlock *entry_ = nullptr, *exit_ = nullptr;
  llvm::Value *ctx_ = nullptr, *values_ = nullptr, *states_ = nullptr;
  // The argument records of every call of the pass: the calls come one after another, each filling its
  // records after its arguments are computed, so one room serves them all.
  llvm::AllocaInst* records_ = nullptr;
  std::uint64_t record_count_ = 0;

  // The blocks being generated, outermost first, each with the statement being generated in it and the
  // label of each of its statements, then that of its end.
  struct level {
    const run_block* b = nullptr;
    int at = 0;
    std::vector<llvm::BasicBlock*> labels;
  };
  std::vector<level> chain_;

  llvm::Constant* int32(int v) { return llvm::ConstantInt::get(i32_, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), true); }
  llvm::Constant* real(float v) { return llvm::ConstantFP::get(f32_, static_cast<double>(v)); }
  llvm::Constant* pointer(const void* p) {
    return llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(i64_, reinterpret_cast<std::uintptr_t>(p)), i8p_);
  }
  llvm::Constant* null() { return llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_)); }

  llvm::Value* call(void* fn, llvm::Type* ret, std::vector<llvm::Type*> params, std::vector<llvm::Value*> args) {
    auto* ft = llvm::FunctionType::get(ret, params, false);
    auto* callee = llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(i64_, reinterpret_cast<std::uintptr_t>(fn)),
                                                   llvm::PointerType::getUnqual(ft));
    return b_.CreateCall(ft, callee, args);
  }

  // A field at a byte offset of a record, as a pointer to type t.
  llvm::Value* field(llvm::Value* base, std::uint64_t offset, llvm::Type* t) {
    auto* at = b_.CreateGEP(llvm::Type::getInt8Ty(cx_), base, llvm::ConstantInt::get(i64_, offset));
    return b_.CreateBitCast(at, llvm::PointerType::getUnqual(t));
  }
  llvm::Value* cell_field(int cell, std::size_t offset, llvm::Type* t) {
    return field(values_, static_cast<std::uint64_t>(cell) * sizeof(value_cell) + offset, t);
  }

  // The records room, grown to hold n records.
  llvm::Value* records(int n) {
    const auto want = static_cast<std::uint64_t>(std::max(n, 1)) * sizeof(arg_record);
    if (!records_) {
      llvm::IRBuilder<> e(entry_, entry_->begin());
      records_ = e.CreateAlloca(llvm::Type::getInt8Ty(cx_), llvm::ConstantInt::get(i64_, want));
      records_->setAlignment(llvm::Align(16));
      record_count_ = want;
    } else if (want > record_count_) {
      records_->setOperand(0, llvm::ConstantInt::get(i64_, want));
      record_count_ = want;
    }
    return records_;
  }

  llvm::Value* apply(operator_id op, llvm::Value* a, llvm::Value* b, llvm::Value* c) {
    return native_operator(b_, op, a, b, c);
  }

  // The steps of a lowered statement in their order, over the cells in memory (an opcode never writes a
  // cell, and between calls the optimiser keeps what it read in registers); its results.
  std::vector<llvm::Value*> steps(const lowered_statement& l) {
    std::vector<llvm::Value*> value(l.steps.size(), nullptr);
    llvm::Value* env = pointer(&sa_.env);
    for (std::size_t i = 0; i < l.steps.size(); i++) {
      const lowered_step& st = l.steps[i];
      switch (st.kind) {
        case lowered_kind::constant: value[i] = real(st.k); break;
        case lowered_kind::cell: value[i] = b_.CreateLoad(f32_, cell_field(st.index, offsetof(value_cell, value), f32_)); break;
        case lowered_kind::input:
          value[i] = call(reinterpret_cast<void*>(&native_control_input), f32_, {i8p_, i32_}, {ctx_, int32(st.index)});
          break;
        case lowered_kind::op: {
          const int arity = info(st.op).arity;
          auto operand = [&](int j) { return arity > j ? value[static_cast<std::size_t>(st.operand[j])] : nullptr; };
          value[i] = apply(st.op, operand(0), operand(1), operand(2));
          break;
        }
        case lowered_kind::call: {
          llvm::Value* rec = records(st.nargs);
          for (int a = 0; a < st.nargs; a++) {
            const lowered_arg& la = l.args[static_cast<std::size_t>(st.first_arg + a)];
            const std::uint64_t base = static_cast<std::uint64_t>(a) * sizeof(arg_record);
            b_.CreateStore(null(), field(rec, base + offsetof(arg_record, text), i8p_));
            if (la.table_cell >= 0) {
              b_.CreateStore(b_.CreateLoad(i8p_, cell_field(la.table_cell, offsetof(value_cell, table), i8p_)),
                             field(rec, base + offsetof(arg_record, table), i8p_));
              b_.CreateStore(real(0.0f), field(rec, base + offsetof(arg_record, value), f32_));
            } else {
              b_.CreateStore(null(), field(rec, base + offsetof(arg_record, table), i8p_));
              b_.CreateStore(value[static_cast<std::size_t>(la.value)], field(rec, base + offsetof(arg_record, value), f32_));
            }
          }
          states = std::max(states, static_cast<std::size_t>(st.state_cell) + 1);
          llvm::Value* state = field(states_, static_cast<std::uint64_t>(st.state_cell) * sizeof(state_slot), llvm::Type::getInt8Ty(cx_));
          value[i] = call(reinterpret_cast<void*>(sa_.impls[st.row]), f32_, {i8p_, i8p_, i8p_, i32_, i32_},
                          {env, b_.CreateBitCast(state, i8p_), rec, int32(st.nargs), int32(pass_)});
          break;
        }
      }
    }
    std::vector<llvm::Value*> results;
    for (int r : l.results) results.push_back(value[static_cast<std::size_t>(r)]);
    return results;
  }

  void walk(const run_statement& s) {
    call(reinterpret_cast<void*>(&native_walk_statement), void_, {i8p_, i8p_, i32_}, {ctx_, pointer(&s), int32(pass_)});
  }

  // Whether the guard of an if, else or while is not zero.
  llvm::Value* guard(const run_expr* e) {
    llvm::Value* g = nullptr;
    const auto l = lower_expression(sa_, e);
    if (compilable(l.get()))
      g = steps(*l)[0];
    else
      g = call(reinterpret_cast<void*>(&native_walk_guard), f32_, {i8p_, i8p_, i32_}, {ctx_, pointer(e), int32(pass_)});
    return b_.CreateFCmpUNE(g, real(0.0f));
  }

  // Where the walk goes on after a jump to `t` from the statement being generated at level k: the
  // innermost enclosing block of the target's depth, at the target when it stands after the statement
  // being run there and at the next statement otherwise; out of the pass when no block is of that depth.
  llvm::BasicBlock* resolve(jump_target t, std::size_t k) {
    for (std::size_t d = k + 1; d-- > 0;) {
      const level& l = chain_[d];
      if (t.depth != l.b->depth) continue;
      const int j = std::clamp(t.index, 0, static_cast<int>(l.b->items.size()));
      return l.labels[static_cast<std::size_t>(j > l.at ? j : l.at + 1)];
    }
    return exit_;
  }
  // Where the walk goes on after the statement being generated at level k ends without a jump of its
  // body's: its own jump, or the next statement.
  llvm::BasicBlock* after(const run_statement& s, std::size_t k) {
    if (s.jump.set()) return resolve(s.jump, k);
    return chain_[k].labels[static_cast<std::size_t>(chain_[k].at + 1)];
  }

  // The statements of b from the insertion point; its end goes on at `end`.
  void block(const run_block& b, llvm::BasicBlock* end) {
    const std::size_t k = chain_.size();
    chain_.push_back({&b, 0, {}});
    const std::size_t n = b.items.size();
    for (std::size_t i = 0; i < n; i++) chain_[k].labels.push_back(llvm::BasicBlock::Create(cx_, "statement", fn_));
    chain_[k].labels.push_back(end);
    b_.CreateBr(chain_[k].labels[0]);
    for (std::size_t i = 0; i < n; i++) {
      chain_[k].at = static_cast<int>(i);
      b_.SetInsertPoint(chain_[k].labels[i]);
      statement(b.items[i], k);
    }
    chain_.pop_back();
  }

  // One statement at level k, as eval_statement runs it; ends its code with the branch to what follows.
  void statement(const run_statement& s, std::size_t k) {
    const int r = s.rate;
    switch (s.kind) {
      case EQ:
        if (!pass_enters(EQ, r, pass_)) break;
        if (compilable(s.lowered.get())) {
          const std::vector<llvm::Value*> v = steps(*s.lowered);
          if (pass_takes_effect(EQ, r, pass_) && s.lowered->store_cell >= 0)
            b_.CreateStore(v[0], cell_field(s.lowered->store_cell, offsetof(value_cell, value), f32_));
        } else {
          walk(s);
        }
        break;
      case IF:
        if (!pass_enters(IF, r, pass_) || !s.code) break;
        if (llvm::Value* g = guard(s.ex); pass_takes_effect(IF, r, pass_)) {
          auto* then = llvm::BasicBlock::Create(cx_, "then", fn_);
          b_.CreateCondBr(g, then, after(s, k));
          b_.SetInsertPoint(then);
          block(*s.code, after(s, k));
          return;
        }
        break;
      case ELSE:
        if (!pass_enters(ELSE, r, pass_) || !s.code || !s.else_code) break;
        if (llvm::Value* g = guard(s.ex); pass_takes_effect(ELSE, r, pass_)) {
          auto* then = llvm::BasicBlock::Create(cx_, "then", fn_);
          auto* otherwise = llvm::BasicBlock::Create(cx_, "else", fn_);
          b_.CreateCondBr(g, then, otherwise);
          b_.SetInsertPoint(then);
          block(*s.code, after(s, k));
          b_.SetInsertPoint(otherwise);
          block(*s.else_code, after(s, k));
          return;
        }
        break;
      case WHILE: {
        if (!pass_enters(WHILE, r, pass_) || !s.code) break;
        auto* head = llvm::BasicBlock::Create(cx_, "while", fn_);
        auto* body = llvm::BasicBlock::Create(cx_, "do", fn_);
        b_.CreateBr(head);
        b_.SetInsertPoint(head);
        b_.CreateCondBr(guard(s.ex), body, after(s, k));
        b_.SetInsertPoint(body);
        block(*s.code, head);
        return;
      }
      case INSTR:
      case OUTBUS:
      case OUTPUT:
      case SPATIALIZE:
      case TURNOFF:
      case EXTEND:
        if (pass_enters(s.kind, r, pass_)) walk(s);
        break;
      default:   // what the walk alone knows, and its messages for what should not be there
        walk(s);
        break;
    }
    b_.CreateBr(after(s, k));
  }
};

// Not the optimiser of the audio pass: straight-line code with few loops, where what pays is keeping
// what was read in registers and folding the branches of the expanded code's jumps.
void optimise(native_jit& j, llvm::Module& m) {
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cgam;
  llvm::ModuleAnalysisManager mam;
  llvm::PassBuilder pb(&native_machine(j));
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  llvm::ModulePassManager mpm;
  if (auto e = pb.parsePassPipeline(mpm, "function(sroa,early-cse,instcombine,simplifycfg)"))
    internal_error("the native code generator has no pipeline: " + llvm::toString(std::move(e)));
  mpm.run(m, mam);
}

std::atomic<unsigned> compiled{0};

std::unique_ptr<native_control> compile(sa_decoder& sa, const instr_plan& plan) {
  // Once one pass is compiled the other costs little more, and a compiled pass that enters no statement
  // still saves passing over them all. The control-rate pass, which runs every period, comes first.
  const long init_work = plan.init_work, control_work = plan.control_work;
  if (!sa.native_every_plan && init_work == 0 && control_work == 0) return nullptr;
  const bool control = control_work <= compile_budget;
  const bool init = init_work + (control ? control_work : 0) <= compile_budget;
  if (!control && !init) return nullptr;
  native_jit* jp = jit_of(sa);
  if (!jp) return nullptr;
  native_jit& j = *jp;
  llvm::orc::LLJIT& jit = native_lljit(j);
  llvm::TargetMachine& machine = native_machine(j);
  llvm::LLVMContext cx;
  llvm::Module m("passes", cx);
  m.setDataLayout(machine.createDataLayout());
  m.setTargetTriple(machine.getTargetTriple().str());
  const std::string id = std::to_string(compiled++);
  const std::string init_name = "init" + id, control_name = "control" + id;
  generator g(sa, cx, m);
  if (init) g.pass(*plan.code, IVAR, init_name);
  if (control) g.pass(*plan.code, KSIG, control_name);
  if (llvm::verifyModule(m, &llvm::errs())) internal_error("the native code generator made bad code");
  optimise(j, m);
  // The machine code made without the code generator's own optimisations: the module is optimised
  // already, the code is mostly calls, and a pass runs once a period or once a note, so the time the
  // code generator's optimisations take (more than twice as long) is never won back. Its operations are
  // the same: no contraction, as the JIT's own settings.
  std::unique_ptr<llvm::TargetMachine> quick(machine.getTarget().createTargetMachine(
      machine.getTargetTriple().str(), machine.getTargetCPU(), machine.getTargetFeatureString(), machine.Options,
      machine.getRelocationModel(), machine.getCodeModel(), llvm::CodeGenOpt::None, true));
  if (!quick) return nullptr;
  llvm::SmallVector<char, 0> object;
  {
    llvm::raw_svector_ostream os(object);
    llvm::legacy::PassManager pm;
    if (quick->addPassesToEmitFile(pm, os, nullptr, llvm::CGFT_ObjectFile)) return nullptr;
    pm.run(m);
  }
  if (auto e = jit.addObjectFile(std::make_unique<llvm::SmallVectorMemoryBuffer>(std::move(object), "passes" + id))) {
    llvm::consumeError(std::move(e));
    return nullptr;
  }
  auto nc = std::make_unique<native_control>();
  nc->states = g.states;
  auto address = [&](const std::string& name) -> native_control::fn_type {
    auto sym = jit.lookup(name);
    if (!sym) {
      llvm::consumeError(sym.takeError());
      return nullptr;
    }
    return reinterpret_cast<native_control::fn_type>(static_cast<std::uintptr_t>(sym->getAddress()));
  };
  if (init) nc->init = address(init_name);
  if (control) nc->control = address(control_name);
  if (!nc->init && !nc->control) return nullptr;
  return nc;
}

}  // namespace

// The steps the walk runs before an instrument's passes are compiled. A step compiled saves about a
// nanosecond of the walk's each time it runs, and the first compile costs about 2 ms (the JIT's making
// included): an orchestra whose passes are little work for a short piece never pays for it, one with
// much work or many voices compiles within the first seconds of sound.
constexpr long walk_before_compiling = 2'000'000;

const native_control* native_control_of(sa_decoder& sa, const instr_plan& plan, int pass) {
  if (!plan.native_passes_tried) {
    if (!plan.code) return nullptr;
    if (plan.control_work < 0) {
      plan.init_work = work(*plan.code, IVAR);
      plan.control_work = work(*plan.code, KSIG);
    }
    if (!sa.native_every_plan) {
      plan.native_passes_walked += pass == IVAR ? plan.init_work : plan.control_work;
      if (plan.native_passes_walked < walk_before_compiling) return nullptr;
    }
    plan.native_passes_tried = true;
    plan.native_passes = compile(sa, plan);
  }
  return plan.native_passes.get();
}

bool run_native_control(context& c, const native_control& nc, int pass) {
  const native_control::fn_type fn = pass == KSIG ? nc.control : pass == IVAR ? nc.init : nullptr;
  if (!fn || c.states.size() < nc.states) return false;
  fn(&c, c.values.data(), c.states.data());
  return true;
}
