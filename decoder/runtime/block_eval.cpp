#include "runtime/block_eval.h"

#include <algorithm>
#include <map>
#include <set>

#include "runtime/dependence.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "runtime/workspace.h"
#include "semantics/semantics.h"
#include "util/errors.h"

namespace {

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

// The statements the audio pass enters, in program order; none when the pass must run sample by
// sample as a whole. The ordering works on a matrix of statements and picks each next component by a
// search: fine for any instrument written by hand, too slow for a generated one of thousands of
// statements, which runs sample by sample instead.
std::vector<const run_statement*> audio_statements(const run_block* code) {
  std::vector<const run_statement*> stmts;
  if (!code || jumps_away(code)) return stmts;
  for (const run_statement& s : code->items)
    if (pass_enters(s.kind, s.rate, ASIG)) stmts.push_back(&s);
  if (stmts.size() > max_planned_statements) stmts.clear();
  return stmts;
}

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

// How the units of a pass may report their errors: not at all in the walk's order (no plan), as they
// come, or only once the first sample has run as the walk runs it.
enum class error_policy { refuse, as_they_come, walk_first_sample };

error_policy error_order(const std::vector<pass_component>& order, const std::vector<statement_access>& acc) {
  if (!errors_keep_order(order, acc)) return error_policy::refuse;
  return errors_in_program_order(order, acc) ? error_policy::as_they_come : error_policy::walk_first_sample;
}

// The buffers named while units are lowered, before they are laid out: a variable's for the whole pass
// (one per cell), or a step's result, dead once the unit has read it.
struct buffer_names {
  std::map<int, int> of_cell;   // cell -> name
  std::vector<char> result;     // per name: a step's result rather than a variable's
  int variable(int cell) {
    auto it = of_cell.find(cell);
    if (it != of_cell.end()) return it->second;
    const int name = static_cast<int>(result.size());
    result.push_back(0);
    of_cell[cell] = name;
    return name;
  }
  int step_result() {
    result.push_back(1);
    return static_cast<int>(result.size()) - 1;
  }
};

// Whether the statement becomes a block program: it has a linear form and takes effect in the pass.
bool programmable(const run_statement* s) {
  const lowered_statement* l = s->lowered.get();
  return l && (l->is_output || s->rate == ASIG);
}

// A programmable statement made into the program of its unit.
struct unit_maker {
  const sa_decoder& sa;
  block_pass_plan& p;
  const std::set<int>& written;            // cells written in the pass
  buffer_names& names;
  block_unit& u;

  int value(int kind, int index, float k = 0) {
    p.values.push_back({kind, k, index});
    return static_cast<int>(p.values.size()) - 1;
  }
  int new_buffer() { return value(v_buffer, names.step_result()); }
  bool scalar(int v) const { return p.values[static_cast<std::size_t>(v)].kind != v_buffer; }

  // The step's result: a scalar when every operand is one.
  int result_for(bool all_scalar) {
    if (all_scalar) return value(v_scalar, p.nscalars++);
    return new_buffer();
  }

