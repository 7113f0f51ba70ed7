#include "runtime/block_eval.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "library/opcode_support.h"
#include "library/wavetable.h"
#include "runtime/dependence.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "runtime/workspace.h"
#include "semantics/core_opcodes.h"
#include "semantics/semantics.h"
#include "util/errors.h"

namespace {

constexpr std::size_t max_planned_statements = 256;
constexpr std::size_t most_chain_steps = 32;
constexpr std::size_t chain_reach = 3;   // a chain's step reads the results of the 3 steps before it at most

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
  std::map<int, int> late;      // cell -> name of its copy a sample late
  std::vector<char> result;     // per name: a step's result rather than a variable's
  int variable(int cell) { return named(of_cell, cell); }
  int late_copy(int cell) { return named(late, cell); }
  // The cell's name in `names`, a new variable's when it has none yet.
  int named(std::map<int, int>& names, int cell) {
    const auto [it, added] = names.emplace(cell, static_cast<int>(result.size()));
    if (added) result.push_back(0);
    return it->second;
  }
  int whole() {
    result.push_back(0);
    return static_cast<int>(result.size()) - 1;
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
  const std::vector<int>& shifted;         // cells the statement reads a sample late (sorted)
  buffer_names& names;
  block_unit& u;
  const std::vector<char>* depends = nullptr;   // recurrence: per lowered step, whether it needs the last sample
  std::vector<char> step_depends{};              // the same per step made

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
          if (ls.index == u.recurrent_cell)
            value_of[i] = u.late;
          else if (std::binary_search(shifted.begin(), shifted.end(), ls.index))
            value_of[i] = value(v_buffer, names.late_copy(ls.index));
          else if (written.count(ls.index))
            value_of[i] = value(v_buffer, names.variable(ls.index));
          else
            value_of[i] = value(v_cell, ls.index);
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
      if (depends) step_depends.push_back((*depends)[i]);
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

// Whether a statement alone in its cycle is a recurrence on its own variable that can run as a program
// with only the steps that need the variable's last sample taken a sample at a time: it assigns the
// variable, which no other statement writes, and either no step that needs the last sample can fail or
// none of the others can (the steps run first for the chunk then come before them, and the errors must
// come in the walk's order). `depends` gets, per lowered step, whether it needs the last sample.
bool recurrence_program(const run_statement* s, const statement_access& a, const std::vector<statement_access>& acc,
                        std::vector<char>& depends) {
  const lowered_statement* l = s->lowered.get();
  if (!l || l->is_output || s->rate != ASIG || a.sure_write < 0 || l->store_cell != a.sure_write) return false;
  if (a.writes.size() != 1 || a.anywhere_parts > 1 || a.internal_conflicts) return false;
  for (const statement_access& other : acc)
    if (&other != &a && std::binary_search(other.writes.begin(), other.writes.end(), a.sure_write)) return false;
  depends.assign(l->steps.size(), 0);
  bool before_fails = false, after_fails = false, any = false;
  for (std::size_t i = 0; i < l->steps.size(); i++) {
    const lowered_step& ls = l->steps[i];
    bool dep = false, can_fail = false;
    switch (ls.kind) {
      case lowered_kind::constant: break;
      case lowered_kind::cell: dep = ls.index == a.sure_write; break;
      case lowered_kind::input: can_fail = true; break;
      case lowered_kind::op:
        for (int k = 0; k < info(ls.op).arity; k++) dep = dep || depends[static_cast<std::size_t>(ls.operand[k])];
        can_fail = info(ls.op).can_fail;
        break;
      case lowered_kind::call:
        for (int k = 0; k < ls.nargs; k++) {
          const lowered_arg& la = l->args[static_cast<std::size_t>(ls.first_arg + k)];
          if (la.value >= 0) dep = dep || depends[static_cast<std::size_t>(la.value)];
        }
        can_fail = true;
        break;
    }
    depends[i] = dep;
    any = any || dep;
    (dep ? after_fails : before_fails) |= can_fail;
  }
  return any && depends[static_cast<std::size_t>(l->results[0])] && !(before_fails && after_fails);
}

// Whether the statements of a cycle may also run as programs, one after the other in program order,
// in a period where their table indexes keep reads and writes apart: only tables tie them (each of its
// tables written by one tableread-free call, no other table or array or shared thing), no statement
// reads a value that it or a later one of them assigns, and nothing can fail but the table calls
// (whose indexes the guard checks) and the input's channel (at the first sample, in program order).
bool table_cycle(const std::vector<const run_statement*>& stmts,
                 const std::vector<statement_access>& acc, const pass_component& comp) {
  if (comp.members.size() < 2) return false;
  std::map<int, int> writers;   // table thing -> writing calls
  for (std::size_t i = 0; i < comp.members.size(); i++) {
    const auto m = static_cast<std::size_t>(comp.members[i]);
    const statement_access& a = acc[m];
    // A tablewrite reads and writes its table, which marks it as two parts meeting: fine when it is the
    // statement's only table call (counted below).
    if (!programmable(stmts[m]) || (a.internal_conflicts & ~res_tables)) return false;
    if ((a.shared_reads | a.shared_writes) & ~(res_io | res_failing)) return false;
    for (const pass_thing& t : a.thing_reads)
      if (t.kind != res_tables || t.id == 0) return false;
    for (const pass_thing& t : a.thing_writes)
      if (t.kind != res_tables || t.id == 0 || ++writers[t.id] > 1) return false;
    for (std::size_t j = i; j < comp.members.size(); j++)
      for (int cell : acc[static_cast<std::size_t>(comp.members[j])].writes)
        if (std::binary_search(a.reads.begin(), a.reads.end(), cell)) return false;
    const lowered_statement* l = stmts[m]->lowered.get();
    int calls = 0, writes = 0;
    for (const lowered_step& ls : l->steps) {
      if (ls.kind == lowered_kind::op && info(ls.op).can_fail) return false;
      if (ls.kind != lowered_kind::call) continue;
      const char* name = core_opcodes[ls.row].name;
      const bool read = std::string_view(name) == "tableread", write = std::string_view(name) == "tablewrite";
      if (!(read || write) || ls.nargs != (write ? 3 : 2)) return false;
      calls++;
      writes += write;
      const lowered_arg& table = l->args[static_cast<std::size_t>(ls.first_arg)];
      const lowered_arg& index = l->args[static_cast<std::size_t>(ls.first_arg + 1)];
      if (table.table_cell < 0 || index.value < 0) return false;
      // The index must be known before the cycle runs: a constant, or a cell none of its statements sets.
      const lowered_step& x = l->steps[static_cast<std::size_t>(index.value)];
      if (x.kind != lowered_kind::constant && x.kind != lowered_kind::cell) return false;
      if (x.kind == lowered_kind::cell)
        for (int other : comp.members) {
          const std::vector<int>& w = acc[static_cast<std::size_t>(other)].writes;
          if (std::binary_search(w.begin(), w.end(), x.index)) return false;
        }
    }
    if (writes && calls > 1) return false;
    if (!writes && (a.internal_conflicts & res_tables)) return false;
  }
  return true;
}

// The table calls of a program made for a table cycle, each with its table and the value of its index.
void add_guards(const block_pass_plan& p, const block_unit& program, std::vector<table_guard>& guards) {
  for (const block_step& st : program.steps) {
    if (st.op != s_call) continue;
    const block_call_arg* ca = p.call_args.data() + st.first_arg;
    guards.push_back({ca[0].table_cell, ca[1].value, st.nargs == 3});
  }
}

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
  std::vector<block_unit*> programs;
  for (block_unit& u : p.units) {
    if (!u.per_sample) programs.push_back(&u);
    for (block_unit& g : u.programs) programs.push_back(&g);
  }
  int group_top = next;   // above the buffers of the units a unit runs beside
  for (block_unit* program : programs) {
    block_unit& u = *program;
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
    int top = u.beside_previous ? group_top : next;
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
    group_top = top;
  }
  for (block_value& v : p.values)
    if (v.kind == v_buffer) v.index = place[static_cast<std::size_t>(v.index)];
  for (block_unit& u : p.units)
    for (block_unit& g : u.programs)
      if (g.store_buffer >= 0) g.store_buffer = place[static_cast<std::size_t>(g.store_buffer)];
  for (block_unit& u : p.units) {
    if (u.store_buffer >= 0) u.store_buffer = place[static_cast<std::size_t>(u.store_buffer)];
    for (auto& f : u.fill) f.second = place[static_cast<std::size_t>(f.second)];
    for (auto& f : u.spill) f.second = place[static_cast<std::size_t>(f.second)];
    for (auto& f : u.shifts) f = {place[static_cast<std::size_t>(f.first)], place[static_cast<std::size_t>(f.second)]};
  }
  for (auto& f : p.finals) f.second = place[static_cast<std::size_t>(f.second)];
  for (auto& f : p.shift_starts) f.second = place[static_cast<std::size_t>(f.second)];
  p.nbuffers = most;
}

// Whether a recurrence's per-sample steps are operators that cannot fail.
bool chain_cannot_fail(const block_unit& u) {
  for (std::size_t j = static_cast<std::size_t>(u.first_sample_step); j < u.steps.size(); j++) {
    const int op = u.steps[j].op;
    if (op < s_op || info(static_cast<operator_id>(op - s_op)).can_fail) return false;
  }
  return true;
}

// Groups of recurrence units next to each other that may run side by side (block_unit::beside_previous):
// a period at a time, each a statement that writes its own variable only, none reading a variable
// another of the group writes.
void mark_recurrences_beside(block_pass_plan& p, const std::vector<const run_statement*>& stmts,
                             const std::vector<statement_access>& acc, const std::vector<int>& unit_of) {
  if (p.chunk < p.frames) return;
  std::vector<int> statement_of(p.units.size(), -1);
  for (std::size_t i = 0; i < stmts.size(); i++) statement_of[static_cast<std::size_t>(unit_of[i])] = static_cast<int>(i);
  auto apart = [&](const statement_access& a, const statement_access& b) {
    for (int cell : a.writes)
      if (std::binary_search(b.reads.begin(), b.reads.end(), cell)) return false;
    for (int cell : b.writes)
      if (std::binary_search(a.reads.begin(), a.reads.end(), cell)) return false;
    return true;
  };
  std::vector<int> group;   // the statements of the group so far
  for (std::size_t k = 0; k < p.units.size(); k++) {
    block_unit& u = p.units[k];
    const int m = statement_of[k];
    const statement_access* a = m >= 0 ? &acc[static_cast<std::size_t>(m)] : nullptr;
    if (u.per_sample || u.recurrent_cell < 0 || !a->thing_writes.empty() || a->shared_writes) {
      group.clear();
      continue;
    }
    bool beside = !group.empty() && u.shifts.empty() && chain_cannot_fail(p.units[k - 1]);
    for (int g : group) beside = beside && apart(*a, acc[static_cast<std::size_t>(g)]);
    u.beside_previous = beside;
    if (!beside) group.clear();
    group.push_back(m);
  }
}

}  // namespace

