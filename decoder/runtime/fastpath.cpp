/*
 * Flattens one lowered statement into a stack program before the run, then evaluates it with a
 * single loop over its instructions. make_fast_code turns each step into one instruction and works
 * out the deepest stack the program reaches, refusing a program that goes beyond max_stack.
 * run_fast trusts that check and tests no bounds, so the two must agree on how many values each
 * instruction takes and leaves. Table arguments travel in a separate descriptor list, not on the
 * stack.
 */
#include "runtime/fastpath.h"

#include <algorithm>

#include "runtime/lowering.h"

#include "runtime/ops.h"
#include "runtime/records.h"
#include "util/errors.h"
#include "runtime/runtime.h"
#include "semantics/semantics.h"
#include "util/format.h"

namespace {

// The operators come last: F_OP + their operator_id.
enum fast_op : int { F_CONST, F_LOAD, F_CALL, F_INPUT, F_OP };

// The header promises callers of run_fast a stack of at least 64 floats, so this limit may not
// grow unless their buffers do.
constexpr int max_stack = 64;

}  // namespace

std::unique_ptr<fast_code> make_fast_code(const sa_decoder& sa, const lowered_statement& l) {
  // The steps stand in evaluation order and each value is read once, by a later step: as a stack
  // program each step takes its operands from the top of the stack and leaves its value there.
  auto code = std::make_unique<fast_code>();
  int depth = 0, most = 0;
  for (const lowered_step& st : l.steps) {
    fast_insn in;
    int pops = 0;
    switch (st.kind) {
      case lowered_kind::constant:
        in.op = F_CONST;
        in.k = st.k;
        break;
      case lowered_kind::cell:
        in.op = F_LOAD;
        in.a = st.index;
        break;
      case lowered_kind::input:
        in.op = F_INPUT;
        in.a = st.index;
        break;
      case lowered_kind::op:
        in.op = F_OP + static_cast<int>(st.op);
        pops = info(st.op).arity;
        break;
      case lowered_kind::call: {
        in.op = F_CALL;
        in.fn = sa.impls[st.row];
        in.cell = st.state_cell;
        in.a = static_cast<int>(code->args.size());
        in.n = st.nargs;
        for (int i = 0; i < st.nargs; i++) {
          const lowered_arg& la = l.args[static_cast<std::size_t>(st.first_arg + i)];
          fast_arg fa;
          // A table argument is read from its cell at call time, so only the other arguments count
          // as values to pop.
          if (la.table_cell >= 0) {
            fa.table = true;
            fa.slot = la.table_cell;
          } else {
            in.nvalues++;
          }
          code->args.push_back(fa);
        }
        pops = in.nvalues;
        break;
      }
    }
    code->insns.push_back(in);
    // Each step leaves one value. For a + b * c the depth goes 1, 2, 3, then 2 and 1 after the two
    // operators, so `most` is 3.
    depth += 1 - pops;
    most = std::max(most, depth);
  }
  code->lhs_slot = l.store_cell;
  code->nvalues = static_cast<int>(l.results.size());
  if (most > max_stack) return nullptr;
  return code;
}

float run_fast(context& c, const fast_code& code, int pass, float* st) {
  int sp = 0;
  const value_cell* cells = c.values.data();
  for (const fast_insn& in : code.insns) {
    switch (in.op) {
      case F_CONST: st[sp++] = in.k; break;
      case F_LOAD: st[sp++] = cells[in.a].value; break;
// The result replaces the first operand. With two operands and sp at 2, sp becomes 1 and st[0]
// takes the result of st[0] and st[1].
#define ORVANE_OP_CASE(name, token, text, arity, can_fail)                                             \
  case F_OP + static_cast<int>(operator_id::name):                                                    \
    sp -= (arity) - 1;                                                                                \
    st[sp - 1] = ops::apply<operator_id::name>(st[sp - 1], (arity) > 1 ? st[sp] : 0.0f, (arity) > 2 ? st[sp + 1] : 0.0f); \
    break;
      ORVANE_OPERATORS(ORVANE_OP_CASE)
#undef ORVANE_OP_CASE
      case F_INPUT: st[sp++] = ops::input(c, in.a, c.sample); break;
      case F_CALL: {
        sa_decoder& sa = *c.sa;
        ops::call_frame frame(c.work->eval);
        arg_record* rec = frame.take(static_cast<std::size_t>(in.n));
        // The values were pushed in argument order, so the first lies deepest and v climbs from
        // there.
        int v = sp - in.nvalues;
        const fast_arg* fa = code.args.data() + in.a;
        for (int i = 0; i < in.n; i++) {
          rec[i].text = nullptr;
          if (fa[i].table) {
            rec[i].table = cells[fa[i].slot].table;
            rec[i].value = 0;
          } else {
            rec[i].table = nullptr;
            rec[i].value = st[v++];
          }
        }
        sp -= in.nvalues;
        st[sp++] = in.fn(sa.env, ops::call_state(c, in.cell), rec, in.n, pass);
        // Fetched again after the call, so that a reallocation of c.values during it leaves no
        // stale pointer here.
        cells = c.values.data();
        break;
      }
      default: break;
    }
  }
  return st[0];
}
