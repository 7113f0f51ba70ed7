// Built only with LLVM, into runtime_native, which the programs link; what links the run-time without it
// (the library for hosts, the tests that need no JIT) gets native_none.cpp instead.
#include "runtime/native_eval.h"
#include "runtime/native_ir.h"
#include "runtime/native_jit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include "library/opcode_support.h"
#include "library/wavetable.h"
#include "runtime/block_eval.h"
#include "runtime/block_lanes.h"
#include "runtime/native_bitcode.h"
#include "runtime/instance.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/signals.h"
#include "runtime/workspace.h"
#include "semantics/semantics.h"
#include "util/errors.h"

struct native_pass {
  // (context, values, buffers, from): the units of the pass from sample `from` on.
  using fn_type = void (*)(context*, value_cell*, float*, int);
  fn_type fn = nullptr;
  // Period buffers the code writes its per-sample units' outputs into, then adds a period at a time.
  std::vector<std::vector<float>> outputs;
};

struct native_jit {
  std::unique_ptr<llvm::orc::LLJIT> jit;
  std::unique_ptr<llvm::TargetMachine> machine;   // what the optimiser tunes the code for
  int compiled = 0;
};

void release_native_jit(native_jit* j) { delete j; }

bool native_available() { return true; }

namespace {

// What the generated code calls for the things it does not do itself. They are reached through their
// addresses, baked into the code; each raises the run's errors with the messages of the other
// evaluators.

state_slot* native_state(context* c, int cell) { return ops::call_state(*c, cell); }

// input[channel] for a program: its channel checked once, the period's values or a steady 0.
const float* native_input_block(context* c, int channel, int from, int* stride) {
  static constexpr float zero = 0.0f;
  ops::input(*c, channel, 0);
  const instr_instance* inst = c->instance;
  if (!inst || inst->inputs.empty()) {
    *stride = 0;
    return &zero;
  }
  *stride = 1;
  return inst->inputs[static_cast<std::size_t>(channel)] + from;
}

// input[channel] for a per-sample loop, read before the loop: 0 when the channel does not exist (the
// loop raises the error when the read comes), else its values (stride 1) or a steady 0 (stride 0).
int native_input_channel(context* c, int channel, const float** at, int* stride) {
  static constexpr float zero = 0.0f;
  const instr_instance* inst = c->instance;
  const int n = inst ? inst->input_channels : c->input_count;
  *at = &zero;
  *stride = 0;
  if (channel < 0 || channel >= n) return 0;
  if (inst && !inst->inputs.empty()) {
    *at = inst->inputs[static_cast<std::size_t>(channel)];
    *stride = 1;
  }
  return 1;
}

[[noreturn]] void native_input_fail(context* c, int channel) {
  ops::input(*c, channel, 0);
  internal_error("an input channel out of range went on");
}

void native_output_block(context* c, const float* const* at, const int* stride, int count, int from, int m) {
  add_output(*c, planar_values{at, stride, count}, {from, m});
}


// A per-sample unit the code does not compile, walked as run_block_pass walks it.
void native_walk_unit(context* c, const block_pass_plan* p, int unit, int from) {
  const block_unit& u = p->units[static_cast<std::size_t>(unit)];
  block_workspace& w = c->work->block;
  const int n = p->frames;
  for (int t = from; t < n; t++) {
    c->sample = t;
    for (const auto& [cell, buf] : u.fill)
      c->values[static_cast<std::size_t>(cell)].value = w.buffers[static_cast<std::size_t>(buf) * n + t];
    eval_statements(*c, u.statements.data(), u.statements.size(), ASIG);
    for (const auto& [cell, buf] : u.spill)
      w.buffers[static_cast<std::size_t>(buf) * n + t] = c->values[static_cast<std::size_t>(cell)].value;
  }
  c->sample = 0;
}

// What a guard of a table cycle needs of a table written in it: its length and its entries, and the
// interpolation's reach; 1 when the code's own test gives what tables_apart gives (the table holds all
// its entries, and a position behind the first written is less than two turns of the table behind it),
// else 0, and tables_apart decides.
int native_guard_table(context* c, const wavetable* t, int* length, int* size, int* reach) {
  *length = t->length;
  *size = opcode_support::table_size(*t);
  *reach = c->sa->env.interp == 0 ? 1 : c->sa->env.interp_quality + 1;
  return *length == *size && *reach <= *size + 1 ? 1 : 0;
}

int native_table_length(const wavetable* t) { return t->length; }

// The period a step's call has made already for voices side by side (runtime/block_lanes.h), or none.
const float* native_made(context* c, const void* step) { return c->work->block.made(step); }

// A program unit whose code would be the block evaluator's own loops, run by it.
void native_run_program(context* c, const block_pass_plan* p, const block_unit* u, int from) { run_program(*c, *p, *u, from); }

int native_tables_apart(context* c, const block_pass_plan* p, int unit, int from) {
  return tables_apart(*c, *p, p->units[static_cast<std::size_t>(unit)], from) ? 1 : 0;
}

// Whether a program unit gains by its own code: a recurrence, or two operator steps over buffers one
// after the other, which become one loop. Any other program is a kernel call or an operator loop per
// step, as the block evaluator runs it already: compiling it again costs more than it saves.
bool program_gains(const block_pass_plan& p, const block_unit& u) {
  if (u.recurrent_cell >= 0) return true;
  auto over_buffers = [&](const block_step& st) {
    return st.op >= s_op && p.values[static_cast<std::size_t>(st.dst)].kind == v_buffer;
  };
  for (std::size_t j = 0; j + 1 < u.steps.size(); j++)
    if (over_buffers(u.steps[j]) && over_buffers(u.steps[j + 1])) return true;
  return false;
}

// Whether a statement of a per-sample unit can be compiled: it has a lowered form and takes effect.
bool compilable(const run_statement* s) {
  const lowered_statement* l = s->lowered.get();
  return l && (l->is_output || s->rate == ASIG);
}

// Whether a per-sample unit becomes one loop: every statement of it can be compiled.
bool per_sample_compilable(const sa_decoder& sa, const block_unit& u) {
  for (const run_statement* s : u.statements) {
    if (!compilable(s)) return false;
    for (const lowered_step& st : s->lowered->steps)
      if (st.kind == lowered_kind::call && (!sa.impls[st.row] || st.nargs > 256)) return false;
    if (s->lowered->results.size() > 256) return false;
  }
  return true;
}

// A value while its unit is generated: a scalar, or values at `ptr` with `stride` (null: 1).
struct nval {
  llvm::Value* scalar = nullptr;
  llvm::Value* ptr = nullptr;
  llvm::Value* stride = nullptr;
  bool buffer_of_plan = false;   // ptr is the plan's buffer of the value, not an input's values
};

class generator {
 public:
  generator(sa_decoder& sa, const block_pass_plan& p, llvm::LLVMContext& cx, llvm::Module& m, native_pass& np,
            std::vector<const block_step*> made_ahead)
      : sa_(sa), p_(p), cx_(cx), m_(m), b_(cx), np_(np), made_ahead_(std::move(made_ahead)) {
    f32_ = llvm::Type::getFloatTy(cx);
    i32_ = llvm::Type::getInt32Ty(cx);
    i64_ = llvm::Type::getInt64Ty(cx);
    i8p_ = llvm::Type::getInt8PtrTy(cx);
    f32p_ = llvm::PointerType::getUnqual(f32_);
  }

