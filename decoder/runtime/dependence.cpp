#include "runtime/dependence.h"

#include <algorithm>
#include <map>
#include <set>

#include "frontend/operators.h"
#include "library/dsp_lines.h"
#include "runtime/lowering.h"
#include "runtime/records.h"
#include "semantics/core_opcodes.h"
#include "semantics/symbols.h"

namespace {

// Whether a table argument is among a core opcode's parameters.
bool takes_tables(const core_opcode_entry* co) {
  for (int p : co->params)
    if (p == TABLE || p == -TABLE) return true;
  return co->repeat == TABLE;
}

unsigned shared_of(unsigned touches, bool writing) {
  unsigned r = 0;
  if (touches & touch_random) r |= res_random;
  if (touches & touch_dump) r |= res_dump;
  if (writing) {
    if (touches & touch_tempo_write) r |= res_tempo;
    if (touches & touch_tune_write) r |= res_tune;
  } else {
    if (touches & (touch_tempo_read | touch_tempo_write)) r |= res_tempo;
    if (touches & (touch_tune_read | touch_tune_write)) r |= res_tune;
  }
  return r;
}

// The numbers of the tables and arrays of one pass. A variable imported or exported under one name is
// the global it is tied to, so an instrument's name and an opcode's name for one global are one thing.
struct thing_numbers {
  std::map<const symbol*, int> ids;
  pass_thing of(unsigned kind, const symbol* s) {
    if (!s) return {kind, 0};
    if (s->global) s = s->global;
    return {kind, ids.emplace(s, static_cast<int>(ids.size()) + 1).first->second};
  }
};

bool touches_thing(const std::vector<pass_thing>& list, const pass_thing& t) {
  for (const pass_thing& x : list)
    if (may_be_same(x, t)) return true;
  return false;
}

// Whether one of `writes` may be one of `touched`.
bool things_meet(const std::vector<pass_thing>& writes, const std::vector<pass_thing>& touched) {
  for (const pass_thing& w : writes)
    if (touches_thing(touched, w)) return true;
  return false;
}

// Walks one statement in the order the per-sample evaluators evaluate it.
struct walker {
  statement_access& a;
  const std::set<int>& written;   // cells written anywhere in the pass
  thing_numbers& things;
  bool conditional = false;       // inside an if, else or while
  unsigned part_reads = 0, part_writes = 0;
  std::vector<pass_thing> part_thing_reads, part_thing_writes;

  int srate = 0;                  // the orchestra's, when known: the lengths of constant lines
  // Variables wider than one that the pass touches other than by elements of constant indexes: those
  // stay one thing each; the elements of the others are cells of their own. While `whole` itself is
  // being found (`marking`), every variable touched as a whole goes into it.
  const std::set<const symbol*>& whole;
  std::set<const symbol*>* marking = nullptr;
  walker(statement_access& access, const std::set<int>& written_cells, thing_numbers& numbers, int rate,
         const std::set<const symbol*>& whole_arrays, std::set<const symbol*>* mark = nullptr)
      : a(access), written(written_cells), things(numbers), srate(rate), whole(whole_arrays), marking(mark) {}

  // Whether e is an element by a constant index that counts as a cell of its own (`cell`): while the
  // whole variables are being found, any such element, which marks nothing (the walk's accesses are
  // dropped then); after, one of a variable the pass touches only so.
  bool element(const run_expr* e, int& cell) const {
    cell = constant_element_cell(e);
    return cell >= 0 && (marking || !whole.count(e->term->sym));
  }

  // Whether a call whose only error is its line's making (touch_line) is given a constant length that
  // makes a line a call site may hold.
  bool line_can_be_made(const run_expr* e) const {
    if (srate <= 0 || !e->args || e->args->size() < 2) return false;
    const run_expr* t = (*e->args)[1];
    while (t && t->kind == LP) t = t->op1;
    return t && t->kind == NUMBER && kernel::samples_in(t->term->value, srate) <= kernel::max_line_samples;
  }

