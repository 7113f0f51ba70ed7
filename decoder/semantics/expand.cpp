#include "semantics/expand.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "frontend/tree_build.h"
#include "semantics/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/refs.h"
#include "semantics/semantics.h"
#include "util/errors.h"
#include "util/format.h"

const map_entry* name_map::find(const std::string& name) const {
  for (const map_entry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

namespace {

// Every call expanded in one run, nested ones included; past this the orchestra is refused rather than
// grown without end (calls in while guards double the copies at every level of nesting).
constexpr int max_expanded_calls = 100000;

// The returns of one expanded copy of a body and where they continue: the statement that comes to
// stand at position `at` of the list the copy was placed in (the next copy, or the calling statement).
struct pending_jump {
  std::vector<statement*> from;
  std::size_t at = 0;
};

// What one level of macro_expand_block works with: the body of one expanded call (or the instrument).
struct level {
  statement* caller = nullptr;     // the calling statement; none at instrument level
  std::vector<statement*>* returns = nullptr;   // collects the returns of this copy of the body
  int* core_sites = nullptr;       // counts the core calls rewritten in this copy (see core_site)
  const name_map* map = nullptr;   // the enclosing map; none at instrument level
  std::string rtn;                 // return variable of the call whose body this is
  expr* index = nullptr;           // element index within an oparray expansion, or none
  int mult = 1;                    // width multiplier
  int xsig_rate = 0;
  int min_rate = 0;
  oparray_list* oparrays = nullptr;
};

struct expander {
  compilation& c;
  tree_arena& a;
  instr_decl* inst;
  symtable* itab;
  int& counter;
  std::vector<const opcode_decl*> active;      // opcodes whose bodies are being expanded
  std::set<const expr*> skipped;               // calls that cannot be expanded (reported)
  std::map<std::string, int> oparray_needs;    // elements the instrument's oparrays must hold
  // Where the elements of an oparray declared in an opcode begin, per call prefix: calls with their
  // own prefix (plain calls) get elements of their own, calls through one oparray share theirs, as
  // they share their other variables.
  std::map<std::pair<std::string, std::string>, int> oparray_offsets;
  // The same for the core calls inside oparray expansions, per call prefix and place in the body.
  std::map<std::tuple<std::string, std::string, int>, int> core_site_offsets;

  int line() const { return c.lex.line_number; }

  // ---- building nodes ----

  expr* number(int v) {
    expr* e = new_number_expr(a, util::strformat("%d", v), line());
    e->width = 1;
    e->rate = IVAR;
    return e;
  }
  expr* binary(int kind, expr* l, expr* r) {
    expr* e = new_expr(a, l, r, nullptr, kind, line());
    e->width = 1;
    e->rate = std::max(l->rate, r->rate);
    return e;
  }
  // A copy that also keeps the return variables of calls already expanded.
  expr* copy(const expr* src) {
    expr* dst = copy_expr(a, src, line());
    keep_return_names(src, dst);
    return dst;
  }
  static void keep_return_names(const expr* s, expr* d) {
    if (!s || !d) return;
    d->rtn_name = s->rtn_name;
    keep_return_names(s->op1, d->op1);
    keep_return_names(s->op2, d->op2);
    keep_return_names(s->op3, d->op3);
    if (s->args && d->args)
      for (std::size_t i = 0; i < s->args->size() && i < d->args->size(); i++)
        keep_return_names(s->args->items[i], d->args->items[i]);
  }
  // index × k, without the multiplication when k is 1
  expr* scaled(const expr* index, int k) {
    expr* i = copy(index);
    return k == 1 ? i : binary(STAR, i, number(k));
  }
  expr* name_ref(const std::string& name, int width) {
    expr* e = new_ident_expr(a, name, line());
    e->width = width;
    if (symbol* s = find_symbol(itab, name)) {
      s->used = 1;
      e->term->sym = s;
      e->rate = s->type;
    }
    return e;
  }
  expr* element_ref(const std::string& name, expr* index) {
    expr* e = name_ref(name, 1);
    e->kind = ARRAYREF;
    e->op1 = index;
    return e;
  }

  symbol* new_variable(const std::string& name, int type, int width) {
    symbol* s = add_symbol(a, itab, name, type);
    s->used = 1;
    if (s->kind == SYM_NAME) s->kind = SYM_DECLARED;
    s->width = width;
    return s;
  }

  // The instrument's OPARRAY symbol of that name, also when a variable of that name comes first.
  symbol* find_oparray(const std::string& name) const {
    symbol* s = find_symbol(itab, name);
    if (!s || s->type == OPARRAY) return s;
    for (symbol* o : itab->syms)
      if (o->name == name && o->type == OPARRAY) return o;
    return nullptr;
  }

  // An OPARRAY symbol of the instrument, made when missing; never another kind of symbol of that name.
  symbol* oparray_symbol(const std::string& name, int width) {
    symbol* s = find_oparray(name);
    if (!s) {
      s = a.make<symbol>();
      s->name = name;
      s->type = OPARRAY;
      s->kind = SYM_DECLARED;
      s->scope = itab;
      itab->append(s);
    }
    s->used = 1;
    s->width = std::max(s->width, width);
    return s;
  }

  // ---- which calls are expanded ----

  const opcode_decl* user_opcode(const expr* e) const {
    if (!e || (e->kind != OPCALL && e->kind != OPARRAY) || !e->term) return nullptr;
    if (core_opcode_find(e->term->name)) return nullptr;
    if (!e->opsym || !e->opsym->opcode || !e->opsym->opcode->sym) return nullptr;   // unknown: reported
    return e->opsym->opcode;
  }
  bool pending(const expr* e) const { return user_opcode(e) && e->rtn_name.empty() && !skipped.count(e); }

  // The next call to expand in an expression: a call before its index and its arguments, operands in order.
  expr* next_call(expr* e) const {
    if (!e) return nullptr;
    if (pending(e)) return e;
    for (expr* o : {e->op1, e->op2, e->op3})
      if (expr* f = next_call(o)) return f;
    if (e->args)
      for (expr* x : *e->args)
        if (expr* f = next_call(x)) return f;
    return nullptr;
  }
  expr* next_call(exprlist* l) const {
    if (!l) return nullptr;
    for (expr* x : *l)
      if (expr* f = next_call(x)) return f;
    return nullptr;
  }
  expr* next_call(statement* s) const {
    if (expr* f = next_call(s->lhs)) return f;
    if (expr* f = next_call(s->ex)) return f;
    return next_call(s->params);
  }

  // ---- rewriting names into the instrument's scope ----

  static bool has_table(const symbol* s) {
    return s && (s->type == TABLE || s->type == TABLEMAP || s->table || (s->global && s->global->table));
  }

  void rewrite_list(exprlist* l, const level& L) {
    if (l)
      for (expr* x : *l) rewrite(x, L);
  }

  void rewrite(expr* e, const level& L) {
    if (!e) return;
    switch (e->kind) {
      case IDENT:
      case ARRAYREF: {
        const map_entry* m = L.map && e->term ? L.map->find(e->term->name) : nullptr;
        if (!m) {
          if (e->kind == ARRAYREF) rewrite(e->op1, L);
          if (e->term)
            if (symbol* s = find_symbol(itab, e->term->name)) {
              s->used = 1;
              e->term->sym = s;
            }
          return;
        }
        e->term->name = m->new_name;
        symbol* s = find_symbol(itab, m->new_name);
        if (s) s->used = 1;
        e->term->sym = s;
        e->rate = m->type;
        if (e->kind == ARRAYREF) rewrite(e->op1, L);   // the old index belongs to the opcode's scope
        if (m->offset && !has_table(s)) {
          expr* off = copy(m->offset);
          e->op1 = e->kind == ARRAYREF && e->op1 ? binary(PLUS, off, e->op1) : off;
          e->kind = ARRAYREF;
        }
        return;
      }
      case NUMBER:
      case STRCONST:
        return;
      case SASBF:
        rewrite_list(e->args, L);
        return;
      case OPCALL: {
        rewrite_list(e->args, L);
        if (!e->rtn_name.empty()) {   // an expanded user-opcode call: its return variable
          become_return_ref(e, L.index ? scaled(L.index, std::max(e->width, 1)) : nullptr);
        } else if (e->co && L.index) {
          // A core call inside an oparray expansion keeps one state per element, apart from every
          // other call of that opcode in the instrument.
          const int offset = core_site(e->term->name, L);
          e->kind = OPARRAY;
          e->op1 = offset ? binary(PLUS, copy(L.index), number(offset)) : copy(L.index);
          e->oparray_sym = oparray_symbol(e->term->name, L.mult);
        }
        return;
      }
      case OPARRAY: {
        const int w = e->width;
        const int array_width = e->oparray_sym ? std::max(e->oparray_sym->width, 1) : 1;
        rewrite(e->op1, L);
        rewrite_list(e->args, L);
        expr* idx = e->op1;
        if (!e->rtn_name.empty()) {
          if (L.index) idx = binary(PLUS, scaled(L.index, array_width), idx);
          if (w >= 2) idx = binary(STAR, idx, number(w));
          become_return_ref(e, idx);
          return;
        }
        if (L.index) idx = binary(PLUS, scaled(L.index, array_width), idx);
        int offset = 0;
        if (L.oparrays)
          for (const oparray_entry& o : *L.oparrays)
            if (o.name == e->term->name) {
              offset = o.offset;
              break;
            }
        if (offset) idx = binary(PLUS, idx, number(offset));
        e->op1 = idx;
        if (symbol* s = find_oparray(e->term->name)) {
          e->oparray_sym = s;
          s->used = 1;
        }
        return;
      }
      default:
        rewrite(e->op1, L);
        rewrite(e->op2, L);
        rewrite(e->op3, L);
        return;
    }
  }

  // Where the elements of a core call inside an oparray expansion begin in the instrument's oparray of
  // that opcode. The calls through one oparray share a prefix and rewrite the same body in the same
  // order, so the n-th core call of each lands on the same elements (one per element of the oparray);
  // every other call site gets elements of its own.
  int core_site(const std::string& name, const level& L) {
    int& held = oparray_needs[name];
    if (!L.core_sites || !L.map) {
      const int offset = held;
      held += L.mult;
      return offset;
    }
    const auto key = std::make_tuple(L.map->prefix, name, (*L.core_sites)++);
    auto known = core_site_offsets.find(key);
    if (known != core_site_offsets.end()) return known->second;
    const int offset = held;
    held += L.mult;
    core_site_offsets.emplace(key, offset);
    return offset;
  }

  // The call node becomes its return variable, or the element at `index` of it.
  void become_return_ref(expr* e, expr* index) {
    const int w = e->width;
    e->term->name = e->rtn_name;
    e->args = nullptr;
    e->co = nullptr;
    e->opsym = nullptr;
    e->oparray_sym = nullptr;
    symbol* s = find_symbol(itab, e->rtn_name);
    if (s) s->used = 1;
    e->term->sym = s;
    e->rate = s ? s->type : e->rate;
    e->kind = index ? ARRAYREF : IDENT;
    e->op1 = index;
    e->width = w;
  }

  // ---- expanding one call ----

  // The level of a call's body, apart from its calling statement and rates.
  static level level_with(const level& L, const name_map& map, expr* index, int mult, oparray_list& oparrays) {
    level inner;
    inner.map = &map;
    inner.index = index;
    inner.mult = mult;
    inner.min_rate = L.min_rate;
    inner.oparrays = &oparrays;
    return inner;
  }

  int return_rate(const opcode_decl* o, const level& L) {
    switch (o->optype) {
      case AOPCODE: return ASIG;
      case IOPCODE: return IVAR;
      case KOPCODE: return KSIG;
      case OPCODE: return L.xsig_rate;
      default:
        util::print(*c.lex.sink, "Unknown type in macro_expand_block!\n");
        return 0;
    }
  }

  static bool by_reference(const expr* arg) { return arg && (arg->kind == IDENT || arg->kind == ARRAYREF); }

  static int declared_width(const compilation& c, const symbol* x) {
    if (x->decl_param) return formal_width(c, x->decl_param);
    return x->width;
  }

  // Expands call `call` found in statement `s` at level L; what it needs goes to `out`, in front of s.
  // `tail` receives what a while statement recomputes at the end of its body. The returns of each copy
  // are noted in `jumps` (for `out`) and `tail_jumps` (for `tail`), to be pointed past their copy.
  void expand_call(expr* call, statement* s, const level& L, std::vector<statement*>& out,
                   std::vector<statement*>& tail, std::vector<pending_jump>& jumps,
                   std::vector<pending_jump>& tail_jumps) {
    const opcode_decl* o = user_opcode(call);
    if (std::find(active.begin(), active.end(), o) != active.end()) {
      report_at_line(c.lex, util::strformat("Opcode '%s' calls itself and cannot be expanded.", o->name.c_str()),
                     call->line);
      skipped.insert(call);
      return;
    }
    if (counter >= max_expanded_calls) {
      if (counter == max_expanded_calls)
        report_at_line(c.lex, util::strformat("Too many opcode calls to expand (limit %d).", max_expanded_calls),
                       call->line);
      counter = max_expanded_calls + 1;
      skipped.insert(call);
      return;
    }

    // a, b: the return variable
    const int n = counter;
    call->rtn_name = util::strformat("__rtn%d", n);
    const bool through_array = call->kind == OPARRAY;
    const int array_width = through_array && call->oparray_sym ? std::max(call->oparray_sym->width, 1) : 1;
    const int F = L.mult * array_width;
    symbol* rtn = add_symbol(a, itab, call->rtn_name, return_rate(o, L));
    rtn->used = 1;
    rtn->kind = SYM_DECLARED;
    rtn->width = F * std::max(o->rtn_width, 0);

    // c: the prefix; the counter moves on before anything nested is expanded
    name_map map;
    if (through_array)
      map.prefix = L.map ? util::strformat("%s_%s_arr", L.map->prefix.c_str(), o->name.c_str())
                         : util::strformat("__%s_arr", o->name.c_str());
    else
      map.prefix = L.map ? util::strformat("%s_%s%d", L.map->prefix.c_str(), o->name.c_str(), n)
                         : util::strformat("__%s%d", o->name.c_str(), n);
    counter++;

    // Calls inside the index and the arguments are computed first: their values are what is passed.
    if (through_array)
      while (expr* inner = next_call(call->op1)) expand_call(inner, s, L, out, tail, jumps, tail_jumps);
    while (expr* inner = next_call(call->args)) expand_call(inner, s, L, out, tail, jumps, tail_jumps);

    // The element index of the body: this call's index within any enclosing oparray expansion.
    expr* index = L.index;
    if (through_array) {
      expr* own = copy(call->op1);
      rewrite(own, L);
      index = L.index ? binary(PLUS, scaled(L.index, array_width), own) : own;
    }

    std::vector<expr*> args;
    if (call->args) args.assign(call->args->begin(), call->args->end());
    auto arg_of = [&](const symbol* x) -> expr* {
      if (!x->decl_param || !o->params) return nullptr;
      for (std::size_t k = 0; k < o->params->size(); k++)
        if (o->params->items[k] == x->decl_param) return k < args.size() ? args[k] : nullptr;
      return nullptr;
    };

    oparray_list oparrays = L.oparrays ? *L.oparrays : oparray_list{};
    std::vector<table_decl*> local_tables;
    int xsig_args = 0;   // the fastest rate of the arguments of xsig parameters
    for (const symbol* x : o->sym->syms) {
      if (x->kind == SYM_PARAM && x->type == XSIG)
        if (const expr* arg = arg_of(x)) xsig_args = std::max(xsig_args, arg->rate);
    }
    const int xsig_locals = xsig_args ? xsig_args : (call->rate ? call->rate : L.xsig_rate);

    // the name map
    for (const symbol* x : o->sym->syms) {
      map_entry m;
      m.name = x->name;
      m.type = x->type;
      m.width = declared_width(c, x);
      expr* arg = x->kind == SYM_PARAM ? arg_of(x) : nullptr;
      if (x->kind == SYM_PARAM && by_reference(arg)) {
        expr* r = copy(arg);
        rewrite(r, L);
        m.new_name = r->term ? r->term->name : x->name;
        m.offset = r->kind == ARRAYREF ? r->op1 : nullptr;
        if (x->type == XSIG) m.type = arg->rate;
      } else if (x->kind == SYM_STANDARD || (x->kind == SYM_DECLARED && (x->imports || x->exports))) {
        m.new_name = x->name;
        if (!find_symbol(itab, x->name)) {
          symbol* s = add_symbol(a, itab, x->name, x->type);
          const bool standard = x->kind == SYM_STANDARD;
          s->width = standard || x->width < 0 ? x->width : F * x->width;
          s->used = standard ? 0 : 1;
          s->imports = x->imports;
          s->exports = x->exports;
          s->kind = x->kind;
          s->global = x->global;
          s->table = x->table;
        }
      } else if (x->type == OPARRAY) {
        m.new_name = x->name;
        // The instrument's elements of that name so far, whichever call or declaration made them.
        const auto held = oparray_needs.find(x->name);
        const auto key = std::make_pair(map.prefix, x->name);
        auto known = oparray_offsets.find(key);
        int offset = 0;
        if (known != oparray_offsets.end()) {
          offset = known->second;
        } else if (held != oparray_needs.end()) {
          offset = held->second;
          held->second += F * x->width;
          oparray_offsets.emplace(key, offset);
        } else {
          symbol* s = oparray_symbol(x->name, F * x->width);
          s->imports = x->imports;
          s->exports = x->exports;
          oparray_needs[x->name] = F * x->width;
          oparray_offsets.emplace(key, 0);
        }
        auto it = std::find_if(oparrays.begin(), oparrays.end(),
                               [&](const oparray_entry& e) { return e.name == x->name; });
        if (it == oparrays.end()) it = oparrays.insert(oparrays.begin(), oparray_entry{x->name, 0, 0});
        it->offset = offset;
        it->width = oparray_needs[x->name];
      } else {
        m.new_name = util::strformat("%s_%s", map.prefix.c_str(), x->name.c_str());
        int type = x->type;
        if (x->type == XSIG) {
          if (x->kind == SYM_PARAM)
            type = arg ? arg->rate : xsig_locals;
          else
            type = xsig_locals;
          m.type = type;
        }
        const int w = m.width < 0 ? m.width : F * m.width;
        symbol* s = new_variable(m.new_name, type, w);
        if (x->table) {
          s->table = copy_table_decl(a, x->table, line());
          s->table->name = m.new_name;
          local_tables.push_back(s->table);
        }
        if (x->kind != SYM_PARAM) {
          s->imports = x->imports;
          s->exports = x->exports;
        }
        if (index) m.offset = scaled(index, std::max(m.width, 1));
      }
      map.entries.push_back(std::move(m));
    }

    // A local table is made in the instrument: its generator's arguments name the instrument's variables.
    for (table_decl* t : local_tables) rewrite_list(t->args, level_with(L, map, index, F, oparrays));

    // d: the body (a second copy for a while guard)
    block* body = copy_block(a, o->code, line());
    block* again = s->kind == WHILE ? copy_block(a, o->code, line()) : nullptr;

    // e: arguments by value are assigned to their parameters in front of the statement
    level inner = level_with(L, map, index, F, oparrays);
    int core_sites = 0;
    inner.core_sites = &core_sites;
    inner.caller = s;
    inner.rtn = call->rtn_name;
    int fastest = 0;
    std::vector<statement*> by_value;
    if (o->params) {
      for (std::size_t k = 0; k < o->params->size() && k < args.size(); k++) {
        const param_decl* p = o->params->items[k];
        expr* arg = args[k];
        if (!p || !p->name || !arg) continue;
        if (by_reference(arg)) {
          const int r = p->type != XSIG ? p->type : arg->rate;
          if (r != TABLE) fastest = std::max(fastest, r);
          continue;
        }
        const int rate = std::max(p->type == XSIG ? arg->rate : p->type, L.min_rate);
        expr* lhs = new_ident_expr(a, p->name->name, line());
        lhs->width = formal_width(c, p);
        rewrite(lhs, inner);
        expr* rhs = copy(arg);
        rewrite(rhs, L);
        statement* st = new_statement(a, EQ, rhs, nullptr, line());
        st->lhs = lhs;
        st->rate = rate;
        out.push_back(st);
        by_value.push_back(st);
        fastest = std::max(fastest, rate);
      }
    }

    // f: the body, expanded in its own scope, in front of the statement
    if (rtn->type == 0) rtn->type = fastest;
    inner.xsig_rate = fastest;
    active.push_back(o);
    std::vector<statement*> returns;
    inner.returns = &returns;
    block* done = expand_block(body, inner);
    out.insert(out.end(), done->begin(), done->end());
    jumps.push_back({std::move(returns), out.size()});

    // g: a call in a while guard is computed again at the end of every pass through the loop body,
    // its arguments included. A return there ends this copy; after the last copy the body ends and
    // the guard is tested again.
    if (again) {
      level loop = inner;
      loop.min_rate = std::max(inner.min_rate, s->rate);
      for (const statement* st : by_value) {
        statement* re = new_statement(a, EQ, copy(st->ex), nullptr, line());
        re->lhs = copy(st->lhs);
        re->rate = std::max(st->rate, loop.min_rate);
        tail.push_back(re);
      }
      std::vector<statement*> again_returns;
      loop.returns = &again_returns;
      block* more = expand_block(again, loop);
      tail.insert(tail.end(), more->begin(), more->end());
      tail_jumps.push_back({std::move(again_returns), tail.size()});
    }
    active.pop_back();
  }

  // ---- statements ----

  // The last statement of a return continues after its own copy of the body; where that is is known
  // once the copy has been placed (pending_jump). Until then it points at the calling statement.
  static void ends_copy(statement* st, const level& L) {
    st->jump = L.caller;
    if (L.returns) L.returns->push_back(st);
  }

  // A return in an expanded body: assignments to the caller's return variable, then on after the copy.
  void expand_return(statement* s, const level& L, std::vector<statement*>& out) {
    std::vector<expr*> values;
    if (s->params) values.assign(s->params->begin(), s->params->end());
    for (expr* v : values) rewrite(v, L);
    if (s->rate == 0) s->rate = KSIG;
    int w = 0;
    for (const expr* v : values) w += v ? v->width : 0;
    s->kind = EQ;
    s->params = nullptr;
    if (values.empty()) {   // return(): nothing to assign
      s->ex = number(0);
      ends_copy(s, L);
      out.push_back(s);
      return;
    }
    if (w <= 1) {
      s->lhs = L.index ? element_ref(L.rtn, copy(L.index)) : name_ref(L.rtn, 1);
      s->lhs->width = 1;
      s->ex = values[0];
      ends_copy(s, L);
      out.push_back(s);
      return;
    }
    std::size_t j = 0;
    int first = 0;   // first element covered by values[j]
    statement* last = nullptr;
    for (int k = 0; k < w; k++) {
      while (j < values.size() && k >= first + std::max(values[j] ? values[j]->width : 0, 0)) {
        first += std::max(values[j] ? values[j]->width : 0, 0);
        j++;
      }
      expr* v = j < values.size() ? values[j] : nullptr;
      expr* value = nullptr;
      if (!v || v->width < 2) {
        value = v && k == first ? v : (v ? copy(v) : number(0));
      } else if (v->kind == IDENT) {
        value = element_ref(v->term->name, number(k - first));
        value->term->sym = v->term->sym;
      } else if (v->kind == ARRAYREF) {
        value = element_ref(v->term->name, binary(PLUS, copy(v->op1), number(k - first)));
        value->term->sym = v->term->sym;
      } else {
        value = copy(v);   // a wide value that names no variable: its elements cannot be told apart
      }
      expr* element = L.index ? binary(PLUS, scaled(L.index, w), number(k)) : number(k);
      statement* st = k == 0 ? s : new_statement(a, EQ, nullptr, nullptr, line());
      st->kind = EQ;
      st->rate = s->rate;
      st->lhs = element_ref(L.rtn, element);
      st->ex = value;
      out.push_back(st);
      last = st;
    }
    if (last) ends_copy(last, L);
  }

  block* expand_block(block* b, const level& L) {
    block* result = a.make<block>();
    if (!b) return result;
    std::vector<statement*> statements(b->begin(), b->end());
    std::vector<statement*> out;
    for (statement* s : statements) {
      if (!s) continue;
      if (s->rate == XSIG) s->rate = L.xsig_rate;
      std::vector<statement*> tail;
      std::vector<pending_jump> jumps, tail_jumps;
      while (expr* call = next_call(s)) expand_call(call, s, L, out, tail, jumps, tail_jumps);

      level nested = L;
      nested.min_rate = std::max(L.min_rate, s->rate);
      switch (s->kind) {
        case IF:
        case WHILE:
        case ELSE:
          rewrite(s->ex, L);
          s->code = expand_block(s->code, nested);
          if (s->kind == ELSE) s->else_code = expand_block(s->else_code, nested);
          if (!tail.empty() || !tail_jumps.empty()) {
            if (!s->code) s->code = a.make<block>();
            const std::size_t base = s->code->size();
            for (statement* t : tail) s->code->add(t);
            point_jumps(tail_jumps, s->code->items, base, s->rate);
          }
          out.push_back(s);
          break;
        case INSTR:
        case OUTBUS:
        case OUTPUT:
        case SPATIALIZE:
          rewrite_list(s->params, L);
          out.push_back(s);
          break;
        case EQ:
          if (s->lhs) {
            rewrite(s->lhs, L);
            if (s->lhs->kind == IDENT && s->lhs->term && s->lhs->term->name != "MIDIctrl" &&
                is_standard_name(s->lhs->term->name))
              report_at_line(c.lex,
                             util::strformat("Macro expansion makes standard name '%s' an lvalue.",
                                             s->lhs->term->name.c_str()),
                             s->line);
          }
          s->rate = std::max(s->rate, L.min_rate);
          rewrite(s->ex, L);
          out.push_back(s);
          break;
        case EXTEND:
          rewrite(s->ex, L);
          out.push_back(s);
          break;
        case RETURN:
          if (L.caller) {
            expand_return(s, L, out);
          } else {
            rewrite_list(s->params, L);
            out.push_back(s);
          }
          break;
        default:
          out.push_back(s);
          break;
      }
      point_jumps(jumps, out, 0, s->rate);
    }
    for (statement* s : out) result->add(s);
    return result;
  }

  // Points the returns of each copy at the statement after it in `list` (whose copies were placed from
  // position `base` on). A copy that ends the list (the last one of a while body) gets an empty
  // statement to continue at, so that the body ends there and the guard is tested again.
  void point_jumps(std::vector<pending_jump>& pending, std::vector<statement*>& list, std::size_t base,
                   int rate) {
    for (pending_jump& p : pending) {
      if (p.from.empty()) continue;
      const std::size_t at = base + p.at;
      if (at >= list.size()) {
        statement* end = new_statement(a, EQ, number(0), nullptr, line());
        end->rate = rate;
        list.push_back(end);
      }
      for (statement* st : p.from) st->jump = list[at];
    }
    pending.clear();
  }
};

void walk_cells(expr* e, int& count);

void walk_cells(exprlist* l, int& count) {
  if (l)
    for (expr* x : *l) walk_cells(x, count);
}

void walk_cells(expr* e, int& count) {
  if (!e) return;
  if (e->kind == OPCALL && e->co) e->state_cell = count++;
  if (e->kind == OPARRAY) {
    walk_cells(e->op1, count);
    walk_cells(e->args, count);
    return;
  }
  walk_cells(e->op1, count);
  walk_cells(e->op2, count);
  walk_cells(e->op3, count);
  walk_cells(e->args, count);
}

void walk_cells(block* b, int& count) {
  if (!b) return;
  for (statement* s : *b) {
    if (!s) continue;
    if (s->kind == RETURN) internal_error("return() still left in code.");
    walk_cells(s->lhs, count);
    walk_cells(s->ex, count);
    walk_cells(s->params, count);
    walk_cells(s->code, count);
    walk_cells(s->else_code, count);
  }
}

}  // namespace

void macro_expand_instrument(compilation& c, instr_decl* inst) {
  orc_global* g = default_global(c);
  if (!inst->sym) return;
  expander x{c, c.orc.arena, inst, inst->sym, g->rtn_counter, {}, {}, {}, {}, {}};
  oparray_list oparrays;
  for (const symbol* s : inst->sym->syms)
    if (s->type == OPARRAY) {
      oparrays.insert(oparrays.begin(), oparray_entry{s->name, s->width, 0});
      int& held = x.oparray_needs[s->name];
      held = std::max(held, s->width);
    }
  level top;
  top.oparrays = &oparrays;
  inst->code = x.expand_block(inst->code, top);
  for (const auto& [name, need] : x.oparray_needs)
    if (symbol* s = x.find_oparray(name)) s->width = std::max(s->width, need);
}

void assign_state_cells(instr_decl* inst) {
  int count = 0;
  if (inst->sym) {
    inst->sym->keep_only([&](symbol* s) {
      if (s->type != OPARRAY) return true;
      if (!core_opcode_find(s->name)) return false;
      s->slot = count;
      count += std::max(s->width, 0);
      return true;
    });
  }
  walk_cells(inst->code, count);
  inst->ncells = count;
}

void expand_instruments(compilation& c) {
  static const char dashes[] = "------------------------------------\n";
  for (instr_decl* inst : c.orc.instrs) {
    if (c.verbose) {
      util::print(*c.lex.sink, "%s", dashes);
      print_block(inst->code, *c.lex.sink);
      util::print(*c.lex.sink, "%s", dashes);
    }
    macro_expand_instrument(c, inst);
    assign_storage(c, inst, inst->sym);
    assign_state_cells(inst);
    if (c.verbose) {
      print_block(inst->code, *c.lex.sink);
      print_symtable(inst->sym, *c.lex.sink);
    }
  }
}