  llvm::Function* pass(const std::string& name) {
    auto* ft = llvm::FunctionType::get(llvm::Type::getVoidTy(cx_), {i8p_, i8p_, f32p_, i32_}, false);
    fn_ = llvm::Function::Create(ft, llvm::Function::ExternalLinkage, name, m_);
    // Errors leave through the code as exceptions: it needs its unwind tables.
    fn_->addFnAttr(llvm::Attribute::UWTable);
    auto arg = fn_->arg_begin();
    ctx_ = &*arg++;
    values_ = &*arg++;
    buffers_ = &*arg++;
    from_ = &*arg++;
    entry_ = llvm::BasicBlock::Create(cx_, "entry", fn_);
    auto* body = llvm::BasicBlock::Create(cx_, "body", fn_);
    b_.SetInsertPoint(body);
    // A cell read a sample late reads at the first sample what it held before the units run.
    for (const auto& [cell, buf] : p_.shift_starts) b_.CreateStore(cell_value(cell), buffer_at(buf, from_));
    for (std::size_t k = 0; k < p_.units.size(); k++) {
      const block_unit& u = p_.units[k];
      for (const auto& [src, dst] : u.shifts) shift(src, dst);
      if (!u.per_sample) {
        std::size_t end = k + 1;
        while (end < p_.units.size() && p_.units[end].beside_previous) end++;
        if (end > k + 1) {
          recurrences_beside(k, end);
          k = end - 1;
          continue;
        }
        if (fusable(u)) {
          // The statements that follow it and feed on each other sample by sample, in one loop.
          end = k + 1;
          while (end < p_.units.size() && !p_.units[end - 1].is_output && fusable(p_.units[end]) &&
                 p_.units[end].shifts.empty())
            end++;
          if (end > k + 1) {
            units_fused(k, end);
            k = end - 1;
            continue;
          }
        }
        program(u);
      } else if (!u.programs.empty()) {
        // The cycle's programs for this period when its guards let them, else the walk.
        llvm::Value* apart = guards_apart(u, k);
        auto* programs = llvm::BasicBlock::Create(cx_, "table_programs", fn_);
        auto* walk = llvm::BasicBlock::Create(cx_, "table_walk", fn_);
        auto* done = llvm::BasicBlock::Create(cx_, "table_cycle_done", fn_);
        b_.CreateCondBr(b_.CreateICmpNE(apart, int32(0)), programs, walk);
        b_.SetInsertPoint(programs);
        for (const block_unit& g : u.programs) program(g);
        b_.CreateBr(done);
        b_.SetInsertPoint(walk);
        sample_by_sample(u, k);
        b_.CreateBr(done);
        b_.SetInsertPoint(done);
      } else {
        sample_by_sample(u, k);
      }
    }
    b_.CreateRetVoid();
    llvm::IRBuilder<> e(entry_);
    e.CreateBr(body);
    return fn_;
  }

 private:
  sa_decoder& sa_;
  const block_pass_plan& p_;
  llvm::LLVMContext& cx_;
  llvm::Module& m_;
  llvm::IRBuilder<> b_;
  native_pass& np_;
  std::vector<const block_step*> made_ahead_;   // calls whose periods voices side by side may make first
  llvm::Type *f32_, *i32_, *i64_, *i8p_, *f32p_;
  llvm::Function* fn_ = nullptr;
  llvm::BasicBlock* entry_ = nullptr;
  llvm::Value *ctx_ = nullptr, *values_ = nullptr, *buffers_ = nullptr, *from_ = nullptr;