  void fail(int kind) {
    if (kind == fails_never) return;
    if (a.fails == fails_anywhere) a.fails_out_of_order = true;
    if (kind == fails_anywhere) a.anywhere_parts++;
    a.fails = std::max(a.fails, kind);
  }
  void shared(unsigned reads, unsigned writes) {
    // Two parts of one statement touching a whole resource, one of them changing it.
    const unsigned whole = ~sample_shared;
    a.internal_conflicts |= whole & ((writes & (part_reads | part_writes)) | (reads & part_writes));
    part_reads |= reads;
    part_writes |= writes;
    a.shared_reads |= reads;
    a.shared_writes |= writes;
  }
  // A table or an array read or changed by a part of the statement.
  void thing(pass_thing t, bool writing) {
    if (writing ? touches_thing(part_thing_reads, t) || touches_thing(part_thing_writes, t)
                : touches_thing(part_thing_writes, t))
      a.internal_conflicts |= t.kind;
    (writing ? part_thing_writes : part_thing_reads).push_back(t);
    (writing ? a.thing_writes : a.thing_reads).push_back(t);
  }
  void array(const symbol* s, bool writing) {
    if (marking) marking->insert(s);
    thing(things.of(res_arrays, s), writing);
  }
  // The tables a call's argument passes: a table by its name, a tablemap's element any of its tables.
  // An argument that may hold a table not known before the run may be any of them.
  bool table_arg(const run_expr* x, bool writing) {
    const symbol* s = x && x->term ? x->term->sym : nullptr;
    if (!s || x->plain_scalar()) return false;
    if (x->kind == IDENT && s->type == TABLE) {
      thing(things.of(res_tables, s), writing);
    } else if (x->kind == ARRAYREF && s->type == TABLEMAP) {
      for (const symbol* t : x->map_tables) thing(things.of(res_tables, t), writing);
      if (x->map_tables.empty()) thing({res_tables, 0}, writing);
    } else if (x->kind == IDENT) {
      thing({res_tables, 0}, writing);
    } else {
      return false;
    }
    return true;
  }
  void read_cell(int slot) { a.reads.push_back(slot); }
  void write_cell(int slot, bool sure) {
    a.writes.push_back(slot);
    if (conditional) a.reads.push_back(slot);   // not written at every sample: the old value may stay
    else if (sure) a.sure_write = slot;
  }

  // Whether the value of e may differ from sample to sample of the pass.
  bool varies(const run_expr* e) const {
    if (!e) return false;
    switch (e->kind) {
      case NUMBER: return false;
      case IDENT: return !e->plain_scalar() || written.count(e->slot) > 0;
      case ARRAYREF:
        if (int cell; element(e, cell)) return written.count(cell) > 0;
        return true;
      case OPCALL:
      case OPARRAY:
      case SASBF: return true;
      default: break;
    }
    if (e->args) return true;
    return varies(e->op1) || varies(e->op2) || varies(e->op3);
  }

  void expr_(const run_expr* e) {
    if (!e) return;
    switch (e->kind) {
      case NUMBER:
      case STRCONST: return;
      case IDENT: {
        if (e->plain_scalar()) return read_cell(e->slot);
        if (e->access == var_access::input) return shared(res_io, 0);
        const symbol* s = e->term ? e->term->sym : nullptr;
        if (s && (s->type == TABLE || s->type == TABLEMAP)) return;   // passed to a call, which reads tables
        return array(s, false);
      }
      case ARRAYREF: {
        expr_(e->op1);
        if (int cell; element(e, cell)) return read_cell(cell);
        const symbol* s = e->term ? e->term->sym : nullptr;
        if (e->access == var_access::input) {
          fail(varies(e->op1) ? fails_anywhere : fails_first);
          return shared(res_io, 0);
        }
        if (s && s->type == TABLEMAP) {
          fail(varies(e->op1) ? fails_anywhere : fails_first);
          for (const symbol* t : e->map_tables) thing(things.of(res_tables, t), false);
          if (e->map_tables.empty()) thing({res_tables, 0}, false);
          return;
        }
        fail(varies(e->op1) ? fails_anywhere : fails_first);
        if (s && s->width == 1) read_cell(s->slot);
        return array(s, false);
      }
      case OPCALL:
      case OPARRAY: {
        if (e->kind == OPARRAY) expr_(e->op1);
        if (e->args)
          for (const run_expr* x : *e->args) expr_(x);
        if (e->kind == OPARRAY) {
          fail(fails_anywhere);
          shared(res_oparrays, res_oparrays);
        }
        const core_opcode_entry* co = e->co;
        if (!co) {
          fail(fails_anywhere);
          return shared(res_world, res_world);
        }
        if (!((co->touches & touch_line) && line_can_be_made(e))) fail(co->touches & touch_steady ? fails_first : fails_anywhere);
        shared(shared_of(co->touches, false), shared_of(co->touches, true));
        if (!takes_tables(co)) {
          if (co->touches & touch_table_write) thing({res_tables, 0}, true);
          return;
        }
        // The tables among its arguments; one that changes tables changes those it is given.
        bool named = false;
        if (e->args)
          for (const run_expr* x : *e->args) {
            if (table_arg(x, false)) named = true;
            if (co->touches & touch_table_write) table_arg(x, true);
          }
        if (!named) thing({res_tables, 0}, (co->touches & touch_table_write) != 0);
        return;
      }
      case SASBF:
        if (e->args)
          for (const run_expr* x : *e->args) expr_(x);
        fail(fails_anywhere);
        return shared(res_world, res_world);
      default: break;
    }
    expr_(e->op1);
    expr_(e->op2);
    expr_(e->op3);
    // An operator that can fail does so on a last operand of 0: never when that is a non-zero constant.
    if (operator_id op; operator_of(e->kind, op) && info(op).can_fail) {
      const run_expr* const operands[] = {e->op1, e->op2, e->op3};
      const run_expr* last = operands[info(op).arity - 1];
      const run_expr* d = last;
      while (d && d->kind == LP) d = d->op1;
      if (!(d && d->kind == NUMBER && d->term->value != 0)) fail(varies(last) ? fails_anywhere : fails_first);
    }
  }