  // Its constants and the cells no statement of the pass writes are read as scalars, the others from
  // their buffers; each step's result is a scalar when all its operands are.
  void statement_(const run_statement* s) {
    const lowered_statement* l = s->lowered.get();
    std::vector<int> value_of(l->steps.size(), -1);
    for (std::size_t i = 0; i < l->steps.size(); i++) {
      const lowered_step& ls = l->steps[i];
      block_step st;
      switch (ls.kind) {
        case lowered_kind::constant: value_of[i] = value(v_const, 0, ls.k); continue;
        case lowered_kind::cell:
          value_of[i] = written.count(ls.index) ? value(v_buffer, names.variable(ls.index)) : value(v_cell, ls.index);
          continue;
        case lowered_kind::input:
          st.op = s_input;
          st.a = ls.index;
          st.dst = new_buffer();
          break;
        case lowered_kind::op: {
          st.op = s_op + static_cast<int>(ls.op);
          int* slots[] = {&st.a, &st.b, &st.c};
          bool all_scalar = true;
          for (int k = 0; k < info(ls.op).arity; k++) {
            *slots[k] = value_of[static_cast<std::size_t>(ls.operand[k])];
            all_scalar = all_scalar && scalar(*slots[k]);
          }
          st.dst = result_for(all_scalar);
          break;
        }
        case lowered_kind::call:
          st.op = s_call;
          st.fn = sa.impls[ls.row];
          st.kernel = sa.block_kernels[ls.row];
          st.state_cell = ls.state_cell;
          st.first_arg = static_cast<int>(p.call_args.size());
          st.nargs = ls.nargs;
          for (int k = 0; k < ls.nargs; k++) {
            const lowered_arg& la = l->args[static_cast<std::size_t>(ls.first_arg + k)];
            block_call_arg ba;
            if (la.table_cell >= 0) ba.table_cell = la.table_cell;
            else ba.value = value_of[static_cast<std::size_t>(la.value)];
            p.call_args.push_back(ba);
          }
          st.dst = new_buffer();
          break;
      }
      u.steps.push_back(st);
      value_of[i] = st.dst;
    }
    if (l->is_output) {
      for (int r : l->results) u.outputs.push_back(value_of[static_cast<std::size_t>(r)]);
      u.is_output = true;
      return;
    }
    u.result = value_of[static_cast<std::size_t>(l->results[0])];
    if (l->store_cell >= 0) {
      u.store_buffer = names.variable(l->store_cell);
      // The last step writes straight into the variable's buffer: every loop reads sample i of its
      // operands before it writes sample i, so the variable may be among them. A step whose operands
      // all hold for the period makes one scalar, which the store spreads over the buffer instead.
      block_value& r = p.values[static_cast<std::size_t>(u.result)];
      if (!u.steps.empty() && u.steps.back().dst == u.result && u.steps.back().op != s_input && r.kind == v_buffer)
        r.index = u.store_buffer;
    }
  }
};

// The values a step reads.
template <class F>
void for_each_operand(const block_pass_plan& p, const block_step& st, F f) {
  if (st.op == s_input) return;   // its `a` is a channel
  if (st.op == s_call) {
    for (int i = 0; i < st.nargs; i++) {
      const block_call_arg& ca = p.call_args[static_cast<std::size_t>(st.first_arg + i)];
      if (ca.value >= 0) f(ca.value);
    }
    return;
  }
  for (int v : {st.a, st.b, st.c})
    if (v >= 0) f(v);
}

// The buffers' places in the workspace: the variables' first, each for the whole pass; then the steps'
// results, each from its step to the last step that reads it, a place taken again once the value in it
// is dead. A step is never given the place of a value it reads: a period kernel may read its input
// after it has written some of its output.
void lay_out_buffers(block_pass_plan& p, const buffer_names& names) {
  std::vector<int> place(names.result.size(), -1);
  int next = 0;
  for (std::size_t b = 0; b < names.result.size(); b++)
    if (!names.result[b]) place[b] = next++;
  int most = next;
  for (block_unit& u : p.units) {
    if (u.per_sample) continue;
    const auto steps = static_cast<int>(u.steps.size());
    // The last reader of each value of the unit; the unit's results are read at its end.
    std::vector<int> last(static_cast<std::size_t>(u.end_value - u.first_value), -1);
    auto read_at = [&](int v, int at) {
      int& l = last[static_cast<std::size_t>(v - u.first_value)];
      l = std::max(l, at);
    };
    for (int j = 0; j < steps; j++) for_each_operand(p, u.steps[static_cast<std::size_t>(j)], [&](int v) { read_at(v, j); });
    if (u.result >= 0) read_at(u.result, steps);
    for (int v : u.outputs) read_at(v, steps);
    auto result_buffer = [&](int v) -> int {   // the name of a step's result buffer held by v, or -1
      const block_value& bv = p.values[static_cast<std::size_t>(v)];
      return bv.kind == v_buffer && names.result[static_cast<std::size_t>(bv.index)] ? bv.index : -1;
    };
    std::vector<int> free;
    int top = next;
    for (int j = 0; j < steps; j++) {
      const block_step& st = u.steps[static_cast<std::size_t>(j)];
      if (const int b = result_buffer(st.dst); b >= 0) {
        if (free.empty()) {
          place[static_cast<std::size_t>(b)] = top++;
        } else {
          place[static_cast<std::size_t>(b)] = free.back();
          free.pop_back();
        }
      }
      for_each_operand(p, st, [&](int v) {
        const int b = result_buffer(v);
        if (b >= 0 && last[static_cast<std::size_t>(v - u.first_value)] == j) free.push_back(place[static_cast<std::size_t>(b)]);
      });
    }
    most = std::max(most, top);
  }
  for (block_value& v : p.values)
    if (v.kind == v_buffer) v.index = place[static_cast<std::size_t>(v.index)];
  for (block_unit& u : p.units) {
    if (u.store_buffer >= 0) u.store_buffer = place[static_cast<std::size_t>(u.store_buffer)];
    for (auto& f : u.fill) f.second = place[static_cast<std::size_t>(f.second)];
    for (auto& f : u.spill) f.second = place[static_cast<std::size_t>(f.second)];
  }
  for (auto& f : p.finals) f.second = place[static_cast<std::size_t>(f.second)];
  p.nbuffers = most;
}

}  // namespace

