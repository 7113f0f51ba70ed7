#include "runtime/block_eval.h"

#include <algorithm>
#include <map>
#include <set>

#include "runtime/dependence.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "semantics/semantics.h"
#include "util/errors.h"

namespace {

enum block_value_kind : int { v_const, v_cell, v_scalar, v_buffer };

// The binary operators come last: s_binary + their binary_op.
enum block_op : int { s_input, s_neg, s_not, s_sel, s_call, s_binary };

constexpr std::size_t max_planned_statements = 256;

bool has_jump(const run_block* b) {
  if (!b) return false;
  for (const run_statement& s : b->items)
    if (s.jump.set() || has_jump(s.code) || has_jump(s.else_code)) return true;
  return false;
}

// Whether the code jumps anywhere but on to the next statement. The last return of an expanded opcode
// body continues at its caller, the statement after it: a jump that changes nothing.
bool jumps_away(const run_block* code) {
  for (std::size_t i = 0; i < code->items.size(); i++) {
    const run_statement& s = code->items[i];
    if (has_jump(s.code) || has_jump(s.else_code)) return true;
    if (s.jump.set() && !(s.jump.depth == code->depth && s.jump.index == static_cast<int>(i) + 1)) return true;
  }
  return false;
}

// Whether the audio pass enters the statement (as eval_block decides).
bool in_audio_pass(const run_statement* s) {
  switch (s->kind) {
    case OUTPUT:
    case OUTBUS:
    case SPATIALIZE: return true;
    case TURNOFF: return false;
    case WHILE: return s->rate == ASIG;
    default: return s->rate == ASIG || s->rate == SPECIALOP;
  }
}

struct compiler {
  sa_decoder& sa;
  block_pass_plan& p;
  const std::set<int>& written;            // cells written in the pass
  std::map<int, int>& var_buffer;          // cell -> buffer
  int& nbuffers;
  block_unit& u;

  int value(int kind, int index, float k = 0) {
    p.values.push_back({kind, k, index});
    return static_cast<int>(p.values.size()) - 1;
  }
  int buffer_of(int cell) {
    auto it = var_buffer.find(cell);
    if (it != var_buffer.end()) return it->second;
    var_buffer[cell] = nbuffers;
    return nbuffers++;
  }
  int new_buffer() { return value(v_buffer, nbuffers++); }
  bool scalar(int v) const { return p.values[static_cast<std::size_t>(v)].kind != v_buffer; }

  // The step's result: a scalar when every operand is one.
  int result_for(bool all_scalar) {
    if (all_scalar) {
      const int v = value(v_scalar, static_cast<int>(p.scalars.size()));
      p.scalars.push_back(0);
      return v;
    }
    return new_buffer();
  }

  // The value of a scalar expression, its steps appended in evaluation order; -1 when a block program
  // cannot express it.
  int expr_(const run_expr* e) {
    if (!e || e->width != 1) return -1;
    switch (e->kind) {
      case NUMBER: return value(v_const, 0, e->term->value);
      case IDENT:
        if (!e->plain_scalar()) return -1;
        if (written.count(e->slot)) return value(v_buffer, buffer_of(e->slot));
        return value(v_cell, e->slot);
      case ARRAYREF: {
        if (e->access != var_access::input || !e->op1 || e->op1->kind != NUMBER) return -1;
        block_step st;
        st.op = s_input;
        st.a = ops::index(e->op1->term->value);
        st.dst = new_buffer();
        u.steps.push_back(st);
        return st.dst;
      }
      case LP: return expr_(e->op1);
      case UMINUS:
      case NOT: {
        const int a = expr_(e->op1);
        if (a < 0) return -1;
        block_step st;
        st.op = e->kind == UMINUS ? s_neg : s_not;
        st.a = a;
        st.dst = result_for(scalar(a));
        u.steps.push_back(st);
        return st.dst;
      }
      case Q: {
        const int a = expr_(e->op1), b = a < 0 ? -1 : expr_(e->op2), c = b < 0 ? -1 : expr_(e->op3);
        if (c < 0) return -1;
        block_step st;
        st.op = s_sel;
        st.a = a;
        st.b = b;
        st.c = c;
        st.dst = result_for(scalar(a) && scalar(b) && scalar(c));
        u.steps.push_back(st);
        return st.dst;
      }
      case OPCALL: {
        if (!e->co) return -1;
        const std::size_t row = static_cast<std::size_t>(e->co - core_opcodes);
        const opcode_fn fn = sa.impls[row];
        if (!fn) return -1;
        std::vector<block_call_arg> args;
        if (e->args)
          for (const run_expr* a : *e->args) {
            block_call_arg ba;
            const ops::arg_pass how = ops::compiled_arg_pass(a);
            if (how == ops::arg_pass::unknown) return -1;
            if (how == ops::arg_pass::table) {
              ba.table_cell = a->term->sym->slot;
            } else {
              ba.value = expr_(a);
              if (ba.value < 0) return -1;
            }
            args.push_back(ba);
          }
        block_step st;
        st.op = s_call;
        st.fn = fn;
        st.kernel = sa.block_kernels[row];
        st.state_cell = e->state_cell;
        st.first_arg = static_cast<int>(p.call_args.size());
        st.nargs = static_cast<int>(args.size());
        p.call_args.insert(p.call_args.end(), args.begin(), args.end());
        st.dst = new_buffer();
        u.steps.push_back(st);
        return st.dst;
      }
      default: {
        binary_op op;
        if (!binary_op_of(e->kind, op)) return -1;
        const int a = expr_(e->op1), b = a < 0 ? -1 : expr_(e->op2);
        if (b < 0) return -1;
        block_step st;
        st.op = s_binary + static_cast<int>(op);
        st.a = a;
        st.b = b;
        st.dst = result_for(scalar(a) && scalar(b));
        u.steps.push_back(st);
        return st.dst;
      }
    }
  }