std::unique_ptr<block_pass_plan> make_block_plan(const sa_decoder& sa, const instr_plan& plan) {
  // Order: the statements' dependences and the order of their components.
  const std::vector<const run_statement*> stmts = audio_statements(plan.code);
  if (stmts.empty()) return nullptr;
  std::vector<statement_access> acc = pass_access(stmts, sa.env.srate);
  std::vector<pass_component> order = schedule_pass(acc);
  // Errors: whether, and how, the units can give the walk's first error. Units that may each fail at
  // any sample would report their errors in the order the units run: the statements that may fail at
  // any sample, with whatever lies between them in the order, become one unit run sample by sample.
  error_policy policy = error_order(order, acc);
  if (policy == error_policy::refuse) {
    for (statement_access& a : acc)
      if (a.fails == fails_anywhere) {
        a.shared_reads |= res_failing;
        a.shared_writes |= res_failing;
      }
    order = schedule_pass(acc);
    policy = error_order(order, acc);
  }
  if (policy == error_policy::refuse) return nullptr;
  // Independent recurrences next to each other, where that keeps the errors as they were.
  if (std::vector<pass_component> together = schedule_pass(acc, true); error_order(together, acc) == policy)
    order = std::move(together);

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
    std::vector<char> depends;
    if (!comp.cyclic && a.anywhere_parts <= 1 && !a.internal_conflicts && programmable(first)) {
      u.first_value = static_cast<int>(p->values.size());
      unit_maker{sa, *p, written, a.shifted_reads, names, u}.statement_(first);
      u.end_value = static_cast<int>(p->values.size());
      any_program = true;
    } else if (comp.members.size() == 1 && recurrence_program(first, a, acc, depends)) {
      u.first_value = static_cast<int>(p->values.size());
      u.recurrent_cell = a.sure_write;
      u.late = static_cast<int>(p->values.size());
      p->values.push_back({v_buffer, 0, names.whole()});
      unit_maker maker{sa, *p, written, a.shifted_reads, names, u, &depends};
      maker.statement_(first);
      u.end_value = static_cast<int>(p->values.size());
      // The steps free of the last sample first, in their order, then those that need it.
      std::vector<block_step> ordered;
      for (int pass = 0; pass < 2; pass++)
        for (std::size_t i = 0; i < u.steps.size(); i++)
          if (maker.step_depends[i] == pass) ordered.push_back(u.steps[i]);
      u.first_sample_step = static_cast<int>(std::count(maker.step_depends.begin(), maker.step_depends.end(), 0));
      u.steps = std::move(ordered);
      const std::size_t sample_steps = u.steps.size() - static_cast<std::size_t>(u.first_sample_step);
      u.chain = sample_steps >= 1 && sample_steps <= most_chain_steps && u.steps.back().dst == u.result;
      for (std::size_t j = static_cast<std::size_t>(u.first_sample_step); j < u.steps.size() && u.chain; j++) {
        const block_step& st = u.steps[j];
        // Operators, and calls with a period kernel and at most three arguments.
        if (st.op == s_call ? !st.kernel || st.nargs > 3 : st.op < s_op) u.chain = false;
        std::vector<int> operands{st.a, st.b, st.c};
        if (st.op == s_call) {
          operands.assign(3, -1);
          for (int k = 0; k < st.nargs; k++) operands[static_cast<std::size_t>(k)] = p->call_args[static_cast<std::size_t>(st.first_arg + k)].value;
        }
        for (int v : operands)
          for (std::size_t i = static_cast<std::size_t>(u.first_sample_step); i < u.steps.size(); i++)
            if (v >= 0 && u.steps[i].dst == v && !(i < j && j - i <= chain_reach)) u.chain = false;
      }
      any_program = true;
    } else {
      // jumps_away let through only jumps on to the next statement, which the unit's order keeps.
      u.per_sample = true;
      for (int m : comp.members) u.statements.push_back(stmts[static_cast<std::size_t>(m)]);
      if (comp.cyclic && table_cycle(stmts, acc, comp)) {
        for (int m : comp.members) {
          block_unit& g = u.programs.emplace_back();
          const statement_access& ma = acc[static_cast<std::size_t>(m)];
          g.first_value = static_cast<int>(p->values.size());
          unit_maker{sa, *p, written, ma.shifted_reads, names, g}.statement_(stmts[static_cast<std::size_t>(m)]);
          g.end_value = static_cast<int>(p->values.size());
          add_guards(*p, g, u.guards);
        }
        any_program = true;
      }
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
  std::set<int> written_so_far, copy_made;
  for (std::size_t k = 0; k < p->units.size(); k++) {
    block_unit& u = p->units[k];
    std::set<int> late;   // the cells the unit reads a sample late
    for (std::size_t i = 0; i < stmts.size(); i++)
      if (unit_of[i] == static_cast<int>(k)) late.insert(acc[i].shifted_reads.begin(), acc[i].shifted_reads.end());
    for (int cell : late) {
      const int copy = names.late_copy(cell);
      if (copy_made.insert(cell).second) u.shifts.emplace_back(names.variable(cell), copy);
    }
    if (u.per_sample) {
      std::set<int> touched;
      for (std::size_t i = 0; i < stmts.size(); i++)
        if (unit_of[i] == static_cast<int>(k)) {
          touched.insert(acc[i].reads.begin(), acc[i].reads.end());
          touched.insert(acc[i].writes.begin(), acc[i].writes.end());
        }
      for (int cell : touched) {
        if (late.count(cell)) {   // read only: its writer runs in another unit
          u.fill.emplace_back(cell, names.late_copy(cell));
          continue;
        }
        auto it = names.of_cell.find(cell);
        if (it == names.of_cell.end()) continue;
        if (written_so_far.count(cell)) u.fill.emplace_back(cell, it->second);
        if (written_by_unit[k].count(cell)) u.spill.emplace_back(cell, it->second);
      }
    }
    written_so_far.insert(written_by_unit[k].begin(), written_by_unit[k].end());
  }
  for (const auto& [cell, name] : names.of_cell) p->finals.emplace_back(cell, name);
  for (const auto& [cell, name] : names.late) p->shift_starts.emplace_back(cell, name);
  mark_recurrences_beside(*p, stmts, acc, unit_of);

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

// A call for n samples, its operands from sample `at` of theirs on.
void call_step(context& c, const block_pass_plan& plan, block_workspace& p, const block_step& st, float* out, int n,
               int at = 0) {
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
        args[i] = block_arg{p.at[v] + at * p.stride[v], p.stride[v], nullptr};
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
      rec[i].value = p.at[v][at * p.stride[v]];
      varying = varying || p.stride[v] != 0;
    }
  }
  for (int t = 0; t < n; t++) {
    if (varying)
      for (int i = 0; i < st.nargs; i++)
        if (ca[i].value >= 0) {
          const auto v = static_cast<std::size_t>(ca[i].value);
          rec[i].value = p.at[v][(at + t) * p.stride[v]];
        }
    out[t] = st.fn(sa.env, slot, rec, st.nargs, ASIG);
  }
}

