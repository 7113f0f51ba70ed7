// Making the run-time records of an orchestra's code: what each expression reads, the tables of each
// tablemap, each statement's bus and jump target, its lowered form and the fast path's program.
#include "runtime/records.h"

#include "runtime/sa_decoder.h"
#include "semantics/semantics.h"

namespace {

// A block being built and the position in it of the statement being built.
struct frame {
  const block* b;
  std::size_t at;
};

struct builder {
  sa_decoder& sa;
  run_store& store;
  symtable* symbols;
  bool compile;
  std::vector<frame> chain;   // the enclosing blocks, innermost last

  const run_expr* expr_(const expr* e) {
    if (!e) return nullptr;
    run_expr& r = store.exprs.emplace_back();
    r.kind = e->kind;
    r.width = e->width;
    r.term = e->term;
    r.co = e->co;
    r.oparray_sym = e->oparray_sym;
    r.state_cell = e->state_cell;
    if ((e->kind == IDENT || e->kind == ARRAYREF) && e->term && e->term->sym) {
      const symbol* s = e->term->sym;
      if (s->kind == SYM_STANDARD && s->name == "input") {
        r.access = var_access::input;
      } else if (e->kind == IDENT && s->width >= 1 && s->type != TABLE && s->type != TABLEMAP && s->type != OPARRAY &&
                 s->kind != SYM_NAME) {
        r.access = var_access::plain;   // a plain variable: its first cell is read directly
        r.slot = s->slot;
      }
      if (e->kind == ARRAYREF && s->type == TABLEMAP && s->table_list)
        for (const name_item* n : *s->table_list) r.map_tables.push_back(find_symbol(symbols, n->name));
    }
    r.op1 = expr_(e->op1);
    r.op2 = expr_(e->op2);
    r.op3 = expr_(e->op3);
    if (e->args) r.args = list_(e->args);
    return &r;
  }

  const std::vector<const run_expr*>* list_(const exprlist* l) {
    std::vector<const run_expr*> items;
    for (const expr* a : *l) items.push_back(expr_(a));
    return &store.lists.emplace_back(std::move(items));
  }

  // Where execution goes on after a jump to `target` from the statement being built: the first
  // enclosing block that holds it at or after the position of the statement leading there.
  jump_target resolve(const statement* target) const {
    for (std::size_t d = chain.size(); d-- > 0;) {
      const auto& items = chain[d].b->items;
      for (std::size_t j = chain[d].at; j < items.size(); j++)
        if (items[j] == target) return {static_cast<int>(d), static_cast<int>(j)};
    }
    return {jump_target::leave, 0};
  }

  const run_block* block_(const block* b) {
    if (!b) return nullptr;
    run_block& rb = store.blocks.emplace_back();
    rb.depth = static_cast<int>(chain.size());
    chain.push_back({b, 0});
    rb.items.reserve(b->items.size());
    for (std::size_t i = 0; i < b->items.size(); i++) {
      chain.back().at = i;
      const statement* st = b->items[i];
      run_statement& s = rb.items.emplace_back();
      s.src = st;
      s.kind = st->kind;
      s.rate = st->rate;
      s.lhs = expr_(st->lhs);
      s.ex = expr_(st->ex);
      if (st->params) s.params = list_(st->params);
      if (st->kind == OUTBUS) {
        const bus* bs = find_bus(sa.global, st->bus);
        s.bus = bs ? bs->index : -1;
      }
      if (st->jump) s.jump = resolve(st->jump);
      s.code = block_(st->code);
      s.else_code = block_(st->else_code);
      if (compile && (s.lowered = lower_statement(sa, s))) s.program = make_fast_code(sa, *s.lowered);
    }
    chain.pop_back();
    return &rb;
  }
};

}  // namespace

const run_block* build_code(sa_decoder& sa, run_store& store, symtable* symbols, const block* code, bool compile) {
  builder b{sa, store, symbols, compile, {}};
  if (!code) {
    run_block& empty = store.blocks.emplace_back();
    return &empty;
  }
  return b.block_(code);
}

const run_expr* build_root(sa_decoder& sa, run_store& store, symtable* symbols, const expr* e) {
  builder b{sa, store, symbols, false, {}};
  const run_expr* r = b.expr_(e);
  store.roots[e] = r;
  return r;
}