  llvm::Constant* int32(int v) { return llvm::ConstantInt::get(i32_, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), true); }
  llvm::Constant* real(float v) { return llvm::ConstantFP::get(f32_, static_cast<double>(v)); }
  llvm::Constant* pointer(const void* p) {
    return llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(i64_, reinterpret_cast<std::uintptr_t>(p)), i8p_);
  }

  // ---- The guards of a table cycle: tables_apart's answer for this period, 1 or 0. ----

  // Index s of a guard: a constant, a cell (read once) or a variable's buffer.
  std::function<llvm::Value*(llvm::Value*)> guard_index(const table_guard& g) {
    const block_value& v = p_.values[static_cast<std::size_t>(g.index)];
    if (v.kind == v_const) {
      llvm::Value* k = real(v.k);
      return [k](llvm::Value*) { return k; };
    }
    if (v.kind == v_cell) {
      llvm::Value* x = cell_value(v.index);
      return [x](llvm::Value*) { return x; };
    }
    const int buffer = v.index;
    return [this, buffer](llvm::Value* s) { return b_.CreateLoad(f32_, buffer_at(buffer, s)); };
  }

  // x >= 0 && x < length, and x where it holds (0 elsewhere), so that what is made of it is defined.
  std::pair<llvm::Value*, llvm::Value*> in_range(llvm::Value* x, llvm::Value* length) {
    llvm::Value* ok = b_.CreateAnd(b_.CreateFCmpOGE(x, real(0.0f)), b_.CreateFCmpOLT(x, b_.CreateSIToFP(length, f32_)));
    return {ok, b_.CreateSelect(ok, x, real(0.0f))};
  }

  // A loop over the period's samples from `from` on (there is one at least) that ors `bad` (an i32 in
  // stack room) with what `test` finds at each: no exit but at its end, where what it leaves is made,
  // so that the vectoriser takes its findings as reductions.
  template <class F>
  void any_sample(llvm::Value* bad, F test) {
    llvm::BasicBlock* before = b_.GetInsertBlock();
    auto* work = llvm::BasicBlock::Create(cx_, "guard_loop", fn_);
    auto* done = llvm::BasicBlock::Create(cx_, "guard_loop_done", fn_);
    b_.CreateBr(work);
    b_.SetInsertPoint(work);
    llvm::PHINode* s = b_.CreatePHI(i32_, 2);
    s->addIncoming(from_, before);
    b_.CreateStore(b_.CreateOr(b_.CreateLoad(i32_, bad), b_.CreateZExt(test(s), i32_)), bad);
    llvm::Value* next = b_.CreateAdd(s, int32(1), "", true, true);
    s->addIncoming(next, b_.GetInsertBlock());
    b_.CreateCondBr(b_.CreateICmpSLT(next, int32(p_.frames)), work, done);
    b_.SetInsertPoint(done);
  }

  llvm::Value* guards_apart(const block_unit& u, std::size_t k) {
    llvm::Value* null = llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_));
    llvm::Value* result = slot(i32_, 1, 4);
    b_.CreateStore(int32(0), result);
    auto* done = llvm::BasicBlock::Create(cx_, "guards_done", fn_);
    // The guards' tables; a missing one keeps the programs from running.
    std::vector<llvm::Value*> table;
    llvm::Value* missing = b_.getFalse();
    for (const table_guard& g : u.guards) {
      table.push_back(cell_table(g.table_cell));
      missing = b_.CreateOr(missing, b_.CreateICmpEQ(table.back(), null));
    }
    auto next = [&](llvm::Value* go_on, const char* name) {   // on when go_on holds, else done (0)
      auto* b = llvm::BasicBlock::Create(cx_, name, fn_);
      b_.CreateCondBr(go_on, b, done);
      b_.SetInsertPoint(b);
    };
    next(b_.CreateNot(missing), "guard_tables");
    llvm::Value* bad = slot(i32_, 1, 4);
    b_.CreateStore(int32(0), bad);
    llvm::Value* length = slot(i32_, 1, 4);
    llvm::Value* size = slot(i32_, 1, 4);
    llvm::Value* reach = slot(i32_, 1, 4);
    for (std::size_t w = 0; w < u.guards.size(); w++) {
      const table_guard& g = u.guards[w];
      if (!g.write) continue;
      llvm::Value* own = call(reinterpret_cast<void*>(&native_guard_table), i32_, {i8p_, i8p_, i8p_, i8p_, i8p_},
                              {ctx_, table[w], b_.CreateBitCast(length, i8p_), b_.CreateBitCast(size, i8p_), b_.CreateBitCast(reach, i8p_)});
      // A table the code's test does not cover: tables_apart decides the whole period.
      auto* fallback = llvm::BasicBlock::Create(cx_, "guards_by_block", fn_);
      auto* own_test = llvm::BasicBlock::Create(cx_, "guard_written", fn_);
      b_.CreateCondBr(b_.CreateICmpNE(own, int32(0)), own_test, fallback);
      b_.SetInsertPoint(fallback);
      b_.CreateStore(call(reinterpret_cast<void*>(&native_tables_apart), i32_, {i8p_, i8p_, i32_, i32_},
                          {ctx_, pointer(&p_), int32(static_cast<int>(k)), from_}),
                     result);
      b_.CreateBr(done);
      b_.SetInsertPoint(own_test);
      llvm::Value* len = b_.CreateLoad(i32_, length);
      llvm::Value* n = b_.CreateLoad(i32_, size);
      llvm::Value* r = b_.CreateLoad(i32_, reach);
      // Around the table from `first`, which a position never is more than two turns behind.
      auto around = [&](llvm::Value* e, llvm::Value* first) {
        llvm::Value* d = b_.CreateSub(e, first);
        for (int turn = 0; turn < 2; turn++) d = b_.CreateSelect(b_.CreateICmpSLT(d, int32(0)), b_.CreateAdd(d, n), d);
        return d;
      };
      auto entry_of = [&](llvm::Value* x) {   // round_int(x) for x in range
        return b_.CreateFPToSI(b_.CreateFAdd(b_.CreateFPExt(x, llvm::Type::getDoubleTy(cx_)),
                                             llvm::ConstantFP::get(llvm::Type::getDoubleTy(cx_), 0.5)),
                               i32_);
      };
      auto index = guard_index(g);
      auto [ok0, x0] = in_range(index(from_), len);
      llvm::Value* first = entry_of(x0);
      b_.CreateStore(b_.CreateZExt(b_.CreateNot(ok0), i32_), bad);
      // The entries written: first .. first + span, around the table.
      llvm::Value* span = slot(i32_, 1, 4);
      b_.CreateStore(int32(0), span);
      any_sample(bad, [&](llvm::Value* s) {
        auto [ok, x] = in_range(index(s), len);
        llvm::Value* i = entry_of(x);
        llvm::Value* d = around(i, first);
        llvm::Value* most = b_.CreateLoad(i32_, span);
        b_.CreateStore(b_.CreateSelect(b_.CreateICmpSGT(d, most), d, most), span);
        return b_.CreateOr(b_.CreateNot(ok), b_.CreateICmpSGE(i, n));
      });
      llvm::Value* written = b_.CreateLoad(i32_, span);
      // The reads of the same table: entries j - reach .. j + 1 + reach clear of those written.
      for (std::size_t q = 0; q < u.guards.size(); q++) {
        if (q == w) continue;
        auto* read = llvm::BasicBlock::Create(cx_, "guard_read", fn_);
        auto* after = llvm::BasicBlock::Create(cx_, "guard_read_done", fn_);
        b_.CreateCondBr(b_.CreateICmpEQ(table[q], table[w]), read, after);
        b_.SetInsertPoint(read);
        auto read_index = guard_index(u.guards[q]);
        any_sample(bad, [&](llvm::Value* s) {
          auto [ok, x] = in_range(read_index(s), len);
          llvm::Value* d = around(b_.CreateSub(b_.CreateFPToSI(x, i32_), r), first);
          llvm::Value* near = b_.CreateOr(b_.CreateICmpSLE(d, written),
                                          b_.CreateICmpSGE(b_.CreateAdd(d, b_.CreateAdd(b_.CreateMul(r, int32(2)), int32(1))), n));
          return b_.CreateOr(b_.CreateNot(ok), near);
        });
        b_.CreateBr(after);
        b_.SetInsertPoint(after);
      }
      next(b_.CreateICmpEQ(b_.CreateLoad(i32_, bad), int32(0)), "guard_written_clear");
    }
    // A table only read: every index in range (the reads of a written table were tested with it).
    for (std::size_t q = 0; q < u.guards.size(); q++) {
      if (u.guards[q].write) continue;
      llvm::Value* of_written = b_.getFalse();
      for (std::size_t w = 0; w < u.guards.size(); w++)
        if (u.guards[w].write) of_written = b_.CreateOr(of_written, b_.CreateICmpEQ(table[q], table[w]));
      auto* read = llvm::BasicBlock::Create(cx_, "guard_only_read", fn_);
      auto* after = llvm::BasicBlock::Create(cx_, "guard_only_read_done", fn_);
      b_.CreateCondBr(of_written, after, read);
      b_.SetInsertPoint(read);
      llvm::Value* len = call(reinterpret_cast<void*>(&native_table_length), i32_, {i8p_}, {table[q]});
      auto index = guard_index(u.guards[q]);
      any_sample(bad, [&](llvm::Value* s) { return b_.CreateNot(in_range(index(s), len).first); });
      b_.CreateBr(after);
      b_.SetInsertPoint(after);
    }
    b_.CreateStore(b_.CreateZExt(b_.CreateICmpEQ(b_.CreateLoad(i32_, bad), int32(0)), i32_), result);
    b_.CreateBr(done);
    b_.SetInsertPoint(done);
    return b_.CreateLoad(i32_, result);
  }

  // A per-sample unit: one loop when the generator can express its statements, else the walk.
  void sample_by_sample(const block_unit& u, std::size_t k) {
    if (per_sample_compilable(sa_, u)) return per_sample(u);
    call(reinterpret_cast<void*>(&native_walk_unit), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i32_, i32_},
         {ctx_, pointer(&p_), int32(static_cast<int>(k)), from_});
  }

  // The unit's copy of a variable's buffer a sample late: samples from..frames - 2 move up by one.
  void shift(int src, int dst) {
    llvm::Value* s = buffer_at(src, int32(0));
    llvm::Value* d = buffer_at(dst, int32(1));
    loop(from_, int32(p_.frames - 1), [&](llvm::Value* i) {
      llvm::Value* at = b_.CreateSExt(i, i64_);
      b_.CreateStore(b_.CreateLoad(f32_, b_.CreateGEP(f32_, s, at)), b_.CreateGEP(f32_, d, at));
    });
  }

  // A call of a function of this program by its address.
  llvm::Value* call(void* fn, llvm::Type* ret, std::vector<llvm::Type*> params, std::vector<llvm::Value*> args) {
    auto* ft = llvm::FunctionType::get(ret, params, false);
    auto* callee = llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(i64_, reinterpret_cast<std::uintptr_t>(fn)),
                                                   llvm::PointerType::getUnqual(ft));
    return b_.CreateCall(ft, callee, args);
  }

  // Stack room in the entry block, so that the optimiser can keep it in registers.
  llvm::Value* slot(llvm::Type* t, unsigned count = 1, unsigned align = 8) {
    llvm::IRBuilder<> e(entry_, entry_->begin());
    auto* a = e.CreateAlloca(count == 1 ? t : llvm::ArrayType::get(t, count));
    a->setAlignment(llvm::Align(align));
    return a;
  }
  llvm::Value* byte_slot(std::size_t bytes) {
    return b_.CreateBitCast(slot(llvm::Type::getInt8Ty(cx_), static_cast<unsigned>(bytes), 16), i8p_);
  }
  // Element i of stack room for `count` values of type t.
  llvm::Value* nth(llvm::Value* room, llvm::Type* t, int i) {
    return b_.CreateGEP(t, b_.CreateBitCast(room, llvm::PointerType::getUnqual(t)), int32(i));
  }
  // A field at a byte offset of a record, as a pointer to type t.
  llvm::Value* field(llvm::Value* base, std::size_t offset, llvm::Type* t) {
    auto* at = b_.CreateGEP(llvm::Type::getInt8Ty(cx_), base, llvm::ConstantInt::get(i64_, offset));
    return b_.CreateBitCast(at, llvm::PointerType::getUnqual(t));
  }
  llvm::Value* cell_field(int cell, std::size_t offset, llvm::Type* t) {
    return field(values_, static_cast<std::size_t>(cell) * sizeof(value_cell) + offset, t);
  }
  llvm::Value* cell_value(int cell) { return b_.CreateLoad(f32_, cell_field(cell, offsetof(value_cell, value), f32_)); }
  llvm::Value* cell_table(int cell) { return b_.CreateLoad(i8p_, cell_field(cell, offsetof(value_cell, table), i8p_)); }
  // Sample t of buffer `index` of the plan.
  llvm::Value* buffer_at(int index, llvm::Value* t) {
    llvm::Value* off = b_.CreateAdd(b_.CreateSExt(t, i64_), llvm::ConstantInt::get(i64_, static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(p_.frames)));
    return b_.CreateGEP(f32_, buffers_, off);
  }

  // A loop over i from `begin` to `end` (i32) by `step`, `body` generating its work.
  template <class F>
  void loop(llvm::Value* begin, llvm::Value* end, F body, int step = 1) {
    llvm::BasicBlock* before = b_.GetInsertBlock();
    auto* head = llvm::BasicBlock::Create(cx_, "loop", fn_);
    auto* work = llvm::BasicBlock::Create(cx_, "work", fn_);
    auto* done = llvm::BasicBlock::Create(cx_, "done", fn_);
    b_.CreateBr(head);
    b_.SetInsertPoint(head);
    llvm::PHINode* i = b_.CreatePHI(i32_, 2);
    i->addIncoming(begin, before);
    b_.CreateCondBr(b_.CreateICmpSLT(i, end), work, done);
    b_.SetInsertPoint(work);
    body(static_cast<llvm::Value*>(i));
    llvm::Value* next = b_.CreateAdd(i, int32(step), "", true, true);
    i->addIncoming(next, b_.GetInsertBlock());
    b_.CreateBr(head);
    b_.SetInsertPoint(done);
  }

  // Value i of v.
  llvm::Value* element(const nval& v, llvm::Value* i) {
    if (v.scalar) return v.scalar;
    llvm::Value* at = v.stride ? b_.CreateMul(i, v.stride) : i;
    return b_.CreateLoad(f32_, b_.CreateGEP(f32_, v.ptr, b_.CreateSExt(at, i64_)));
  }
  // Where v's values are and their stride, as a kernel or an output reads them.
  std::pair<llvm::Value*, llvm::Value*> place(const nval& v) {
    if (!v.scalar) return {v.ptr, v.stride ? v.stride : int32(1)};
    llvm::Value* s = slot(f32_, 1, 4);
    b_.CreateStore(v.scalar, s);
    return {s, int32(0)};
  }

  llvm::Value* apply(operator_id op, llvm::Value* a, llvm::Value* b, llvm::Value* c) {
    return native_operator(b_, op, a, b, c);
  }
  // An operator step on the operands `operand` gives for its values.
  template <class F>
  llvm::Value* apply_step(const block_step& st, F operand) {
    const auto op = static_cast<operator_id>(st.op - s_op);
    const int arity = info(op).arity;
    return apply(op, operand(st.a), arity > 1 ? operand(st.b) : nullptr, arity > 2 ? operand(st.c) : nullptr);
  }

  static constexpr std::size_t arg_bytes = sizeof(arg_record);
  static constexpr std::size_t block_arg_bytes = sizeof(block_arg);

  // ---- A program unit: its steps, each a loop over the chunk, in the block evaluator's order. ----

  void program(const block_unit& u) {
    if (!program_gains(p_, u)) {
      call(reinterpret_cast<void*>(&native_run_program), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i8p_, i32_},
           {ctx_, pointer(&p_), pointer(&u), from_});
      return;
    }
    const int n = p_.frames, chunk = p_.chunk;
    if (chunk >= n) {
      chunk_of(u, from_, b_.CreateSub(int32(n), from_));
      return;
    }
    // The chunks start at from, from + chunk, ...; the last one ends at the period's end.
    loop(from_, int32(n), [&](llvm::Value* t) {
      llvm::Value* next = b_.CreateAdd(t, int32(chunk));
      llvm::Value* end = b_.CreateSelect(b_.CreateICmpSLT(next, int32(n)), next, int32(n));
      chunk_of(u, t, b_.CreateSub(end, t));
    }, chunk);
  }

  // Recurrence units k..end - 1, which run side by side (block_unit::beside_previous) over the whole
  // period: each one's steps free of the last sample, then one loop whose every sample runs each
  // one's per-sample steps in turn. Their chains wait each on its own last sample, not on each other.
  void recurrences_beside(std::size_t k, std::size_t end) {
    std::vector<nval> v(p_.values.size());
    llvm::Value* m = b_.CreateSub(int32(p_.frames), from_);
    std::vector<const block_unit*> group;
    for (std::size_t j = k; j < end; j++) {
      const block_unit& u = p_.units[j];
      take_values(u, v, from_);
      steps_before(u, v, from_, m);
      group.push_back(&u);
    }
    recurrence(group, v, from_, m);
  }

  // Whether a program unit may run in one loop with the program units next to it: a whole period at a
  // time, its steps operators that cannot fail (and input reads, made before the loop), its result
  // stored into its variable's buffer or output. Each of its steps reads sample i of its operands and
  // writes sample i, so the units taken a sample at a time in their order compute what they compute
  // one after the other; nothing can fail in them, so no error comes in another order.
  bool fusable(const block_unit& u) const {
    if (u.per_sample || u.recurrent_cell >= 0 || p_.chunk < p_.frames) return false;
    if (!u.is_output && u.store_buffer < 0) return false;
    bool any = false;
    for (const block_step& st : u.steps) {
      if (st.op == s_input) continue;
      if (st.op < s_op || info(static_cast<operator_id>(st.op - s_op)).can_fail) return false;
      any = true;
    }
    return any;
  }

  // Program units k..end - 1 (each fusable, an output only last, none but the first with late copies)
  // in one loop over the period: every sample runs each unit's operators in turn, the values in
  // registers, and stores each unit's result into its variable's buffer, where the units after it read
  // it at the same sample. An output's values are kept in their buffers and output once the loop ends.
  void units_fused(std::size_t k, std::size_t end) {
    std::vector<nval> v(p_.values.size());
    auto val = [&](int x) -> nval& { return v[static_cast<std::size_t>(x)]; };
    llvm::Value* m = b_.CreateSub(int32(p_.frames), from_);
    std::vector<std::vector<const block_step*>> per_sample(end - k);
    for (std::size_t j = k; j < end; j++) {
      const block_unit& u = p_.units[j];
      take_values(u, v, from_);
      for (const block_step& st : u.steps) {
        if (st.op == s_input) {
          val(st.dst) = input_values(st, from_);
          continue;
        }
        if (p_.values[static_cast<std::size_t>(st.dst)].kind == v_scalar)
          val(st.dst).scalar = apply_step(st, [&](int x) { return val(x).scalar; });
        else
          per_sample[j - k].push_back(&st);
      }
    }
    loop(int32(0), m, [&](llvm::Value* i) {
      llvm::Value* at = b_.CreateSExt(i, i64_);
      for (std::size_t j = k; j < end; j++) {
        const block_unit& u = p_.units[j];
        std::map<int, llvm::Value*> here;   // the unit's results at sample i
        auto operand = [&](int x) {
          auto it = here.find(x);
          return it != here.end() ? it->second : element(val(x), i);
        };
        for (const block_step* st : per_sample[j - k]) here[st->dst] = apply_step(*st, operand);
        if (u.is_output) {
          for (int x : u.outputs)
            if (auto it = here.find(x); it != here.end()) b_.CreateStore(it->second, b_.CreateGEP(f32_, val(x).ptr, at));
        } else {
          b_.CreateStore(operand(u.result), b_.CreateGEP(f32_, buffer_at(u.store_buffer, from_), at));
        }
      }
    });
    if (const block_unit& last = p_.units[end - 1]; last.is_output) output(last, v, from_, m);
  }

  // input[channel] of an input step for the chunk from t: its channel checked once, its values or a
  // steady 0.
  nval input_values(const block_step& st, llvm::Value* t) {
    llvm::Value* stride = slot(i32_, 1, 4);
    llvm::Value* at = call(reinterpret_cast<void*>(&native_input_block), i8p_, {i8p_, i32_, i32_, i8p_},
                           {ctx_, int32(st.a), t, b_.CreateBitCast(stride, i8p_)});
    nval d;
    d.ptr = b_.CreateBitCast(at, f32p_);
    d.stride = b_.CreateLoad(i32_, stride);
    return d;
  }

  // An output unit's values for samples t..t + m - 1 added into the instance's outputs.
  void output(const block_unit& u, std::vector<nval>& v, llvm::Value* t, llvm::Value* m) {
    const auto count = static_cast<unsigned>(u.outputs.size());
    llvm::Value* places = slot(i8p_, count);
    llvm::Value* strides = slot(i32_, count, 4);
    for (unsigned i = 0; i < count; i++) {
      auto [ptr, s] = place(v[static_cast<std::size_t>(u.outputs[i])]);
      b_.CreateStore(b_.CreateBitCast(ptr, i8p_), nth(places, i8p_, static_cast<int>(i)));
      b_.CreateStore(s, nth(strides, i32_, static_cast<int>(i)));
    }
    call(reinterpret_cast<void*>(&native_output_block), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i8p_, i32_, i32_, i32_},
         {ctx_, b_.CreateBitCast(places, i8p_), b_.CreateBitCast(strides, i8p_), int32(static_cast<int>(count)), t, m});
  }

  // The unit's values for the chunk from t: constants, cells and the buffers' places.
  void take_values(const block_unit& u, std::vector<nval>& v, llvm::Value* t) {
    for (int k = u.first_value; k < u.end_value; k++) {
      const block_value& bv = p_.values[static_cast<std::size_t>(k)];
      nval& x = v[static_cast<std::size_t>(k)];
      switch (bv.kind) {
        case v_const: x.scalar = real(bv.k); break;
        case v_cell: x.scalar = cell_value(bv.index); break;
        case v_scalar: break;   // set by its step
        default:
          x.ptr = buffer_at(bv.index, t);
          x.buffer_of_plan = true;
          break;
      }
    }
  }

  // The unit's steps for the chunk, of a recurrence only those free of the variable's last sample.
  void steps_before(const block_unit& u, std::vector<nval>& v, llvm::Value* t, llvm::Value* m) {
    auto val = [&](int k) -> nval& { return v[static_cast<std::size_t>(k)]; };
    const auto nsteps = u.recurrent_cell >= 0 ? static_cast<std::size_t>(u.first_sample_step) : u.steps.size();
    for (std::size_t j = 0; j < nsteps; j++) {
      const block_step& st = u.steps[j];
      nval& d = val(st.dst);
      if (st.op >= s_op) {
        // A run of operator steps becomes one loop: each reads sample i of its operands and writes
        // sample i of its result, so taking them a sample at a time computes what taking them a step
        // at a time does, and the values the run alone reads stay in registers.
        std::size_t end = j;
        while (end < nsteps && u.steps[end].op >= s_op) end++;
        operators(u, v, j, end, m);
        j = end - 1;
        continue;
      }
      if (st.op == s_input) {
        d = input_values(st, t);
        continue;
      }
      if (st.op == s_call) {
        if (std::find(made_ahead_.begin(), made_ahead_.end(), &st) != made_ahead_.end()) {
          // The period made already when the instance runs beside others of its instrument, else the call.
          llvm::Value* made = call(reinterpret_cast<void*>(&native_made), i8p_, {i8p_, i8p_}, {ctx_, pointer(&st)});
          auto* use = llvm::BasicBlock::Create(cx_, "made_ahead", fn_);
          auto* compute = llvm::BasicBlock::Create(cx_, "made_here", fn_);
          auto* join = llvm::BasicBlock::Create(cx_, "made", fn_);
          llvm::Value* buffer = d.ptr;
          b_.CreateCondBr(b_.CreateIsNotNull(made), use, compute);
          b_.SetInsertPoint(use);
          llvm::Value* at = b_.CreateGEP(f32_, b_.CreateBitCast(made, f32p_), b_.CreateSExt(t, i64_));
          b_.CreateBr(join);
          b_.SetInsertPoint(compute);
          call_chunk(st, v, buffer, m);
          llvm::BasicBlock* computed = b_.GetInsertBlock();
          b_.CreateBr(join);
          b_.SetInsertPoint(join);
          llvm::PHINode* ptr = b_.CreatePHI(f32p_, 2);
          ptr->addIncoming(at, use);
          ptr->addIncoming(buffer, computed);
          d.ptr = ptr;
          d.buffer_of_plan = false;
          continue;
        }
        call_chunk(st, v, d.ptr, m);
        continue;
      }
    }
  }

  void chunk_of(const block_unit& u, llvm::Value* t, llvm::Value* m) {
    std::vector<nval> v(p_.values.size());
    take_values(u, v, t);
    auto val = [&](int k) -> nval& { return v[static_cast<std::size_t>(k)]; };
    // A recurrence: its steps free of the variable's last sample for the chunk, then the others.
    const bool recurrent = u.recurrent_cell >= 0;
    steps_before(u, v, t, m);
    if (recurrent) {
      recurrence({&u}, v, t, m);
    } else if (u.is_output) {
      output(u, v, t, m);
    } else if (u.store_buffer >= 0) {
      const nval& r = val(u.result);
      const block_value& rv = p_.values[static_cast<std::size_t>(u.result)];
      if (r.buffer_of_plan && rv.kind == v_buffer && rv.index == u.store_buffer) return;   // written in place
      llvm::Value* dst = buffer_at(u.store_buffer, t);
      loop(int32(0), m, [&](llvm::Value* i) { b_.CreateStore(element(r, i), b_.CreateGEP(f32_, dst, b_.CreateSExt(i, i64_))); });
    }
  }

  // The steps of recurrences that need their variable's last sample, a sample at a time in one loop over
  // the chunk (several recurrences side by side: each one's steps in turn for every sample): the last
  // samples and the steps' results stay in registers, and each sample is stored into the variable's
  // buffer, where the next chunk finds the one before its first.
  void recurrence(const std::vector<const block_unit*>& group, std::vector<nval>& v, llvm::Value* t, llvm::Value* m) {
    struct chain {
      const block_unit* u;
      std::vector<sample_call> calls;
      llvm::Value* dst;
      llvm::Value* last;
    };
    std::vector<chain> chains;
    for (const block_unit* u : group) {
      chain& c = chains.emplace_back();
      c.u = u;
      const auto first = static_cast<std::size_t>(u->first_sample_step);
      c.calls.resize(u->steps.size());
      for (std::size_t j = first; j < u->steps.size(); j++) {
        const block_step& st = u->steps[j];
        if (st.op != s_call) continue;
        std::vector<llvm::Value*> tables(static_cast<std::size_t>(st.nargs), nullptr);
        for (int k = 0; k < st.nargs; k++)
          if (const int cell = p_.call_args[static_cast<std::size_t>(st.first_arg + k)].table_cell; cell >= 0)
            tables[static_cast<std::size_t>(k)] = cell_table(cell);
        // The opcode's per-sample function where it has one: a step of it is what a period of one sample
        // of its kernel gives, without the period's set-up.
        c.calls[j] = prepare_call(st.fn, st.fn ? nullptr : st.kernel, st.state_cell, tables);
      }
      c.dst = buffer_at(u->store_buffer, t);
      // Before the pass's first sample the variable is its cell; before a later chunk's, the buffer's
      // sample before it.
      llvm::Value* before = b_.CreateSelect(b_.CreateICmpSGT(t, from_), b_.CreateGEP(f32_, c.dst, llvm::ConstantInt::get(i64_, -1, true)),
                                            cell_field(u->recurrent_cell, offsetof(value_cell, value), f32_));
      c.last = slot(f32_, 1, 4);
      b_.CreateStore(b_.CreateLoad(f32_, before), c.last);
    }
    loop(int32(0), m, [&](llvm::Value* i) {
      for (const chain& c : chains) {
        const block_unit& u = *c.u;
        std::map<int, llvm::Value*> here;   // the sample's values made so far
        here[u.late] = b_.CreateLoad(f32_, c.last);
        auto operand = [&](int x) -> llvm::Value* {
          if (x < 0) return nullptr;
          auto it = here.find(x);
          return it != here.end() ? it->second : element(v[static_cast<std::size_t>(x)], i);
        };
        for (std::size_t j = static_cast<std::size_t>(u.first_sample_step); j < u.steps.size(); j++) {
          const block_step& st = u.steps[j];
          if (st.op == s_call) {
            std::vector<llvm::Value*> values(static_cast<std::size_t>(st.nargs), nullptr);
            for (int k = 0; k < st.nargs; k++)
              values[static_cast<std::size_t>(k)] = operand(p_.call_args[static_cast<std::size_t>(st.first_arg + k)].value);
            here[st.dst] = sample_call_value(c.calls[j], values);
          } else {
            here[st.dst] = apply_step(st, operand);
          }
        }
        llvm::Value* r = operand(u.result);
        b_.CreateStore(r, b_.CreateGEP(f32_, c.dst, b_.CreateSExt(i, i64_)));
        b_.CreateStore(r, c.last);
      }
    });
  }

  // ---- Opcode calls a sample at a time: every one the code makes is emitted here. ----

  // A per-sample call made ready before its loop: the call site's state, and the argument room with
  // the tables in place. With a kernel, each sample is a period of one sample.
  struct sample_call {
    opcode_fn fn = nullptr;
    block_kernel_fn kernel = nullptr;
    int nargs = 0;
    llvm::Value* state = nullptr;
    llvm::Value* args = nullptr;     // arg_records, or the kernel's block_args
    llvm::Value* values = nullptr;   // kernel: a float per argument, which its block_arg points at
    llvm::Value* out = nullptr;      // kernel: its result
    const native_step* step = nullptr;   // the opcode's inline step, when it has one
    llvm::Value* table = nullptr;        // its first table argument
  };

  // `tables`: per argument, its table, or null for a value.
  sample_call prepare_call(opcode_fn fn, block_kernel_fn kernel, int state_cell, const std::vector<llvm::Value*>& tables) {
    static constexpr float zero = 0.0f;
    sample_call sc;
    sc.fn = fn;
    sc.kernel = kernel;
    sc.nargs = static_cast<int>(tables.size());
    sc.state = call(reinterpret_cast<void*>(&native_state), i8p_, {i8p_, i32_}, {ctx_, int32(state_cell)});
    const auto count = static_cast<std::size_t>(std::max(sc.nargs, 1));
    llvm::Value* null = llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_));
    if (kernel) {
      sc.args = byte_slot(block_arg_bytes * count);
      sc.values = slot(f32_, static_cast<unsigned>(count), 4);
      sc.out = slot(f32_, 1, 4);
      for (int i = 0; i < sc.nargs; i++) {
        const std::size_t base = block_arg_bytes * static_cast<std::size_t>(i);
        llvm::Value* table = tables[static_cast<std::size_t>(i)];
        llvm::Value* at = table ? pointer(&zero) : b_.CreateBitCast(nth(sc.values, f32_, i), i8p_);
        b_.CreateStore(at, field(sc.args, base + offsetof(block_arg, values), i8p_));
        b_.CreateStore(int32(0), field(sc.args, base + offsetof(block_arg, stride), i32_));
        b_.CreateStore(table ? table : null, field(sc.args, base + offsetof(block_arg, table), i8p_));
      }
      return sc;
    }
    sc.args = byte_slot(arg_bytes * count);
    sc.step = native_step_of(fn, m_);
    for (int i = 0; i < sc.nargs; i++) {
      const std::size_t base = arg_bytes * static_cast<std::size_t>(i);
      llvm::Value* table = tables[static_cast<std::size_t>(i)];
      if (table && !sc.table) sc.table = table;
      b_.CreateStore(null, field(sc.args, base + offsetof(arg_record, text), i8p_));
      b_.CreateStore(table ? table : null, field(sc.args, base + offsetof(arg_record, table), i8p_));
      b_.CreateStore(real(0.0f), field(sc.args, base + offsetof(arg_record, value), f32_));
    }
    return sc;
  }

  // The call's result for one sample; `values` per argument (null for a table).
  llvm::Value* sample_call_value(const sample_call& sc, const std::vector<llvm::Value*>& values) {
    llvm::Value* env = pointer(&sa_.env);
    if (sc.kernel) {
      for (int i = 0; i < sc.nargs; i++)
        if (llvm::Value* x = values[static_cast<std::size_t>(i)]) b_.CreateStore(x, nth(sc.values, f32_, i));
      call(reinterpret_cast<void*>(sc.kernel), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i8p_, i32_, i32_, i8p_},
           {env, sc.state, sc.args, int32(sc.nargs), int32(1), b_.CreateBitCast(sc.out, i8p_)});
      return b_.CreateLoad(f32_, sc.out);
    }
    auto by_record = [&] {
      for (int i = 0; i < sc.nargs; i++)
        if (llvm::Value* x = values[static_cast<std::size_t>(i)])
          b_.CreateStore(x, field(sc.args, arg_bytes * static_cast<std::size_t>(i) + offsetof(arg_record, value), f32_));
      return call(reinterpret_cast<void*>(sc.fn), f32_, {i8p_, i8p_, i8p_, i32_, i32_},
                  {env, sc.state, sc.args, int32(sc.nargs), int32(ASIG)});
    };
    if (!sc.step) return by_record();
    // The opcode's inline step once its state is made and its table is there; its own call until then,
    // which raises its errors and makes the state.
    return emit_native_step(b_, *sc.step, env, sc.state, sc.table, values, by_record);
  }

  // Operator steps first..end - 1 of the unit. Those whose operands all hold for the period make
  // scalars before the loop; a divisor of 0 among them raises the same error as it would in the loop.
  void operators(const block_unit& u, std::vector<nval>& v, std::size_t first, std::size_t end, llvm::Value* m) {
    auto val = [&](int k) -> nval& { return v[static_cast<std::size_t>(k)]; };
    std::vector<const block_step*> vector_steps;
    for (std::size_t j = first; j < end; j++) {
      const block_step& st = u.steps[j];
      if (p_.values[static_cast<std::size_t>(st.dst)].kind == v_scalar)
        val(st.dst).scalar = apply_step(st, [&](int x) { return val(x).scalar; });
      else
        vector_steps.push_back(&st);
    }
    if (vector_steps.empty()) return;
    // The results read after the run: by a later step, as the unit's result or output.
    std::vector<char> kept(p_.values.size(), 0);
    for (std::size_t j = end; j < u.steps.size(); j++)
      for_each_read(u.steps[j], [&](int x) { kept[static_cast<std::size_t>(x)] = 1; });
    if (u.result >= 0) kept[static_cast<std::size_t>(u.result)] = 1;
    for (int x : u.outputs) kept[static_cast<std::size_t>(x)] = 1;
    loop(int32(0), m, [&](llvm::Value* i) {
      std::map<int, llvm::Value*> here;   // the run's results at sample i
      auto operand = [&](int x) {
        auto it = here.find(x);
        return it != here.end() ? it->second : element(val(x), i);
      };
      for (const block_step* st : vector_steps) {
        llvm::Value* x = apply_step(*st, operand);
        here[st->dst] = x;
        if (kept[static_cast<std::size_t>(st->dst)])
          b_.CreateStore(x, b_.CreateGEP(f32_, val(st->dst).ptr, b_.CreateSExt(i, i64_)));
      }
    });
  }

  template <class F>
  void for_each_read(const block_step& st, F f) const {
    if (st.op == s_input) return;
    if (st.op == s_call) {
      for (int i = 0; i < st.nargs; i++)
        if (const int x = p_.call_args[static_cast<std::size_t>(st.first_arg + i)].value; x >= 0) f(x);
      return;
    }
    for (int x : {st.a, st.b, st.c})
      if (x >= 0) f(x);
  }

  void call_chunk(const block_step& st, std::vector<nval>& v, llvm::Value* out, llvm::Value* m) {
    llvm::Value* state = call(reinterpret_cast<void*>(&native_state), i8p_, {i8p_, i32_}, {ctx_, int32(st.state_cell)});
    const block_call_arg* ca = p_.call_args.data() + st.first_arg;
    llvm::Value* env = pointer(&sa_.env);
    if (st.kernel) {
      static constexpr float zero = 0.0f;
      llvm::Value* args = byte_slot(block_arg_bytes * static_cast<std::size_t>(std::max(st.nargs, 1)));
      for (int i = 0; i < st.nargs; i++) {
        const std::size_t base = block_arg_bytes * static_cast<std::size_t>(i);
        llvm::Value *ptr, *stride, *table;
        if (ca[i].table_cell >= 0) {
          ptr = pointer(&zero);
          stride = int32(0);
          table = cell_table(ca[i].table_cell);
        } else {
          auto [pp, ss] = place(v[static_cast<std::size_t>(ca[i].value)]);
          ptr = b_.CreateBitCast(pp, i8p_);
          stride = ss;
          table = llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_));
        }
        b_.CreateStore(ptr, field(args, base + offsetof(block_arg, values), i8p_));
        b_.CreateStore(stride, field(args, base + offsetof(block_arg, stride), i32_));
        b_.CreateStore(table, field(args, base + offsetof(block_arg, table), i8p_));
      }
      call(reinterpret_cast<void*>(st.kernel), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i8p_, i32_, i32_, i8p_},
           {env, state, args, int32(st.nargs), m, b_.CreateBitCast(out, i8p_)});
      return;
    }
    // The opcode's own call per sample; the records hold what stays for the period.
    llvm::Value* rec = byte_slot(arg_bytes * static_cast<std::size_t>(std::max(st.nargs, 1)));
    std::vector<std::pair<std::size_t, nval>> varying;
    for (int i = 0; i < st.nargs; i++) {
      const std::size_t base = arg_bytes * static_cast<std::size_t>(i);
      b_.CreateStore(llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_)), field(rec, base + offsetof(arg_record, text), i8p_));
      if (ca[i].table_cell >= 0) {
        b_.CreateStore(real(0.0f), field(rec, base + offsetof(arg_record, value), f32_));
        b_.CreateStore(cell_table(ca[i].table_cell), field(rec, base + offsetof(arg_record, table), i8p_));
        continue;
      }
      b_.CreateStore(llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_)), field(rec, base + offsetof(arg_record, table), i8p_));
      const nval& x = v[static_cast<std::size_t>(ca[i].value)];
      if (x.scalar) b_.CreateStore(x.scalar, field(rec, base + offsetof(arg_record, value), f32_));
      else varying.emplace_back(base, x);
    }
    loop(int32(0), m, [&](llvm::Value* i) {
      for (const auto& [base, x] : varying) b_.CreateStore(element(x, i), field(rec, base + offsetof(arg_record, value), f32_));
      llvm::Value* r = call(reinterpret_cast<void*>(st.fn), f32_, {i8p_, i8p_, i8p_, i32_, i32_},
                            {env, state, rec, int32(st.nargs), int32(ASIG)});
      b_.CreateStore(r, b_.CreateGEP(f32_, out, b_.CreateSExt(i, i64_)));
    });
  }

  // ---- A per-sample unit: one loop over the period, its cells in registers. ----

  struct input_site {
    llvm::Value* ok = nullptr;
    llvm::Value* at = nullptr;
    llvm::Value* stride = nullptr;
  };

  void per_sample(const block_unit& u) {
    // The cells the unit touches, each in a register for the loop; those it writes or takes from
    // buffers go back to their cells after it, as the walk leaves them.
    std::map<int, llvm::Value*> reg;
    std::map<int, bool> back;
    auto touch = [&](int cell, bool written) {
      if (!reg.count(cell)) {
        llvm::Value* r = slot(f32_, 1, 4);
        b_.CreateStore(cell_value(cell), r);
        reg[cell] = r;
      }
      if (written) back[cell] = true;
    };
    std::vector<std::vector<sample_call>> calls(u.statements.size());
    std::vector<std::vector<input_site>> inputs(u.statements.size());
    for (std::size_t k = 0; k < u.statements.size(); k++) {
      const lowered_statement& l = *u.statements[k]->lowered;
      for (const lowered_step& st : l.steps) {
        if (st.kind == lowered_kind::cell) touch(st.index, false);
        if (st.kind == lowered_kind::input) {
          input_site in;
          llvm::Value* at = slot(i8p_);
          llvm::Value* stride = slot(i32_, 1, 4);
          in.ok = call(reinterpret_cast<void*>(&native_input_channel), i32_, {i8p_, i32_, i8p_, i8p_},
                       {ctx_, int32(st.index), b_.CreateBitCast(at, i8p_), b_.CreateBitCast(stride, i8p_)});
          in.at = b_.CreateBitCast(b_.CreateLoad(i8p_, at), f32p_);
          in.stride = b_.CreateLoad(i32_, stride);
          inputs[k].push_back(in);
        }
        if (st.kind == lowered_kind::call) {
          // The walk's own call: the opcode's per-sample function.
          std::vector<llvm::Value*> tables(static_cast<std::size_t>(st.nargs), nullptr);
          for (int i = 0; i < st.nargs; i++)
            if (const lowered_arg& la = l.args[static_cast<std::size_t>(st.first_arg + i)]; la.table_cell >= 0)
              tables[static_cast<std::size_t>(i)] = cell_table(la.table_cell);
          calls[k].push_back(prepare_call(sa_.impls[st.row], nullptr, st.state_cell, tables));
        }
      }
      if (l.store_cell >= 0) touch(l.store_cell, true);
    }
    for (const auto& [cell, buf] : u.fill) touch(cell, true);
    for (const auto& [cell, buf] : u.spill) touch(cell, false);
    // Each output statement writes its values into a period buffer of its own, value k of sample t at
    // k * frames + t, added to the outputs after the loop. Nothing of the unit reads what it outputs,
    // and each sample of an output channel takes its additions in the same order as sample by sample.
    const auto frames = static_cast<std::size_t>(p_.frames);
    std::vector<float*> out_buffer(u.statements.size(), nullptr);
    for (std::size_t k = 0; k < u.statements.size(); k++)
      if (u.statements[k]->lowered->is_output)
        out_buffer[k] = np_.outputs.emplace_back(u.statements[k]->lowered->results.size() * frames).data();

    loop(from_, int32(p_.frames), [&](llvm::Value* t) {
      for (const auto& [cell, buf] : u.fill) b_.CreateStore(b_.CreateLoad(f32_, buffer_at(buf, t)), reg[cell]);
      for (std::size_t k = 0; k < u.statements.size(); k++) {
        const lowered_statement& l = *u.statements[k]->lowered;
        std::vector<llvm::Value*> value(l.steps.size(), nullptr);
        std::size_t next_call = 0, next_input = 0;
        for (std::size_t i = 0; i < l.steps.size(); i++) {
          const lowered_step& st = l.steps[i];
          switch (st.kind) {
            case lowered_kind::constant: value[i] = real(st.k); break;
            case lowered_kind::cell: value[i] = b_.CreateLoad(f32_, reg[st.index]); break;
            case lowered_kind::input: {
              const input_site& in = inputs[k][next_input++];
              auto* fail = llvm::BasicBlock::Create(cx_, "no_channel", fn_);
              auto* go = llvm::BasicBlock::Create(cx_, "channel", fn_);
              b_.CreateCondBr(b_.CreateICmpEQ(in.ok, int32(0)), fail, go, llvm::MDBuilder(cx_).createBranchWeights(1, 1 << 20));
              b_.SetInsertPoint(fail);
              call(reinterpret_cast<void*>(&native_input_fail), llvm::Type::getVoidTy(cx_), {i8p_, i32_}, {ctx_, int32(st.index)});
              b_.CreateUnreachable();
              b_.SetInsertPoint(go);
              value[i] = b_.CreateLoad(f32_, b_.CreateGEP(f32_, in.at, b_.CreateSExt(b_.CreateMul(t, in.stride), i64_)));
              break;
            }
            case lowered_kind::op: {
              const int arity = info(st.op).arity;
              auto operand = [&](int j) { return arity > j ? value[static_cast<std::size_t>(st.operand[j])] : nullptr; };
              value[i] = apply(st.op, operand(0), operand(1), operand(2));
              break;
            }
            case lowered_kind::call: {
              std::vector<llvm::Value*> values(static_cast<std::size_t>(st.nargs), nullptr);
              for (int a = 0; a < st.nargs; a++)
                if (const lowered_arg& la = l.args[static_cast<std::size_t>(st.first_arg + a)]; la.table_cell < 0)
                  values[static_cast<std::size_t>(a)] = value[static_cast<std::size_t>(la.value)];
              value[i] = sample_call_value(calls[k][next_call++], values);
              break;
            }
          }
        }
        if (l.is_output) {
          for (std::size_t r = 0; r < l.results.size(); r++) {
            llvm::Value* at = b_.CreateGEP(f32_, b_.CreateBitCast(pointer(out_buffer[k] + r * frames), f32p_), b_.CreateSExt(t, i64_));
            b_.CreateStore(value[static_cast<std::size_t>(l.results[r])], at);
          }
        } else if (l.store_cell >= 0) {
          b_.CreateStore(value[static_cast<std::size_t>(l.results[0])], reg[l.store_cell]);
        }
      }
      for (const auto& [cell, buf] : u.spill) b_.CreateStore(b_.CreateLoad(f32_, reg[cell]), buffer_at(buf, t));
    });
    for (const auto& [cell, w] : back)
      b_.CreateStore(b_.CreateLoad(f32_, reg[cell]), cell_field(cell, offsetof(value_cell, value), f32_));
    for (std::size_t k = 0; k < u.statements.size(); k++) {
      if (!out_buffer[k]) continue;
      const auto count = static_cast<unsigned>(u.statements[k]->lowered->results.size());
      llvm::Value* at = slot(i8p_, count);
      llvm::Value* stride = slot(i32_, count, 4);
      for (unsigned r = 0; r < count; r++) {
        llvm::Value* first = b_.CreateGEP(f32_, b_.CreateBitCast(pointer(out_buffer[k] + r * frames), f32p_), b_.CreateSExt(from_, i64_));
        b_.CreateStore(b_.CreateBitCast(first, i8p_), nth(at, i8p_, static_cast<int>(r)));
        b_.CreateStore(int32(1), nth(stride, i32_, static_cast<int>(r)));
      }
      call(reinterpret_cast<void*>(&native_output_block), llvm::Type::getVoidTy(cx_), {i8p_, i8p_, i8p_, i32_, i32_, i32_},
           {ctx_, b_.CreateBitCast(at, i8p_), b_.CreateBitCast(stride, i8p_), int32(static_cast<int>(count)), from_,
            b_.CreateSub(int32(p_.frames), from_)});
    }
  }
};

}  // namespace

