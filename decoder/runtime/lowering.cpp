/*
 * Flattens an expression tree into a list of steps by a recursive walk that appends operands
 * before the step using them. A value is named by its step's index, so -1 is free to mean failure,
 * and it passes up the recursion until the entry point returns null. Both entry points run the
 * same walk; they differ in what they accept around the expression and where its value goes.
 */
#include "runtime/lowering.h"

#include "runtime/ops.h"
#include "runtime/records.h"
#include "runtime/sa_decoder.h"
#include "semantics/semantics.h"

namespace {

// A failed walk leaves the steps it had already appended in `out`, so the caller has to drop the
// whole statement.
struct lowerer {
  const sa_decoder& sa;
  lowered_statement& out;

  int step(const lowered_step& st) {
    out.steps.push_back(st);
    return static_cast<int>(out.steps.size()) - 1;
  }

  // The value of a scalar expression, its steps appended in evaluation order; -1 when it cannot be lowered.
  int expr_(const run_expr* e) {
    if (!e || e->width != 1) return -1;
    lowered_step st;
    switch (e->kind) {
      case NUMBER:
        st.kind = lowered_kind::constant;
        st.k = e->term->value;
        return step(st);
      case IDENT:
        if (!e->plain_scalar()) return -1;
        st.kind = lowered_kind::cell;
        st.index = e->slot;
        return step(st);
      case ARRAYREF:
        if (const int cell = constant_element_cell(e); cell >= 0) {
          st.kind = lowered_kind::cell;
          st.index = cell;
          return step(st);
        }
        // input[k] with a constant k: the channel is known before the run, the bounds are checked when read.
        if (e->access != var_access::input || !e->op1 || e->op1->kind != NUMBER) return -1;
        st.kind = lowered_kind::input;
        st.index = ops::index(e->op1->term->value);
        return step(st);
      case LP: return expr_(e->op1);
      case OPCALL: {
        if (!e->co) return -1;
        const std::size_t row = static_cast<std::size_t>(e->co - core_opcodes);
        if (!sa.impls[row]) return -1;
        // Gathered here first because a nested call appends its own arguments to out.args
        // meanwhile. For f(x, g(y)) on plain scalars, y goes in at 0, then f's pair at 1 and 2, so
        // f gets first_arg 1 and nargs 2 as one unbroken run.
        std::vector<lowered_arg> args;
        if (e->args)
          for (const run_expr* a : *e->args) {
            lowered_arg la;
            const ops::arg_pass how = ops::compiled_arg_pass(a);
            if (how == ops::arg_pass::unknown) return -1;
            if (how == ops::arg_pass::table) {
              // A table argument adds no step; its value stays -1.
              la.table_cell = a->term->sym->slot;
            } else if ((la.value = expr_(a)) < 0) {
              return -1;
            }
            args.push_back(la);
          }
        // The arguments go in after those of the calls nested in them.
        st.kind = lowered_kind::call;
        st.row = row;
        st.state_cell = e->state_cell;
        st.first_arg = static_cast<int>(out.args.size());
        st.nargs = static_cast<int>(args.size());
        out.args.insert(out.args.end(), args.begin(), args.end());
        return step(st);
      }
      default: {
        if (!operator_of(e->kind, st.op)) return -1;
        const run_expr* const operands[] = {e->op1, e->op2, e->op3};
        // For a + b * 2 the steps are a (0), b (1), the constant (2), the product of 1 and 2 (3),
        // then the sum of 0 and 3 (4).
        for (int i = 0; i < info(st.op).arity; i++)
          if ((st.operand[i] = expr_(operands[i])) < 0) return -1;
        st.kind = lowered_kind::op;
        return step(st);
      }
    }
  }
};

}  // namespace

int constant_element_cell(const run_expr* e) {
  if (!e || e->kind != ARRAYREF || e->access != var_access::cells || !e->op1 || e->op1->kind != NUMBER) return -1;
  const symbol* s = e->term ? e->term->sym : nullptr;
  if (!s || !(s->type == IVAR || s->type == KSIG || s->type == ASIG || s->type == XSIG) || s->width < 1 || e->width != 1)
    return -1;
  // With slot 10 and width 4, d[2] is cell 12, while d[4] gives -1 because cell 14 lies past the
  // variable.
  const int k = ops::index(e->op1->term->value);
  if (k < 0 || k >= s->width) return -1;
  return s->slot + k;
}

std::unique_ptr<lowered_statement> lower_statement(const sa_decoder& sa, const run_statement& s) {
  auto out = std::make_unique<lowered_statement>();
  lowerer l{sa, *out};
  if (s.kind == EQ) {
    const int element = constant_element_cell(s.lhs);
    // A null left side is accepted and leaves store_cell at -1; a whole array or an element by a
    // variable index is refused.
    if (s.lhs && !s.lhs->plain_scalar() && element < 0) return nullptr;
    const int v = l.expr_(s.ex);
    if (v < 0) return nullptr;
    out->results.push_back(v);
    if (s.lhs) out->store_cell = element >= 0 ? element : s.lhs->slot;
    return out;
  }
  if (s.kind == OUTPUT && s.params && !s.params->empty()) {
    for (const run_expr* a : *s.params) {
      const int v = l.expr_(a);
      if (v < 0) return nullptr;
      out->results.push_back(v);
    }
    out->is_output = true;
    return out;
  }
  return nullptr;
}

std::unique_ptr<lowered_statement> lower_expression(const sa_decoder& sa, const run_expr* e) {
  auto out = std::make_unique<lowered_statement>();
  lowerer l{sa, *out};
  const int v = l.expr_(e);
  if (v < 0) return nullptr;
  out->results.push_back(v);
  return out;
}