  bool statement_(const run_statement* s) {
    if (s->kind == EQ && s->rate == ASIG) {
      if (s->lhs && !s->lhs->plain_scalar()) return false;
      u.result = expr_(s->ex);
      if (u.result < 0) return false;
      if (s->lhs) {
        u.store_buffer = buffer_of(s->lhs->slot);
        // The last step writes straight into the variable's buffer: every loop reads sample i of its
        // operands before it writes sample i, so the variable may be among them. A step whose operands
        // all hold for the period makes one scalar, which the store spreads over the buffer instead.
        block_value& r = p.values[static_cast<std::size_t>(u.result)];
        if (!u.steps.empty() && u.steps.back().dst == u.result && u.steps.back().op != s_input &&
            r.kind == v_buffer)
          r.index = u.store_buffer;
      }
      return true;
    }
    if (s->kind == OUTPUT && s->params && !s->params->empty()) {
      for (const run_expr* a : *s->params) {
        const int v = expr_(a);
        if (v < 0) return false;
        u.outputs.push_back(v);
      }
      u.is_output = true;
      return true;
    }
    return false;
  }
};

// Whether the first error of a pass is the one the per-sample walk would report. The first sample of
// every pass runs as the walk runs it, so the errors that can only come at the first sample come in
// program order; after it, at most one unit may fail, or their errors could come in another order.
bool errors_keep_order(const std::vector<pass_component>& order, const std::vector<statement_access>& acc) {
  int later = 0;
  for (const pass_component& comp : order) {
    bool anywhere = false;
    for (int m : comp.members) anywhere = anywhere || acc[static_cast<std::size_t>(m)].fails == fails_anywhere;
    if (anywhere) later++;
  }
  return later <= 1;
}

// Whether running the units from the first sample on gives the walk's first error already: the failing
// statements run in program order and only the last of them may fail after the first sample.
bool errors_in_program_order(const std::vector<pass_component>& order, const std::vector<statement_access>& acc) {
  int last = -1;
  bool later_sample = false;
  for (const pass_component& comp : order) {
    bool fails = false, anywhere = false;
    for (int m : comp.members) {
      const statement_access& a = acc[static_cast<std::size_t>(m)];
      if (a.fails == fails_never) continue;
      if (later_sample || m < last) return false;
      last = m;
      fails = true;
      if (a.fails_out_of_order) return false;
      anywhere = anywhere || a.fails == fails_anywhere;
    }
    if (fails && anywhere) later_sample = true;
  }
  return true;
}

}  // namespace