// Sample t of a step of a recurrence (its result is a buffer).
void sample_step(context& c, const block_pass_plan& plan, block_workspace& p, const block_step& st, int t) {
  float* out = const_cast<float*>(p.at[static_cast<std::size_t>(st.dst)]) + t;
  auto at = [&](int v) {
    return v < 0 ? 0.0f : p.at[static_cast<std::size_t>(v)][t * p.stride[static_cast<std::size_t>(v)]];
  };
  switch (st.op) {
    case s_call: call_step(c, plan, p, st, out, 1, t); break;
#define ORVANE_OP_CASE(name, token, text, arity, can_fail)                                   \
  case s_op + static_cast<int>(operator_id::name):                                          \
    *out = ops::apply<operator_id::name>(at(st.a), at(st.b), at(st.c)); \
    break;
    ORVANE_OPERATORS(ORVANE_OP_CASE)
#undef ORVANE_OP_CASE
    default: break;
  }
}

// A step of a recurrence's chain with its operands found for the chunk: each is the result of one of
// the `reach` steps before, the variable's last sample or sample t of x[k] (x[k][t * sx[k]]).
struct chain_step {
  static constexpr std::size_t reach = chain_reach;
  enum source : int { outside, last, back1, back2, back3 };
  int op = 0;
  int from[3] = {outside, outside, outside};
  const float* x[3] = {&zero, &zero, &zero};
  int sx[3] = {0, 0, 0};
  // A call: its kernel, run for one sample, its state and its arguments (a table in place of a value).
  block_kernel_fn kernel = nullptr;
  state_slot* slot = nullptr;
  int nargs = 0;
  wavetable* table[3] = {nullptr, nullptr, nullptr};
};

