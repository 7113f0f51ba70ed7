// The execution order of instruments and the channel widths of instruments, buses, sends and routes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "semantics/routing.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// "a runs before b" over N instruments, kept transitively closed.
class run_before {
 public:
  explicit run_before(std::size_t n) : n_(n), words_((n + 63) / 64), bits_(n * words_, 0) {}

  bool get(std::size_t a, std::size_t b) const { return (row(a)[b / 64] >> (b % 64)) & 1; }
  void set(std::size_t a, std::size_t b) { row(a)[b / 64] |= std::uint64_t{1} << (b % 64); }

  void close() {
    for (std::size_t k = 0; k < n_; k++)
      for (std::size_t i = 0; i < n_; i++)
        if (get(i, k)) or_row(i, k);
  }

  // Adds (a, b) and closes again: whatever runs before a (and a) now runs before b and what follows b.
  void add_closed(std::size_t a, std::size_t b) {
    set(a, b);
    or_row(a, b);
    for (std::size_t x = 0; x < n_; x++)
      if (x != a && get(x, a)) or_row(x, a);
  }

 private:
  std::uint64_t* row(std::size_t a) { return bits_.data() + a * words_; }
  const std::uint64_t* row(std::size_t a) const { return bits_.data() + a * words_; }
  void or_row(std::size_t into, std::size_t from) {
    std::uint64_t* r = row(into);
    const std::uint64_t* f = row(from);
    for (std::size_t w = 0; w < words_; w++) r[w] |= f[w];
  }

  std::size_t n_, words_;
  std::vector<std::uint64_t> bits_;
};

int index_of(const compilation& c, const std::string& name) {
  const instr_decl* i = find_instr_decl(c, name);
  return i ? i->order : -1;
}

// The output widths of a route's (known) instruments together.
int route_sum(const compilation& c, const route_decl* r) {
  int sum = 0;
  if (r->instrs)
    for (const name_item* n : *r->instrs)
      if (const instr_decl* i = find_instr_decl(c, n->name)) sum += i->outwidth;
  return sum;
}

// The channels routed into a bus: the output widths of the first route to it that carries more than
// one channel, else 1 when some route carries one, else 0.
int routed_width(const compilation& c, const orc_global* g, const bus* b) {
  bool some_one = false;
  for (const route_decl* r : g->routes) {
    if (r->bus != b->name) continue;
    const int sum = route_sum(c, r);
    if (sum > 1) return sum;
    if (sum == 1) some_one = true;
  }
  return some_one ? 1 : 0;
}

// The output width of a block: the first output statement wider than 1 decides; otherwise 1 when some
// output statement carries something. Widths -1 count as the instrument's input width `a`.
int output_width(const block* b, int a, bool& some) {
  if (!b) return 0;
  for (const statement* s : *b) {
    if (s->kind == OUTPUT) {
      int sum = 0;
      if (s->params)
        for (const expr* e : *s->params) sum += e->width == -1 ? a : e->width;
      if (sum > 1) return sum;
      if (sum != 0) some = true;
    } else if (s->kind == IF || s->kind == ELSE) {
      if (int w = output_width(s->code, a, some)) return w;
      if (s->kind == ELSE)
        if (int w = output_width(s->else_code, a, some)) return w;
    }
  }
  return 0;
}

}  // namespace

void order_instruments(compilation& c, orc_global* g) {
  const std::vector<instr_decl*>& ins = c.orc.instrs;
  const std::size_t n = ins.size();
  run_before rel(n);

  for (const sequence_decl* q : g->sequences) {
    if (!q->instrs) continue;
    for (std::size_t k = 0; k + 1 < q->instrs->size(); k++) {
      const int a = index_of(c, q->instrs->items[k]->name), b = index_of(c, q->instrs->items[k + 1]->name);
      if (a >= 0 && b >= 0 && a != b) rel.set(a, b);
    }
  }
  rel.close();
  for (std::size_t i = 0; i < n; i++) {
    if (rel.get(i, i)) {
      report_at_cursor(c.lex, "Explicit loop in 'sequence' instructions.");
      break;
    }
  }

  // The startup instrument runs first, unless the orchestra sequences something before it. (An
  // instrument is never ordered before itself: that would make it impossible to place.)
  const int startup = index_of(c, "startup");
  if (startup >= 0)
    for (std::size_t p = 0; p < n; p++)
      if (static_cast<int>(p) != startup && !rel.get(p, startup)) rel.add_closed(startup, p);

  // Whatever feeds a bus runs before the instrument the bus is sent to.
  for (const send_decl* s : g->sends) {
    const int si = index_of(c, s->instr);
    if (si < 0) continue;
    std::vector<const bus*> fed;
    for (const send_decl* t : g->sends) {
      if (index_of(c, t->instr) != si || !t->busses) continue;
      for (const name_item* b : *t->busses)
        if (const bus* bb = find_bus(g, b->name)) fed.push_back(bb);
    }
    for (std::size_t p = 0; p < n; p++) {
      if (static_cast<int>(p) == si || rel.get(si, p)) continue;
      bool member = false;
      for (const route_membership* m : ins[p]->routes)
        for (const bus* b : fed)
          if (m->to == b) member = true;
      if (member) rel.add_closed(p, si);
    }
  }

  // Place the first instrument in declaration order that nothing unplaced must precede.
  std::vector<int> preds(n, 0);
  for (std::size_t a = 0; a < n; a++)
    for (std::size_t b = 0; b < n; b++)
      if (rel.get(a, b)) preds[b]++;
  std::vector<bool> placed(n, false);
  g->instr_order.assign(n, 0);
  g->exec_order.clear();
  for (std::size_t round = 0; round < n; round++) {
    std::size_t pick = n;
    for (std::size_t i = 0; i < n && pick == n; i++)
      if (!placed[i] && preds[i] == 0) pick = i;
    if (pick == n)   // a loop (already reported): any order that places everything once
      for (std::size_t i = 0; i < n && pick == n; i++)
        if (!placed[i]) pick = i;
    placed[pick] = true;
    g->instr_order[pick] = static_cast<int>(round);
    g->exec_order.push_back(ins[pick]);
    for (std::size_t b = 0; b < n; b++)
      if (rel.get(pick, b)) preds[b]--;
  }

  if (c.verbose) {
    util::message_sink& out = *c.lex.sink;
    util::print(out, "Sequence of instruments:\n  ");
    for (const instr_decl* i : g->exec_order) util::print(out, "%s ", i->name.c_str());
    util::print(out, "\n\n");
  }
}