std::unique_ptr<block_pass_plan> make_block_plan(sa_decoder& sa, const instr_plan& plan) {
  const run_block* code = plan.code;
  if (!code || jumps_away(code)) return nullptr;
  std::vector<const run_statement*> stmts;
  for (const run_statement& s : code->items)
    if (in_audio_pass(&s)) stmts.push_back(&s);
  // The ordering works on a matrix of statements and picks each next component by a search: fine for
  // any instrument written by hand, too slow for a generated one of thousands of statements, which runs
  // sample by sample instead.
  if (stmts.empty() || stmts.size() > max_planned_statements) return nullptr;

  const std::vector<statement_access> acc = pass_access(stmts);
  const std::vector<pass_component> order = schedule_pass(acc);
  if (!errors_keep_order(order, acc)) return nullptr;

  std::set<int> written;
  for (const statement_access& a : acc) written.insert(a.writes.begin(), a.writes.end());

  auto p = std::make_unique<block_pass_plan>();
  p->frames = sa.env.samples_per_kcycle;
  p->code = code;
  p->first_sample_walked = !errors_in_program_order(order, acc);
  std::map<int, int> var_buffer;
  int nbuffers = 0;
  bool any_program = false;
  std::vector<int> unit_of(stmts.size(), -1);
  for (const pass_component& comp : order) {
    p->units.emplace_back();
    block_unit& u = p->units.back();
    for (int m : comp.members) unit_of[static_cast<std::size_t>(m)] = static_cast<int>(p->units.size()) - 1;
    const statement_access& a = acc[static_cast<std::size_t>(comp.members[0])];
    bool compiled = false;
    if (!comp.cyclic && a.anywhere_parts <= 1 && !a.internal_conflicts) {
      const std::size_t values_before = p->values.size(), args_before = p->call_args.size();
      const std::map<int, int> buffers_before = var_buffer;
      const int nbuffers_before = nbuffers;
      const std::size_t scalars_before = p->scalars.size();
      u.first_value = static_cast<int>(values_before);
      compiler cc{sa, *p, written, var_buffer, nbuffers, u};
      compiled = cc.statement_(stmts[static_cast<std::size_t>(comp.members[0])]);
      if (!compiled) {   // undo what the attempt added
        p->values.resize(values_before);
        p->call_args.resize(args_before);
        p->scalars.resize(scalars_before);
        var_buffer = buffers_before;
        nbuffers = nbuffers_before;
        u = block_unit{};
      } else {
        u.end_value = static_cast<int>(p->values.size());
        any_program = true;
      }
    }
    if (!compiled) {
      // jumps_away let through only jumps on to the next statement, which the unit's order keeps.
      u.per_sample = true;
      for (int m : comp.members) u.statements.push_back(stmts[static_cast<std::size_t>(m)]);
    }
  }
  if (!any_program) return nullptr;

  // Cells a per-sample unit shares with other units go through buffers too.
  std::map<int, std::set<int>> units_of_cell;
  for (std::size_t i = 0; i < stmts.size(); i++) {
    for (int cell : acc[i].reads) units_of_cell[cell].insert(unit_of[i]);
    for (int cell : acc[i].writes) units_of_cell[cell].insert(unit_of[i]);
  }
  for (const auto& [cell, units] : units_of_cell)
    if (written.count(cell) && (units.size() > 1 || var_buffer.count(cell))) {
      if (!var_buffer.count(cell)) var_buffer[cell] = nbuffers++;
    }
  std::vector<std::set<int>> written_by_unit(p->units.size());
  for (std::size_t i = 0; i < stmts.size(); i++)
    written_by_unit[static_cast<std::size_t>(unit_of[i])].insert(acc[i].writes.begin(), acc[i].writes.end());
  std::set<int> written_so_far;
  for (std::size_t k = 0; k < p->units.size(); k++) {
    block_unit& u = p->units[k];
    if (u.per_sample) {
      std::set<int> touched;
      for (std::size_t i = 0; i < stmts.size(); i++)
        if (unit_of[i] == static_cast<int>(k)) {
          touched.insert(acc[i].reads.begin(), acc[i].reads.end());
          touched.insert(acc[i].writes.begin(), acc[i].writes.end());
        }
      for (int cell : touched) {
        auto it = var_buffer.find(cell);
        if (it == var_buffer.end()) continue;
        if (written_so_far.count(cell)) u.fill.emplace_back(cell, it->second);
        if (written_by_unit[k].count(cell)) u.spill.emplace_back(cell, it->second);
      }
    }
    written_so_far.insert(written_by_unit[k].begin(), written_by_unit[k].end());
  }
  for (const auto& [cell, buf] : var_buffer) p->finals.emplace_back(cell, buf);

  p->buffers.assign(static_cast<std::size_t>(nbuffers) * static_cast<std::size_t>(p->frames), 0.0f);
  p->at.assign(p->values.size(), nullptr);
  p->stride.assign(p->values.size(), 0);
  p->kernel_args.assign(std::max<std::size_t>(p->call_args.size(), 1), block_arg{});
  return p;
}

