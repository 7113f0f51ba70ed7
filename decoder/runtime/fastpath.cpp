#include "runtime/fastpath.h"

#include "runtime/ops.h"
#include "runtime/records.h"
#include "util/errors.h"
#include "runtime/runtime.h"
#include "semantics/semantics.h"
#include "util/format.h"

namespace {

// The operators come last: F_OP + their operator_id.
enum fast_op : int { F_CONST, F_LOAD, F_CALL, F_INPUT, F_OP };

constexpr int max_stack = 64;

struct compiler {
  sa_decoder& sa;
  fast_code& code;
  int depth = 0;
  int most = 0;

  void push(int n = 1) {
    depth += n;
    if (depth > most) most = depth;
  }

  // Appends the program of a scalar expression; false when the expression does not qualify.
  bool expr_(const run_expr* e) {
    if (!e || e->width != 1) return false;
    fast_insn in;
    switch (e->kind) {
      case NUMBER:
        in.op = F_CONST;
        in.k = e->term->value;
        code.insns.push_back(in);
        push();
        return true;
      case IDENT:
        if (e->access != var_access::plain) return false;
        in.op = F_LOAD;
        in.a = e->slot;
        code.insns.push_back(in);
        push();
        return true;
      case ARRAYREF:
        // input[k] with a constant k: the channel is known before the run, the bounds are checked when read.
        if (e->access != var_access::input || !e->op1 || e->op1->kind != NUMBER) return false;
        in.op = F_INPUT;
        in.a = ops::index(e->op1->term->value);
        code.insns.push_back(in);
        push();
        return true;
      case LP:
        return expr_(e->op1);
      case OPCALL: {
        if (!e->co) return false;
        const opcode_fn fn = sa.impls[static_cast<std::size_t>(e->co - core_opcodes)];
        if (!fn) return false;
        in.op = F_CALL;
        in.fn = fn;
        in.cell = e->state_cell;
        std::vector<fast_arg> args;
        int values = 0;
        if (e->args)
          for (const run_expr* a : *e->args) {
            fast_arg fa;
            const ops::arg_pass how = ops::compiled_arg_pass(a);
            if (how == ops::arg_pass::unknown) return false;
            if (how == ops::arg_pass::table) {
              fa.table = true;
              fa.slot = a->term->sym->slot;
            } else {
              if (!expr_(a)) return false;
              values++;
            }
            args.push_back(fa);
          }
        // Table arguments are taken as they are when the call is made; nothing was pushed for them. The
        // descriptors go in after those of the calls nested in the arguments.
        in.a = static_cast<int>(code.args.size());
        code.args.insert(code.args.end(), args.begin(), args.end());
        in.n = static_cast<int>(args.size());
        in.nvalues = values;
        code.insns.push_back(in);
        depth -= values;
        push();
        return true;
      }
      default: {
        operator_id op;
        if (!operator_of(e->kind, op)) return false;
        const run_expr* const operands[] = {e->op1, e->op2, e->op3};
        const int n = info(op).arity;
        for (int i = 0; i < n; i++)
          if (!expr_(operands[i])) return false;
        in.op = F_OP + static_cast<int>(op);
        code.insns.push_back(in);
        depth -= n - 1;
        return true;
      }
    }
  }
};

}  // namespace

void compile_fast(sa_decoder& sa, run_statement& s) {
  auto code = std::make_unique<fast_code>();
  compiler cc{sa, *code};
  bool ok = false;
  if (s.kind == EQ) {
    if (!s.lhs) {
      ok = cc.expr_(s.ex);
    } else if (s.lhs->plain_scalar()) {
      ok = cc.expr_(s.ex);
      code->lhs_slot = s.lhs->slot;
    }
  } else if (s.kind == OUTPUT && s.params && !s.params->empty()) {
    ok = true;
    for (const run_expr* a : *s.params) ok = ok && cc.expr_(a);
    code->nvalues = static_cast<int>(s.params->size());
  }
  if (!ok || cc.most > max_stack) return;
  s.program = std::move(code);
}

float run_fast(context& c, const fast_code& code, int pass, float* st) {
  int sp = 0;
  const value_cell* cells = c.values.data();
  for (const fast_insn& in : code.insns) {
    switch (in.op) {
      case F_CONST: st[sp++] = in.k; break;
      case F_LOAD: st[sp++] = cells[in.a].value; break;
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
        const std::size_t mark = sa.eval.arg_top;
        if (mark + static_cast<std::size_t>(in.n) > sa.eval.args.size()) runtime_error("Too many opcode arguments.");
        arg_record* rec = sa.eval.args.data() + mark;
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
        if (in.cell < 0 || static_cast<std::size_t>(in.cell) >= c.states.size())
          runtime_error("Opcode state cell out of range.");
        sa.eval.arg_top = mark + static_cast<std::size_t>(in.n);
        const float r = in.fn(sa.env, &c.states[static_cast<std::size_t>(in.cell)], rec, in.n, pass);
        sa.eval.arg_top = mark;
        st[sp++] = r;
        cells = c.values.data();
        break;
      }
      default: break;
    }
  }
  return st[0];
}