// The run's JIT, made on the first compile; none when this machine has no target for it (the
// passes then run as the block evaluator runs them).
native_jit* jit_of(sa_decoder& sa) {
  if (sa.native) return sa.native->jit ? sa.native.get() : nullptr;
  static const bool ready = [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    return true;
  }();
  (void)ready;
  sa.native.reset(new native_jit);
  native_jit& j = *sa.native;
  auto fail = [&](llvm::Error e) {
    llvm::consumeError(std::move(e));
    j.jit.reset();
    return nullptr;
  };
  auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!jtmb) return fail(jtmb.takeError());
  // The code must compute what the other evaluators compute: no contraction into fused multiply-adds,
  // no floating-point shortcut of any kind.
  llvm::TargetOptions& o = jtmb->getOptions();
  o.AllowFPOpFusion = llvm::FPOpFusion::Strict;
  o.UnsafeFPMath = false;
  o.NoInfsFPMath = false;
  o.NoNaNsFPMath = false;
  o.NoSignedZerosFPMath = false;
  jtmb->setCodeGenOptLevel(llvm::CodeGenOpt::Default);
  auto tm = jtmb->createTargetMachine();
  if (!tm) return fail(tm.takeError());
  j.machine = std::move(*tm);
  auto lljit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*jtmb)).create();
  if (!lljit) return fail(lljit.takeError());
  j.jit = std::move(*lljit);
  // What fails in the JIT comes back to compile(), which then leaves the pass to the block evaluator;
  // nothing is printed.
  j.jit->getExecutionSession().setErrorReporter([](llvm::Error e) { llvm::consumeError(std::move(e)); });
  // The optimiser may turn a loop into a call of the C library (memset, memcpy): the process's own.
  auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(j.jit->getDataLayout().getGlobalPrefix());
  if (!process) return fail(process.takeError());
  j.jit->getMainJITDylib().addGenerator(std::move(*process));
  if (auto e = define_native_step_symbols(*j.jit)) return fail(std::move(e));
  return &j;
}