std::unique_ptr<block_pass_plan> make_block_plan(const sa_decoder& sa, const instr_plan& plan) {
  // Order: the statements' dependences and the order of their components.
  const std::vector<const run_statement*> stmts = audio_statements(plan.code);
  if (stmts.empty()) return nullptr;
  const std::vector<statement_access> acc = pass_access(stmts);
  const std::vector<pass_component> order = schedule_pass(acc);
  // Errors: whether, and how, the units can give the walk's first error.
  const error_policy policy = error_order(order, acc);
  if (policy == error_policy::refuse) return nullptr;

  auto p = std::make_unique<block_pass_plan>();
  p->frames = sa.env.samples_per_kcycle;
  p->chunk = std::max(1, sa.block_chunk > 0 ? std::min(sa.block_chunk, p->frames) : p->frames);
  p->code = plan.code;
  p->first_sample_walked = policy == error_policy::walk_first_sample;

  // Lowering: each component a program when it can be one, or per sample as one unit.
  std::set<int> written;
  for (const statement_access& a : acc) written.insert(a.writes.begin(), a.writes.end());
  buffer_names names;
  bool any_program = false;
  std::vector<int> unit_of(stmts.size(), -1);
  for (const pass_component& comp : order) {
    block_unit& u = p->units.emplace_back();
    for (int m : comp.members) unit_of[static_cast<std::size_t>(m)] = static_cast<int>(p->units.size()) - 1;
    const statement_access& a = acc[static_cast<std::size_t>(comp.members[0])];
    const run_statement* first = stmts[static_cast<std::size_t>(comp.members[0])];
    if (!comp.cyclic && a.anywhere_parts <= 1 && !a.internal_conflicts && programmable(first)) {
      u.first_value = static_cast<int>(p->values.size());
      unit_maker{sa, *p, written, names, u}.statement_(first);
      u.end_value = static_cast<int>(p->values.size());
      any_program = true;
    } else {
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
    if (written.count(cell) && (units.size() > 1 || names.of_cell.count(cell))) names.variable(cell);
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
        auto it = names.of_cell.find(cell);
        if (it == names.of_cell.end()) continue;
        if (written_so_far.count(cell)) u.fill.emplace_back(cell, it->second);
        if (written_by_unit[k].count(cell)) u.spill.emplace_back(cell, it->second);
      }
    }
    written_so_far.insert(written_by_unit[k].begin(), written_by_unit[k].end());
  }
  for (const auto& [cell, name] : names.of_cell) p->finals.emplace_back(cell, name);

  // Layout: the buffers' places, reused by liveness.
  lay_out_buffers(*p, names);
  return p;
}