  void block_(const run_block* b) {
    if (!b) return;
    for (const run_statement& s : b->items) statement_(&s);
  }

  void statement_(const run_statement* s) {
    switch (s->kind) {
      case EQ:
        if (s->lhs && s->lhs->kind == ARRAYREF) expr_(s->lhs->op1);
        expr_(s->ex);
        if (s->lhs && s->rate == ASIG) {
          const run_expr* l = s->lhs;
          if (l->plain_scalar()) {
            write_cell(l->slot, true);
          } else if (int cell; element(l, cell)) {
            write_cell(cell, true);
          } else {
            const symbol* sym = l->term ? l->term->sym : nullptr;
            if (l->kind == ARRAYREF) fail(varies(l->op1) ? fails_anywhere : fails_first);
            if (sym && sym->width == 1) write_cell(sym->slot, false);
            array(sym, true);
          }
        }
        break;
      case IF:
      case ELSE:
      case WHILE: {
        expr_(s->ex);
        const bool was = conditional;
        conditional = true;
        block_(s->code);
        block_(s->else_code);
        conditional = was;
        // Whether the body runs depends on the values; its errors come in the order of the samples.
        if (a.fails != fails_never) a.fails = fails_anywhere;
        break;
      }
      case OUTPUT:
      case OUTBUS:
      case SPATIALIZE:
        if (s->params)
          for (const run_expr* x : *s->params) expr_(x);
        if (s->kind != SPATIALIZE) shared(0, res_io);
        break;
      default:   // instr, extend, turnoff and anything else: the scheduler and the instances
        expr_(s->ex);
        if (s->params)
          for (const run_expr* x : *s->params) expr_(x);
        fail(fails_anywhere);
        shared(res_world, res_world);
        break;
    }
  }
};

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::vector<statement_access> pass_access(const std::vector<const run_statement*>& statements, int srate) {
  std::vector<statement_access> out(statements.size());
  thing_numbers things;
  const std::set<int> none;
  // First the variables the pass touches as a whole, then the cells each statement writes, so that the
  // last walk can tell which values vary.
  std::set<const symbol*> whole;
  for (const run_statement* s : statements) {
    statement_access scratch;
    thing_numbers scratch_things;
    walker w(scratch, none, scratch_things, srate, whole, &whole);
    w.statement_(s);
  }
  for (std::size_t i = 0; i < statements.size(); i++) {
    statement_access scratch;
    walker w(scratch, none, things, srate, whole);
    w.statement_(statements[i]);
    out[i].writes = scratch.writes;
  }
  std::set<int> written;
  for (const statement_access& a : out) written.insert(a.writes.begin(), a.writes.end());
  for (std::size_t i = 0; i < statements.size(); i++) {
    out[i] = statement_access{};
    walker w(out[i], written, things, srate, whole);
    w.statement_(statements[i]);
    sort_unique(out[i].reads);
    sort_unique(out[i].writes);
    sort_unique(out[i].thing_reads);
    sort_unique(out[i].thing_writes);
  }
  return out;
}

namespace {

using edge_matrix = std::vector<std::vector<char>>;

// A read of a cell as the previous sample left it, by a statement before the cell's only writer.
struct shifted_read {
  int reader, cell, writer;
};

// The cells written by one statement only, unconditionally, each with its writer.
std::map<int, int> single_writers(const std::vector<statement_access>& acc) {
  std::map<int, int> writer;
  std::set<int> many;
  for (int i = 0; i < static_cast<int>(acc.size()); i++)
    for (int cell : acc[static_cast<std::size_t>(i)].writes)
      if (!writer.emplace(cell, i).second) many.insert(cell);
  for (int cell : many) writer.erase(cell);
  for (auto it = writer.begin(); it != writer.end();)
    it = acc[static_cast<std::size_t>(it->second)].sure_write == it->first ? std::next(it) : writer.erase(it);
  return writer;
}

// The dependence graph. A read in `tied` (reader, cell) keeps the rule of a recurrence: the reader and
// the writer stay together; the other shifted reads only wait for their writer.
edge_matrix dependences(const std::vector<statement_access>& acc, const std::set<std::pair<int, int>>& tied,
                        std::vector<shifted_read>& shifted) {
  const int m = static_cast<int>(acc.size());
  edge_matrix edge(static_cast<std::size_t>(m), std::vector<char>(static_cast<std::size_t>(m), 0));
  auto add = [&](int from, int to) { edge[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = 1; };
  auto reads = [&](int i, int cell) { return std::binary_search(acc[i].reads.begin(), acc[i].reads.end(), cell); };
  auto writes = [&](int i, int cell) { return std::binary_search(acc[i].writes.begin(), acc[i].writes.end(), cell); };
  const std::map<int, int> single = single_writers(acc);
  shifted.clear();

  std::set<int> cells;
  for (const statement_access& a : acc) cells.insert(a.writes.begin(), a.writes.end());
  for (int cell : cells) {
    const auto only = single.find(cell);
    for (int j = 0; j < m; j++) {
      if (writes(j, cell))
        for (int k = j + 1; k < m; k++)
          if (writes(k, cell)) add(j, k);   // the last writer of a sample stays last
      if (!reads(j, cell)) continue;
      if (only != single.end() && only->second > j && !tied.count({j, cell})) {
        add(only->second, j);   // its whole period first, then read a sample late
        shifted.push_back({j, cell, only->second});
        continue;
      }
      bool set_before = false;
      for (int i = 0; i < j; i++) {
        if (writes(i, cell)) add(i, j);
        if (acc[i].sure_write == cell) set_before = true;
      }
      for (int k = j; k < m; k++) {
        if (!writes(k, cell)) continue;
        if (k > j) add(j, k);   // read before it is overwritten in the same sample
        if (!set_before) {      // the value comes from the previous sample: a recurrence
          add(k, j);
          add(j, k);
        }
      }
    }
  }
  for (int i = 0; i < m; i++)
    for (int j = i + 1; j < m; j++) {
      const unsigned ri = acc[i].shared_reads | acc[i].shared_writes, rj = acc[j].shared_reads | acc[j].shared_writes;
      const unsigned conflict = (acc[i].shared_writes & rj) | (acc[j].shared_writes & ri);
      const bool world = ((ri | rj) & res_world) != 0;   // ties with every other statement
      // Tables and arrays are whole things: one changed by one statement and touched by the other ties them.
      const bool thing = things_meet(acc[i].thing_writes, acc[j].thing_reads) ||
                         things_meet(acc[i].thing_writes, acc[j].thing_writes) ||
                         things_meet(acc[j].thing_writes, acc[i].thing_reads);
      if (thing) {
        add(i, j);
        add(j, i);
        continue;
      }
      if (!conflict && !world) continue;
      add(i, j);
      if (world || (conflict & ~sample_shared)) add(j, i);
    }

  return edge;
}

// Tarjan's strongly connected components: each statement's component and their number.
int strong_components(const edge_matrix& edge, std::vector<int>& comp) {
  const int m = static_cast<int>(edge.size());
  std::vector<int> index(static_cast<std::size_t>(m), -1), low(static_cast<std::size_t>(m), 0);
  comp.assign(static_cast<std::size_t>(m), -1);
  std::vector<char> on(static_cast<std::size_t>(m), 0);
  std::vector<int> stack;
  int counter = 0, ncomp = 0;
  auto strong = [&](auto&& self, int v) -> void {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on[v] = 1;
    for (int w = 0; w < m; w++) {
      if (!edge[v][w]) continue;
      if (index[w] < 0) {
        self(self, w);
        low[v] = std::min(low[v], low[w]);
      } else if (on[w]) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      int w;
      do {
        w = stack.back();
        stack.pop_back();
        on[w] = 0;
        comp[w] = ncomp;
      } while (w != v);
      ncomp++;
    }
  };
  for (int v = 0; v < m; v++)
    if (index[v] < 0) strong(strong, v);

  return ncomp;
}

}  // namespace

std::vector<pass_component> schedule_pass(std::vector<statement_access>& acc, bool recurrences_together) {
  const int m = static_cast<int>(acc.size());
  // A per-sample unit fills a cell once before each sample: a cycle that holds a shifted reader of a
  // cell and a reader after its writer, without the writer, cannot see both values. Such a shifted
  // read goes back to the recurrence rule, which puts the writer in the cycle, until none is left.
  std::set<std::pair<int, int>> tied;
  std::vector<shifted_read> shifted;
  edge_matrix edge;
  std::vector<int> comp;
  int ncomp = 0;
  for (;;) {
    edge = dependences(acc, tied, shifted);
    ncomp = strong_components(edge, comp);
    bool changed = false;
    for (const shifted_read& r : shifted) {
      if (comp[r.reader] == comp[r.writer]) continue;
      for (int v = r.writer + 1; v < m && !changed; v++)
        if (comp[v] == comp[r.reader] &&
            std::binary_search(acc[v].reads.begin(), acc[v].reads.end(), r.cell))
          changed = tied.insert({r.reader, r.cell}).second;
      if (changed) break;
    }
    if (!changed) break;
  }
  for (statement_access& a : acc) a.shifted_reads.clear();
  for (const shifted_read& r : shifted)
    if (comp[r.reader] != comp[r.writer]) acc[static_cast<std::size_t>(r.reader)].shifted_reads.push_back(r.cell);
  for (statement_access& a : acc) sort_unique(a.shifted_reads);

  std::vector<pass_component> comps(static_cast<std::size_t>(ncomp));
  for (int v = 0; v < m; v++) comps[comp[v]].members.push_back(v);
  for (pass_component& c : comps)
    c.cyclic = c.members.size() > 1 || edge[c.members[0]][c.members[0]];

  // The order: of the components whose predecessors have all run, the one with the earliest statement.
  std::vector<std::vector<char>> before(static_cast<std::size_t>(ncomp), std::vector<char>(static_cast<std::size_t>(ncomp), 0));
  for (int v = 0; v < m; v++)
    for (int w = 0; w < m; w++)
      if (edge[v][w] && comp[v] != comp[w]) before[comp[w]][comp[v]] = 1;
  std::vector<char> done(static_cast<std::size_t>(ncomp), 0);
  std::vector<pass_component> order;
  auto lone_recurrence = [&](int c) { return comps[c].cyclic && comps[c].members.size() == 1; };
  for (int n = 0; n < ncomp; n++) {
    int best = -1, recurrence = -1;
    for (int c = 0; c < ncomp; c++) {
      if (done[c]) continue;
      bool ready = true;
      for (int p = 0; p < ncomp && ready; p++)
        if (before[c][p] && !done[p]) ready = false;
      if (!ready) continue;
      if (best < 0 || comps[c].members[0] < comps[best].members[0]) best = c;
      if (lone_recurrence(c) && (recurrence < 0 || comps[c].members[0] < comps[recurrence].members[0])) recurrence = c;
    }
    if (recurrences_together && recurrence >= 0 && !order.empty() && order.back().cyclic && order.back().members.size() == 1)
      best = recurrence;
    done[best] = 1;
    order.push_back(comps[best]);
  }
  return order;
}