namespace {

constexpr float zero = 0.0f;

template <class F>
[[gnu::always_inline]] inline void unary_loop(float* out, int n, const float* a, int sa, F f) {
  if (sa) {
    for (int i = 0; i < n; i++) out[i] = f(a[i]);
  } else {
    for (int i = 0; i < n; i++) out[i] = f(a[0]);
  }
}

template <binary_op op>
[[gnu::always_inline]] inline void binary_loop(float* out, int n, const float* a, int sa, const float* b, int sb) {
  if (sa && sb) {
    for (int i = 0; i < n; i++) out[i] = ops::binary<op>(a[i], b[i]);
  } else if (sa) {
    const float y = b[0];
    for (int i = 0; i < n; i++) out[i] = ops::binary<op>(a[i], y);
  } else if (sb) {
    const float x = a[0];
    for (int i = 0; i < n; i++) out[i] = ops::binary<op>(x, b[i]);
  } else {
    for (int i = 0; i < n; i++) out[i] = ops::binary<op>(a[0], b[0]);
  }
}

void call_step(context& c, block_pass_plan& p, const block_step& st, float* out, int n) {
  sa_decoder& sa = *c.sa;
  if (st.state_cell < 0 || static_cast<std::size_t>(st.state_cell) >= c.states.size())
    runtime_error("Opcode state cell out of range.");
  state_slot* slot = &c.states[static_cast<std::size_t>(st.state_cell)];
  const block_call_arg* ca = p.call_args.data() + st.first_arg;
  if (st.kernel) {
    block_arg* args = p.kernel_args.data();
    for (int i = 0; i < st.nargs; i++) {
      if (ca[i].table_cell >= 0) {
        args[i] = block_arg{&zero, 0, c.values[static_cast<std::size_t>(ca[i].table_cell)].table};
      } else {
        const auto v = static_cast<std::size_t>(ca[i].value);
        args[i] = block_arg{p.at[v], p.stride[v], nullptr};
      }
    }
    st.kernel(sa.env, slot, args, st.nargs, n, out);
    return;
  }
  // No kernel: the opcode's own call per sample, its argument records made once for the period.
  const std::size_t mark = sa.eval.arg_top;
  if (mark + static_cast<std::size_t>(st.nargs) > sa.eval.args.size()) runtime_error("Too many opcode arguments.");
  arg_record* rec = sa.eval.args.data() + mark;
  // Tables and values given once for the period go into the records once; only the values that vary
  // per sample are refreshed.
  bool varying = false;
  for (int i = 0; i < st.nargs; i++) {
    rec[i] = arg_record{};
    if (ca[i].table_cell >= 0) {
      rec[i].table = c.values[static_cast<std::size_t>(ca[i].table_cell)].table;
    } else {
      const auto v = static_cast<std::size_t>(ca[i].value);
      rec[i].value = p.at[v][0];
      varying = varying || p.stride[v] != 0;
    }
  }
  sa.eval.arg_top = mark + static_cast<std::size_t>(st.nargs);
  for (int t = 0; t < n; t++) {
    if (varying)
      for (int i = 0; i < st.nargs; i++)
        if (ca[i].value >= 0) {
          const auto v = static_cast<std::size_t>(ca[i].value);
          rec[i].value = p.at[v][t * p.stride[v]];
        }
    out[t] = st.fn(sa.env, slot, rec, st.nargs, ASIG);
  }
  sa.eval.arg_top = mark;
}

// The program for samples from..n - 1 of the period.
void run_program(context& c, block_pass_plan& p, block_unit& u, int from) {
  const int n = p.frames;
  const int m = n - from;
  for (int v = u.first_value; v < u.end_value; v++) {
    const block_value& bv = p.values[static_cast<std::size_t>(v)];
    const auto i = static_cast<std::size_t>(v);
    switch (bv.kind) {
      case v_const: p.at[i] = &bv.k; p.stride[i] = 0; break;
      case v_cell: p.at[i] = &c.values[static_cast<std::size_t>(bv.index)].value; p.stride[i] = 0; break;
      case v_scalar: p.at[i] = &p.scalars[static_cast<std::size_t>(bv.index)]; p.stride[i] = 0; break;
      default:
        p.at[i] = p.buffers.data() + static_cast<std::size_t>(bv.index) * static_cast<std::size_t>(n) + from;
        p.stride[i] = 1;
        break;
    }
  }
  for (const block_step& st : u.steps) {
    const auto d = static_cast<std::size_t>(st.dst);
    float* out = const_cast<float*>(p.at[d]);
    const bool one = p.values[d].kind == v_scalar;   // every operand is a scalar: once for the period
    const int len = one ? 1 : m;
    const auto a = static_cast<std::size_t>(st.a), b = static_cast<std::size_t>(st.b);
    switch (st.op) {
      case s_input: {
        const instr_instance* inst = c.instance;
        ops::input(c, st.a, 0);   // the channel's bounds, with the message of a per-sample read
        if (!inst || inst->inputs.empty()) {
          p.at[d] = &zero;
          p.stride[d] = 0;
        } else {
          p.at[d] = inst->inputs[static_cast<std::size_t>(st.a)] + from;
          p.stride[d] = 1;
        }
        break;
      }
      case s_neg: unary_loop(out, len, p.at[a], p.stride[a], ops::negate); break;
      case s_not: unary_loop(out, len, p.at[a], p.stride[a], ops::logical_not); break;
      case s_sel: {
        const auto cc = static_cast<std::size_t>(st.c);
        const float *x = p.at[a], *y = p.at[b], *z = p.at[cc];
        const int sx = p.stride[a], sy = p.stride[b], sz = p.stride[cc];
        for (int i = 0; i < len; i++) out[i] = ops::select(x[i * sx], y[i * sy], z[i * sz]);
        break;
      }
      case s_call: call_step(c, p, st, out, m); break;
#define ORVANE_OP_CASE(name, token, text)                                                        \
  case s_binary + static_cast<int>(binary_op::name):                                         \
    binary_loop<binary_op::name>(out, len, p.at[a], p.stride[a], p.at[b], p.stride[b]);      \
    break;
        ORVANE_BINARY_OPS(ORVANE_OP_CASE)
#undef ORVANE_OP_CASE
      default: break;
    }
  }
  if (u.is_output) {
    const float* v[256];
    int s[256];
    const int count = static_cast<int>(u.outputs.size());
    for (int i = 0; i < count; i++) {
      v[i] = p.at[static_cast<std::size_t>(u.outputs[static_cast<std::size_t>(i)])];
      s[i] = p.stride[static_cast<std::size_t>(u.outputs[static_cast<std::size_t>(i)])];
    }
    add_output(c, planar_values{v, s, count}, {from, m});
  } else if (u.store_buffer >= 0) {
    float* dst = p.buffers.data() + static_cast<std::size_t>(u.store_buffer) * static_cast<std::size_t>(n) + from;
    const auto r = static_cast<std::size_t>(u.result);
    const float* src = p.at[r];
    if (src != dst) {
      if (p.stride[r]) std::copy(src, src + m, dst);
      else std::fill(dst, dst + m, src[0]);
    }
  }
}

}  // namespace