void fit_workspace(block_workspace& w, const block_pass_plan& p) {
  auto grow = [](auto& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
  };
  grow(w.buffers, static_cast<std::size_t>(p.nbuffers) * static_cast<std::size_t>(p.frames));
  grow(w.scalars, static_cast<std::size_t>(p.nscalars));
  grow(w.at, p.values.size());
  grow(w.stride, p.values.size());
  grow(w.kernel_args, std::max<std::size_t>(p.call_args.size(), 1));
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

template <operator_id op>
[[gnu::always_inline]] inline void binary_loop(float* out, int n, const float* a, int sa, const float* b, int sb) {
  if (sa && sb) {
    for (int i = 0; i < n; i++) out[i] = ops::apply<op>(a[i], b[i]);
  } else if (sa) {
    const float y = b[0];
    for (int i = 0; i < n; i++) out[i] = ops::apply<op>(a[i], y);
  } else if (sb) {
    const float x = a[0];
    for (int i = 0; i < n; i++) out[i] = ops::apply<op>(x, b[i]);
  } else {
    for (int i = 0; i < n; i++) out[i] = ops::apply<op>(a[0], b[0]);
  }
}

template <operator_id op, int arity>
[[gnu::always_inline]] inline void operator_loop(float* out, int n, const block_workspace& p, const block_step& st) {
  const auto a = static_cast<std::size_t>(st.a), b = static_cast<std::size_t>(st.b);
  if constexpr (arity == 1) {
    unary_loop(out, n, p.at[a], p.stride[a], [](float x) { return ops::apply<op>(x); });
  } else if constexpr (arity == 2) {
    binary_loop<op>(out, n, p.at[a], p.stride[a], p.at[b], p.stride[b]);
  } else {
    const auto c = static_cast<std::size_t>(st.c);
    const float *x = p.at[a], *y = p.at[b], *z = p.at[c];
    const int sx = p.stride[a], sy = p.stride[b], sz = p.stride[c];
    for (int i = 0; i < n; i++) out[i] = ops::apply<op>(x[i * sx], y[i * sy], z[i * sz]);
  }
}

void call_step(context& c, const block_pass_plan& plan, block_workspace& p, const block_step& st, float* out, int n) {
  sa_decoder& sa = *c.sa;
  state_slot* slot = ops::call_state(c, st.state_cell);
  const block_call_arg* ca = plan.call_args.data() + st.first_arg;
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
  ops::call_frame frame(c.work->eval);
  arg_record* rec = frame.take(static_cast<std::size_t>(st.nargs));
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
  for (int t = 0; t < n; t++) {
    if (varying)
      for (int i = 0; i < st.nargs; i++)
        if (ca[i].value >= 0) {
          const auto v = static_cast<std::size_t>(ca[i].value);
          rec[i].value = p.at[v][t * p.stride[v]];
        }
    out[t] = st.fn(sa.env, slot, rec, st.nargs, ASIG);
  }
}

// The program for samples from..to - 1 of the period.
void run_chunk(context& c, const block_pass_plan& plan, const block_unit& u, int from, int to) {
  block_workspace& p = c.work->block;
  const int n = plan.frames;
  const int m = to - from;
  for (int v = u.first_value; v < u.end_value; v++) {
    const block_value& bv = plan.values[static_cast<std::size_t>(v)];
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
    const bool one = plan.values[d].kind == v_scalar;   // every operand is a scalar: once for the period
    const int len = one ? 1 : m;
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
      case s_call: call_step(c, plan, p, st, out, m); break;
#define ORVANE_OP_CASE(name, token, text, arity, can_fail) \
  case s_op + static_cast<int>(operator_id::name):         \
    operator_loop<operator_id::name, arity>(out, len, p, st); \
    break;
        ORVANE_OPERATORS(ORVANE_OP_CASE)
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

// The program for samples from..n - 1 of the period, a chunk at a time. Every step of a chunk runs
// before the next chunk, so the chunk can stay in the cache while the statement is worked through.
void run_program(context& c, const block_pass_plan& plan, const block_unit& u, int from) {
  const int n = plan.frames, chunk = plan.chunk;
  if (chunk >= n) return run_chunk(c, plan, u, from, n);
  for (int t = from; t < n; t += chunk) run_chunk(c, plan, u, t, std::min(n, t + chunk));
}

}  // namespace

void run_block_pass(context& c, const block_pass_plan& p) {
  block_workspace& w = c.work->block;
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
  for (const block_unit& u : p.units) {
    if (!u.per_sample) {
      run_program(c, p, u, from);
      continue;
    }
    for (int t = from; t < n; t++) {
      c.sample = t;
      for (const auto& [cell, buf] : u.fill)
        c.values[static_cast<std::size_t>(cell)].value = w.buffers[static_cast<std::size_t>(buf) * n + t];
      eval_statements(c, u.statements.data(), u.statements.size(), ASIG);
      for (const auto& [cell, buf] : u.spill)
        w.buffers[static_cast<std::size_t>(buf) * n + t] = c.values[static_cast<std::size_t>(cell)].value;
    }
    c.sample = 0;
  }
  for (const auto& [cell, buf] : p.finals)
    c.values[static_cast<std::size_t>(cell)].value = w.buffers[static_cast<std::size_t>(buf) * n + n - 1];
}