llvm::orc::LLJIT& native_lljit(native_jit& j) { return *j.jit; }
llvm::TargetMachine& native_machine(native_jit& j) { return *j.machine; }

namespace {

void optimise(native_jit& j, llvm::Module& m) {
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cgam;
  llvm::ModuleAnalysisManager mam;
  llvm::PassBuilder pb(j.machine.get());
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  // Not the whole -O2 pipeline: the code is loops over buffers, and what pays is registers for the
  // cells, invariant loads out of the loops and the vectoriser, whose loops compute element by
  // element what the scalar ones do. The rest of -O2 would take longer than it saves on a short run.
  llvm::ModulePassManager mpm;
  // The opcodes' steps linked into the module are inlined first, so that their work is optimised with
  // the loop's.
  const bool steps = link_native_steps(m);
  const std::string pipeline = std::string(steps ? native_steps_inline_passes : "") +
                               "function(sroa,early-cse,instcombine,simplifycfg,loop-mssa(licm),"
                               "loop-vectorize<interleave-forced-only>,instcombine,simplifycfg)" +
                               (steps ? native_steps_cleanup_passes : "");
  if (auto e = pb.parsePassPipeline(mpm, pipeline))
    internal_error("the native code generator has no pipeline: " + llvm::toString(std::move(e)));
  mpm.run(m, mam);
}

std::unique_ptr<native_pass> compile(sa_decoder& sa, const block_pass_plan& p, const lanes_plan* lanes) {
  native_jit* jp = jit_of(sa);
  if (!jp) return nullptr;
  native_jit& j = *jp;
  auto cx = std::make_unique<llvm::LLVMContext>();
  auto m = std::make_unique<llvm::Module>("pass", *cx);
  m->setDataLayout(j.machine->createDataLayout());
  m->setTargetTriple(j.machine->getTargetTriple().str());
  const std::string name = "pass" + std::to_string(j.compiled++);
  auto np = std::make_unique<native_pass>();
  std::vector<const block_step*> made_ahead;
  if (lanes) {
    made_ahead.push_back(lanes->oscil);
    if (lanes->section) made_ahead.push_back(lanes->section);
  }
  generator g(sa, p, *cx, *m, *np, std::move(made_ahead));
  g.pass(name);
  if (llvm::verifyModule(*m, &llvm::errs())) internal_error("the native code generator made bad code");
  optimise(j, *m);
  if (auto e = j.jit->addIRModule(llvm::orc::ThreadSafeModule(std::move(m), std::move(cx)))) {
    llvm::consumeError(std::move(e));
    return nullptr;
  }
  auto sym = j.jit->lookup(name);
  if (!sym) {
    llvm::consumeError(sym.takeError());
    return nullptr;
  }
  np->fn = reinterpret_cast<native_pass::fn_type>(static_cast<std::uintptr_t>(sym->getAddress()));
  return np;
}

// Whether the generator knows every form the plan uses. The steps of a recurrence that run a sample at
// a time are operators and calls: a plan with anything else there runs as block.
bool plan_supported(const block_pass_plan& p) {
  for (const block_unit& u : p.units) {
    if (u.recurrent_cell < 0) continue;
    if (u.store_buffer < 0 || u.late < 0) return false;
    for (std::size_t j = static_cast<std::size_t>(u.first_sample_step); j < u.steps.size(); j++) {
      const block_step& st = u.steps[j];
      if (st.op == s_input || (st.op == s_call && !st.kernel && !st.fn)) return false;
    }
  }
  return true;
}

// Whether the code would gain on the block evaluator by more than its compiling costs. What the block
// evaluator walks sample by sample (a per-sample unit outside a table cycle, a recurrence whose steps
// run one at a time) the code runs many times faster, whatever the cost. A recurrence's chain is a
// loop the block evaluator runs well already and the code a few times faster: a gain that pays for the
// plan's code within a few seconds of a voice only when the chains have a fifth as many steps as that
// code has (the programs it compiles and the guards of its table cycles). A table cycle's walk runs only
// in periods where its guards fail, so it counts for neither.
bool worth_compiling(const sa_decoder& sa, const block_pass_plan& p) {
  std::size_t chained = 0, code = 0;
  auto program_code = [&](const block_unit& u) { return program_gains(p, u) ? u.steps.size() : 0; };
  for (const block_unit& u : p.units) {
    if (u.per_sample && u.programs.empty()) {
      if (per_sample_compilable(sa, u)) return true;
    } else if (u.per_sample) {
      code += 4 * u.guards.size();
      for (const block_unit& g : u.programs) code += program_code(g);
    } else if (u.recurrent_cell >= 0) {
      if (!u.chain) return true;
      chained += u.steps.size() - static_cast<std::size_t>(u.first_sample_step);
      code += u.steps.size();
    } else {
      code += program_code(u);
    }
  }
  return chained > 0 && 5 * chained >= code;
}

}  // namespace

const native_pass* native_pass_of(sa_decoder& sa, const instr_plan& plan) {
  if (!plan.native_tried) {
    plan.native_tried = true;
    if (plan.block_pass && plan_supported(*plan.block_pass) &&
        (sa.native_every_plan || worth_compiling(sa, *plan.block_pass)))
      plan.native = compile(sa, *plan.block_pass, plan.lanes.get());
  }
  return plan.native.get();
}

void run_native_pass(context& c, const block_pass_plan& p, const native_pass& np) {
  // As run_block_pass: the first sample walked when the units could report errors in another order,
  // the units from there on, then the cells that take the period's last value.
  const int from = walk_first_sample(c, p);
  if (from < 0) return;
  np.fn(&c, c.values.data(), c.work->block.buffers.data(), from);
  take_finals(c, p);
}