void determine_output_width(compilation& c, orc_global* g) {
  for (std::size_t j = 0; j < c.orc.instrs.size(); j++) {
    instr_decl* p = j < g->exec_order.size() ? g->exec_order[j] : nullptr;
    if (!p) {
      internal_error("Couldn't find instrument in determine_output_width()");
    }
    int a = 0;
    for (bus* b : g->buses) {
      if (!b->send || find_instr_decl(c, b->send->instr) != p) continue;
      if (b->route_width == -1) {
        if (b->name == "input_bus")
          b->route_width = g->inchannels;
        else if (b->name == "output_bus")
          b->route_width = g->outchannels;
        else
          b->route_width = routed_width(c, g, b);
      }
      a = b->route_width;
      break;
    }
    if (a == 0) a = 1;
    p->inwidth = a;
    bool some = false;
    const int w = output_width(p->code, a, some);
    p->outwidth = w ? w : (some ? 1 : 0);
  }
}

void compute_bus_widths(compilation& c, orc_global* g) {
  for (bus* b : g->buses) {
    // The two system buses have the channels of the sound input and of the output.
    if (b->name == "input_bus")
      b->width = g->given_inchannels;
    else if (b->name == "output_bus")
      b->width = g->outchannels;
    else if (const int routed = routed_width(c, g, b); routed > 0)
      b->width = routed;
    // A bus that no route feeds keeps the channels its outbus statements gave it; otherwise what an
    // outbus writes there would have nowhere to go.
  }
  for (const route_decl* r : g->routes) {
    const bus* b = find_bus(g, r->bus);
    if (!b) continue;
    const int sum = route_sum(c, r);
    if (sum != 1 && sum != b->width)
      report_at_cursor(c.lex,
                       util::strformat("Widths of 'route' statements to bus '%s' don't match.", b->name.c_str()));
  }
}

void count_send_inputs(compilation& c, orc_global* g) {
  for (instr_decl* i : c.orc.instrs) i->send_inchan = 0;
  for (const send_decl* s : g->sends) {
    instr_decl* i = find_instr_decl(c, s->instr);
    if (!i) continue;
    int sum = 0;
    if (s->busses)
      for (const name_item* n : *s->busses)
        if (const bus* b = find_bus(g, n->name)) sum += b->width;
    if (i->send_inchan == 0)
      i->send_inchan = sum;
    else if (sum != i->send_inchan)
      report_at_cursor(c.lex,
                       util::strformat("All 'send' instances of instrument '%s' must have the same number of input channels.",
                                       s->instr.c_str()));
  }
  for (instr_decl* i : c.orc.instrs) {
    if (!i->sym) continue;
    for (symbol* s : i->sym->syms)
      if (s->width == -1) s->width = i->send_inchan;
  }
}

void compute_route_offsets(compilation& c, orc_global*) {
  for (instr_decl* p : c.orc.instrs) {
    for (route_membership* m : p->routes) {
      if (!m->to) continue;
      int before = 0, total = 0;
      bool seen = false;
      for (const instr_decl* i : m->instrs) {
        if (i == p) seen = true;
        if (!seen) before += i->outwidth;
        total += i->outwidth;
      }
      if (total == 1 && m->to->width > 1) {
        m->broadcast = true;
        m->first_channel = 0;
      } else {
        m->broadcast = false;
        m->first_channel = before;
      }
    }
  }
}