// How many steps before the sample step j (1 to reach) the value v was made, or 0 when it was not.
std::size_t steps_back(const block_unit& u, std::size_t first, std::size_t j, int v) {
  for (std::size_t back = 1; back <= chain_step::reach && back <= j; back++)
    if (u.steps[first + j - back].dst == v) return back;
  return 0;
}

// The recurrence's samples 0..m - 1 of the chunk, each running its chain with the value in a register;
// `last` is the variable before sample 0.
void run_chain(opcode_env& env, const chain_step* in, std::size_t count, float last, float* dst, int m) {
  for (int t = 0; t < m; t++) {
    float r = 0, r2 = 0, r3 = 0;   // the results of the last three steps
    for (std::size_t j = 0; j < count; j++) {
      const chain_step& s = in[j];
      // The operands stay in registers: the results of the steps before never go through memory.
      auto operand = [&](int k) {
        const float outside = s.x[k][t * s.sx[k]];
        switch (s.from[k]) {
          case chain_step::back1: return r;
          case chain_step::back2: return r2;
          case chain_step::back3: return r3;
          case chain_step::last: return last;
          default: return outside;
        }
      };
      const float a = operand(0), b = operand(1), d = operand(2);
      if (s.op == s_call) {
        const float v[3] = {a, b, d};
        block_arg args[3];
        for (int k = 0; k < s.nargs; k++) args[k] = s.table[k] ? block_arg{&zero, 0, s.table[k]} : block_arg{&v[k], 0, nullptr};
        float y;
        s.kernel(env, s.slot, args, s.nargs, 1, &y);
        r3 = r2, r2 = r, r = y;
        continue;
      }
      switch (s.op) {
#define ORVANE_OP_CASE(name, token, text, arity, can_fail) \
  case s_op + static_cast<int>(operator_id::name):         \
    r3 = r2, r2 = r, r = ops::apply<operator_id::name>(a, b, d); \
    break;
        ORVANE_OPERATORS(ORVANE_OP_CASE)
#undef ORVANE_OP_CASE
        default: break;
      }
    }
    dst[t] = r;
    last = r;
  }
}