void run_block_pass(context& c, block_pass_plan& p) {
  const int n = p.frames;
  // When the units could report errors in another order, the first sample runs as the per-sample walk
  // runs it: errors that can come only at a pass's first sample (a missing table, a first call's checks,
  // a steady divisor of 0) then come in program order, and the units take the period from the second
  // sample on.
  int from = 0;
  if (p.first_sample_walked) {
    c.sample = 0;
    eval_block(c, *p.code, ASIG);
    if (n < 2) return;
    from = 1;
  }
  for (block_unit& u : p.units) {
    if (!u.per_sample) {
      run_program(c, p, u, from);
      continue;
    }
    for (int t = from; t < n; t++) {
      c.sample = t;
      for (const auto& [cell, buf] : u.fill)
        c.values[static_cast<std::size_t>(cell)].value = p.buffers[static_cast<std::size_t>(buf) * n + t];
      eval_statements(c, u.statements.data(), u.statements.size(), ASIG);
      for (const auto& [cell, buf] : u.spill)
        p.buffers[static_cast<std::size_t>(buf) * n + t] = c.values[static_cast<std::size_t>(cell)].value;
    }
    c.sample = 0;
  }
  for (const auto& [cell, buf] : p.finals)
    c.values[static_cast<std::size_t>(cell)].value = p.buffers[static_cast<std::size_t>(buf) * n + n - 1];
}