// The program for samples from..to - 1 of the period; the pass's units start at pass_from.
void run_chunk(context& c, const block_pass_plan& plan, const block_unit& u, int from, int to, int pass_from) {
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
  const std::size_t period_steps = u.recurrent_cell >= 0 ? static_cast<std::size_t>(u.first_sample_step) : u.steps.size();
  for (std::size_t j = 0; j < period_steps; j++) {
    const block_step& st = u.steps[j];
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
      case s_call:
        if (p.ready_count) [[unlikely]]
          if (const float* made = p.made(&st)) {
            p.at[d] = made + from;
            p.stride[d] = 1;
            break;
          }
        call_step(c, plan, p, st, out, m);
        break;
#define ORVANE_OP_CASE(name, token, text, arity, can_fail) \
  case s_op + static_cast<int>(operator_id::name):         \
    operator_loop<operator_id::name, arity>(out, len, p, st); \
    break;
        ORVANE_OPERATORS(ORVANE_OP_CASE)
#undef ORVANE_OP_CASE
      default: break;
    }
  }
  if (u.recurrent_cell >= 0) {
    // Sample by sample: the variable's last sample, the steps that need it, the store.
    float* dst = p.buffers.data() + static_cast<std::size_t>(u.store_buffer) * static_cast<std::size_t>(n) + from;
    float* late = const_cast<float*>(p.at[static_cast<std::size_t>(u.late)]);
    const auto r = static_cast<std::size_t>(u.result);
    const float* src = p.at[r];
    const int sr = p.stride[r];
    const float first = c.values[static_cast<std::size_t>(u.recurrent_cell)].value;
    if (u.chain) {
      chain_step in[most_chain_steps];
      const std::size_t count = u.steps.size() - period_steps;
      for (std::size_t j = 0; j < count; j++) {
        const block_step& st = u.steps[period_steps + j];
        chain_step& s = in[j];
        s.op = st.op;
        int operands[] = {st.a, st.b, st.c};
        if (st.op == s_call) {
          s.kernel = st.kernel;
          s.slot = ops::call_state(c, st.state_cell);
          s.nargs = st.nargs;
          for (int k = 0; k < st.nargs; k++) {
            const block_call_arg& ca = plan.call_args[static_cast<std::size_t>(st.first_arg + k)];
            operands[k] = ca.value;
            if (ca.table_cell >= 0) s.table[k] = c.values[static_cast<std::size_t>(ca.table_cell)].table;
          }
        }
        for (int k = 0; k < 3; k++) {
          const int v = operands[k];
          if (v < 0) continue;
          if (v == u.late) {
            s.from[k] = chain_step::last;
          } else if (const std::size_t back = steps_back(u, period_steps, j, v); back > 0) {
            s.from[k] = chain_step::last + static_cast<int>(back);
          } else {
            s.x[k] = p.at[static_cast<std::size_t>(v)];
            s.sx[k] = p.stride[static_cast<std::size_t>(v)];
          }
        }
      }
      run_chain(c.sa->env, in, count, from > pass_from ? dst[-1] : first, dst, m);
      return;
    }
    for (int t = 0; t < m; t++) {
      late[t] = t > 0 || from > pass_from ? dst[t - 1] : first;
      for (std::size_t j = period_steps; j < u.steps.size(); j++) sample_step(c, plan, p, u.steps[j], t);
      dst[t] = src[t * sr];
    }
  } else if (u.is_output) {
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

// The program for samples from..n - 1 of the period, a chunk at a time. Every step of a chunk runs
// before the next chunk, so the chunk can stay in the cache while the statement is worked through.
void run_program(context& c, const block_pass_plan& plan, const block_unit& u, int from) {
  const int n = plan.frames, chunk = plan.chunk;
  if (chunk >= n) return run_chunk(c, plan, u, from, n, from);
  for (int t = from; t < n; t += chunk) run_chunk(c, plan, u, t, std::min(n, t + chunk), from);
}

// Whether the table cycle's programs give the walk's values and no error for samples from..n - 1: for
// each table, every index in range, and the entries that the reads may take (with the reach of the
// interpolation) clear of those the writes set. Entries are counted around the table from the first
// written, as the reads take them, so a writing index that wraps within the period still has its few
// entries together.
namespace {

using floats4 = float __attribute__((vector_size(16)));
using ints4 = int __attribute__((vector_size(16)));

// tables_apart's loops over a written index of a guard, four samples at a time from sample `from` for as
// long as four are left: each index in 0 .. length - 1 and rounded below size (`bad` when not), and the
// farthest entry from `first` around the table into `span`. Gives the sample the rest starts at. With
// length at most 2^23 the rounding's x + 0.5 is exact in float.
// Four indexes from `at`: whether each is in 0 .. length - 1, and each where it is (0 elsewhere), so that
// what is made of them is defined.
struct indexes4 {
  ints4 in;
  floats4 inside;
};
inline indexes4 indexes_at(const float* at, int length) {
  const float l = static_cast<float>(length);
  const floats4 lim = {l, l, l, l}, zero = {0, 0, 0, 0};
  floats4 x;
  std::memcpy(&x, at, sizeof x);
  const ints4 in = (x >= zero) & (x < lim);
  return {in, reinterpret_cast<floats4>(reinterpret_cast<ints4>(x) & in)};
}

int written_span(const float* at, int from, int n, int length, int size, int first, int& span, bool& bad) {
  const floats4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  ints4 wrong = {0, 0, 0, 0}, far = {span, span, span, span};
  int s = from;
  for (; s + 4 <= n; s += 4) {
    const auto [in, inside] = indexes_at(at + s, length);
    const ints4 i = __builtin_convertvector(inside + half, ints4);
    wrong |= ~in | (i >= size);
    ints4 d = i - first;
    d += (d < 0) & size;
    far = far > d ? far : d;
  }
  for (int k = 0; k < 4; k++) {
    bad = bad || wrong[k] != 0;
    span = std::max(span, far[k]);
  }
  return s;
}

// The same over a read index of the same table: each in 0 .. length - 1 and its entries, with the
// interpolation's reach, clear of those written (0 .. span from `first`), for reach below size.
int reads_clear(const float* at, int from, int n, int length, int size, int first, int span, int reach, bool& bad) {
  ints4 wrong = {0, 0, 0, 0};
  int s = from;
  for (; s + 4 <= n; s += 4) {
    const auto [in, inside] = indexes_at(at + s, length);
    ints4 d = __builtin_convertvector(inside, ints4) - reach - first;
    d += (d < 0) & size;
    d += (d < 0) & size;
    wrong |= ~in | (d <= span) | (d + (2 * reach + 1) >= size);
  }
  for (int k = 0; k < 4; k++) bad = bad || wrong[k] != 0;
  return s;
}

}  // namespace

bool tables_apart(const context& c, const block_pass_plan& p, const block_unit& u, int from) {
  const int n = p.frames;
  const block_workspace& w = c.work->block;
  const int reach = c.sa->env.interp == 0 ? 1 : c.sa->env.interp_quality + 1;
  // The guard's index at sample s is at[s * stride]: the guards run every period, so each finds its
  // values once.
  struct indexes {
    const float* at;
    int stride;
    float operator[](int s) const { return at[s * stride]; }
  };
  auto index_of = [&](const table_guard& x) {
    const block_value& v = p.values[static_cast<std::size_t>(x.index)];
    if (v.kind == v_const) return indexes{&v.k, 0};
    if (v.kind == v_cell) return indexes{&c.values[static_cast<std::size_t>(v.index)].value, 0};
    return indexes{w.buffers.data() + static_cast<std::size_t>(v.index) * static_cast<std::size_t>(n), 1};
  };
  for (const table_guard& g : u.guards) {
    if (!g.write) continue;
    const wavetable* t = c.values[static_cast<std::size_t>(g.table_cell)].table;
    if (!t) return false;
    const int length = t->length, size = opcode_support::table_size(*t);
    // e - start modulo size; the guards run every period, and the difference is nearly always within
    // a turn of the table, where no division is needed.
    auto around = [size](int e, int start) {
      const int d = e - start;
      if (d >= 0 && d < size) return d;
      if (d < 0 && d >= -size) return d + size;
      return (d % size + size) % size;
    };
    int first = -1, span = 0;   // the entries written: first .. first + span, around the table
    const indexes written = index_of(g);
    if (from >= n) continue;
    {
      const float x = written[from];
      if (!(x >= 0 && x < length)) return false;
      first = opcode_support::round_int(x);
      if (first >= size) return false;
    }
    // Every sample looked at, its findings or'ed together, so that the loop has no exit but its end.
    // With both in 0 .. size - 1, i - first is less than a turn of the table either way.
    bool bad = false;
    int s0 = from;
    if (written.stride == 1 && length <= 1 << 23) s0 = written_span(written.at, from, n, length, size, first, span, bad);
    for (int s = s0; s < n; s++) {
      const float x = written[s];
      const bool in = x >= 0 && x < length;
      const int i = static_cast<int>(static_cast<double>(in ? x : 0.0f) + 0.5);   // round_int, in range
      bad |= !in || i >= size;
      const int d = i - first;
      span = std::max(span, d < 0 ? d + size : d);
    }
    if (bad) return false;
    for (const table_guard& r : u.guards) {
      if (&r == &g) continue;
      const wavetable* rt = c.values[static_cast<std::size_t>(r.table_cell)].table;
      if (!rt) return false;
      if (rt != t) continue;
      const indexes read = index_of(r);
      if (reach < size && length <= size) {
        // j - reach in -reach .. size - 1: the distance from `first` within two turns behind and one
        // ahead, brought into 0 .. size - 1 without a division.
        int r0 = from;
        if (read.stride == 1 && length <= 1 << 23) r0 = reads_clear(read.at, from, n, length, size, first, span, reach, bad);
        for (int s = r0; s < n; s++) {
          const float x = read[s];
          const bool in = x >= 0 && x < length;
          int d = static_cast<int>(in ? x : 0.0f) - reach - first;
          d += d < 0 ? size : 0;
          d += d < 0 ? size : 0;
          bad |= !in || d <= span || d + 2 * reach + 1 >= size;
        }
        if (bad) return false;
        continue;
      }
      for (int s = from; s < n; s++) {
        const float x = read[s];
        if (!(x >= 0 && x < length)) return false;
        // Entries j - reach .. j + 1 + reach, from `d` on around the table.
        const int d = around(static_cast<int>(x) - reach, first);
        if (d <= span || d + 2 * reach + 1 >= size) return false;
      }
    }
  }
  // A table only read: every index in range (the reads of a written table were checked with it).
  for (const table_guard& r : u.guards) {
    if (r.write) continue;
    const wavetable* t = c.values[static_cast<std::size_t>(r.table_cell)].table;
    if (!t) return false;
    if (std::any_of(u.guards.begin(), u.guards.end(), [&](const table_guard& g) {
          return g.write && c.values[static_cast<std::size_t>(g.table_cell)].table == t;
        }))
      continue;
    const indexes read = index_of(r);
    const int length = t->length;
    for (int s = from; s < n; s++)
      if (const float x = read[s]; !(x >= 0 && x < length)) return false;
  }
  return true;
}

int walk_first_sample(context& c, const block_pass_plan& p) {
  // When the units could report errors in another order, the first sample runs as the per-sample walk
  // runs it: errors that can come only at a pass's first sample (a missing table, a first call's checks,
  // a steady divisor of 0) then come in program order, and the units take the period from the second
  // sample on.
  if (!p.first_sample_walked) return 0;
  c.sample = 0;
  eval_block(c, *p.code, ASIG);
  return p.frames < 2 ? -1 : 1;
}

void take_finals(context& c, const block_pass_plan& p) {
  const block_workspace& w = c.work->block;
  const int n = p.frames;
  for (const auto& [cell, buf] : p.finals)
    c.values[static_cast<std::size_t>(cell)].value = w.buffers[static_cast<std::size_t>(buf) * n + n - 1];
}

void run_block_pass(context& c, const block_pass_plan& p) {
  block_workspace& w = c.work->block;
  const int n = p.frames;
  const int from = walk_first_sample(c, p);
  if (from < 0) return;
  // A cell read a sample late reads at the first sample what it held before the units run.
  for (const auto& [cell, buf] : p.shift_starts)
    w.buffers[static_cast<std::size_t>(buf) * n + from] = c.values[static_cast<std::size_t>(cell)].value;
  for (const block_unit& u : p.units) {
    for (const auto& [src, dst] : u.shifts) {
      const float* s = w.buffers.data() + static_cast<std::size_t>(src) * n;
      std::copy(s + from, s + n - 1, w.buffers.data() + static_cast<std::size_t>(dst) * n + from + 1);
    }
    if (!u.per_sample) {
      run_program(c, p, u, from);
      continue;
    }
    if (!u.programs.empty() && tables_apart(c, p, u, from)) {
      for (const block_unit& g : u.programs) run_program(c, p, g, from);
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
  take_finals(c, p);
}
