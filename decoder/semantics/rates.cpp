/*
 * Works out the rates of expressions, statements and opcodes and reports combinations the rate
 * rules forbid. rate_checking drives it: it first settles the rates of the opcode declarations,
 * then checks table generators, sends and instrument bodies, and last the opcode bodies against
 * those settled rates. Within a body, control goes down from block_rate through statement_rate and
 * expr_rate to call_rate, carrying the guard's rate, while the rates found come back as return
 * values and are stored in the tree. Second checks of guarded blocks are limited through the
 * counters in c.rates_budget.
 */
#include "semantics/rates.h"
#include "semantics/table_generator_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontend/operators.h"
#include "semantics/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/tree_util.h"
#include "semantics/semantics.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// A block whose guard is raised is checked again, and blocks nested in it with it: the work doubles
// with every level of such nesting. Past this many statement checks within one statement of an
// instrument or opcode the second checks are skipped, so an absurdly nested statement still ends.
constexpr long recheck_budget = 20'000;




// The symbol a name refers to: the one the reference check linked, else a look-up in the scope.
const symbol* symbol_of(const symtable* scope, const expr* e) {
  if (!e || !e->term) return nullptr;
  if (e->term->sym) return e->term->sym;
  return find_symbol(scope, e->term->name);
}

bool names_table(const symtable* scope, const expr* e) {
  return e && (e->kind == IDENT || e->kind == ARRAYREF) && find_table(scope, name_of(e));
}

void report(compilation& c, const std::string& message, int line) { report_at_line(c.lex, message, line); }

// Something of rate d under a guard: too slow for it (it "might be" under an xsig guard, where only the
// slowest rate counts), or of a rate not known yet under a guard faster than the slowest rate.
void check_against_guard(compilation& c, int d, int guard, int slowest, const char* too_slow, const char* might_be,
                         int line) {
  // Guard KSIG and d IVAR give too_slow. Under guard XSIG with slowest IVAR, an IVAR item passes,
  // as the guard may itself be that slow; with slowest KSIG it gets might_be. An XSIG item under
  // guard KSIG gets might_be when slowest is IVAR. Guard 0, used at the top of a body, triggers
  // neither test.
  if (d < guard && (guard != XSIG || d < slowest)) report(c, guard == XSIG ? might_be : too_slow, line);
  if (d == XSIG && guard != XSIG && slowest < guard) report(c, might_be, line);
}

// The rate of a call of a fixed-rate opcode, or the arguments' for a polymorphic one.
int kind_rate(int kind, int args_rate) {
  switch (kind) {
    case AOPCODE: return ASIG;
    case IOPCODE: return IVAR;
    case KOPCODE: return KSIG;
    case SPECIALOP: return SPECIALOP;
    default: return args_rate;
  }
}

}  // namespace


int call_rate(compilation& c, symtable* scope, exprlist* args, const opcode_decl* op, expr*, int line,
              int slowest, int guard) {
  // Starting from the guard makes a polymorphic call at least as fast as the code around it: with
  // guard KSIG and one IVAR argument the result is KSIG. kind_rate ignores this value for opcodes
  // of a fixed rate.
  int result = guard;
  const std::size_t nformals = op && op->params ? op->params->size() : 0;
  const int repeat = op ? core_opcode_repeat_type(op->name) : 0;
  std::size_t k = 0;
  if (args) {
    for (expr* a : *args) {
      k++;
      const int r = expr_rate(c, scope, a, slowest, guard);
      if (k <= nformals) {
        const param_decl* f = op->params->items[k - 1];
        // A formal's type can be negative, which check_call_args accepts as a parameter that may
        // be left out, so the rate comparison below takes the absolute value.
        const int ft = f ? f->type : 0;
        const bool is_table = names_table(scope, a);
        if (ft == TABLE && !is_table)
          report(c, util::strformat("Argument #%d must be a wavetable.", static_cast<int>(k)), line);
        else if (is_table && std::abs(ft) != TABLE)
          report(c, util::strformat("Argument #%d cannot be a wavetable.", static_cast<int>(k)), line);
        else if (r != XSIG && r > std::abs(ft))
          report(c, util::strformat("Argument #%d faster than formal parameter.", static_cast<int>(k)), line);
      } else if (r > repeat) {
        report(c, util::strformat("Argument #%d faster than varargs rate.", static_cast<int>(k)), line);
      }
      // Every argument, formal or repeated, makes a polymorphic call at least as fast as itself.
      result = std::max(result, r);
    }
  }
  return kind_rate(op ? op->optype : OPCODE, result);
}

int expr_rate(compilation& c, symtable* scope, expr* e, int slowest, int guard) {
  if (!e) return 0;
  int rate = 0;
  switch (e->kind) {
    case IDENT: {
      const symbol* s = symbol_of(scope, e);
      rate = s && s->type != TABLE ? s->type : IVAR;
      break;
    }
    case NUMBER:
    case STRCONST:
      rate = IVAR;
      break;
    case LP:
      rate = expr_rate(c, scope, e->op1, slowest, guard);
      break;
    case ARRAYREF: {
      const int i = expr_rate(c, scope, e->op1, slowest, guard);
      const symbol* s = symbol_of(scope, e);
      // An array element is as fast as the faster of index and array: a ksig array with an asig
      // index gives ASIG. A tablemap takes the rate of its index alone.
      rate = s && s->type == TABLEMAP ? i : std::max(i, s ? s->type : 0);
      break;
    }
    case SASBF:
      if (e->args)
        for (expr* a : *e->args)
          if (expr_rate(c, scope, a, slowest, guard) != IVAR)
            report(c, "Parameters to 'sasbf' must be ivar (5.8.6.7.15).", e->line);
      rate = ASIG;
      break;
    case OPCALL:
    case OPARRAY: {
      symbol* op = find_opcode(global_table(c), name_of(e));
      if (!op || !op->opcode) {   // unknown opcode: already reported
        // Taking the guard's rate keeps the unknown call from also being reported as too slow for
        // that guard.
        rate = guard;
        break;
      }
      e->opsym = op;
      const int d = call_rate(c, scope, e->args, op->opcode, e, e->line, slowest, guard);
      if (e->kind == OPCALL) {
        const std::string too_slow =
            util::strformat("Opcode '%s' too slow for enclosing guard (5.8.6.6.4-5).", name_of(e).c_str());
        check_against_guard(c, d, guard, slowest, too_slow.c_str(),
                            "Opcode might be too slow for enclosing guard (5.8.6.6.4-6).", e->line);
      } else {
        const int i = expr_rate(c, scope, e->op1, slowest, guard);
        if (d < i) report(c, "Oparray index faster than opcode rate (5.8.6.7.7).", e->line);
        if (i == XSIG && d < ASIG) report(c, "Oparray index might be faster than opcode rate (5.8.6.7.7).", e->line);
        check_against_guard(c, d, guard, slowest, "Oparray too slow for enclosing guard (5.8.6.6.4-6).",
                            "Oparray might be too slow for enclosing guard (5.8.6.6.4-6).", e->line);
      }
      rate = d;
      break;
    }
    default:
      // An operator is as fast as its fastest operand.
      if (operator_id op; operator_of(e->kind, op)) {
        expr* const operands[] = {e->op1, e->op2, e->op3};
        for (int i = 0; i < info(op).arity; i++) rate = std::max(rate, expr_rate(c, scope, operands[i], slowest, guard));
        break;
      }
      internal_error("Bad type in expr_rate()!");
  }
  e->rate = rate;
  return rate;
}

// Rates the statements under `guard` and returns the fastest rate found, or 0 for an empty or
// absent block. `oprate` is the upper limit set by the enclosing opcode or instrument, and
// `slowest` is the opcode's minrate, the slowest it may turn out to be. These int parameters come
// in a different order in block_rate, statement_rate and expr_rate, so a swapped argument still
// compiles.
int block_rate(compilation& c, symtable* scope, block* b, int guard, int oprate, int slowest) {
  int fastest = 0;
  if (!b) return 0;
  struct depth_guard {
    int& depth;
    explicit depth_guard(int& d) : depth(d) { depth++; }
    ~depth_guard() { depth--; }
  } depth(c.rates_budget.depth);
  for (statement* s : *b) {
    if (!s) continue;
    // Depth 1 is the outermost block of a body, so the count starts afresh with each of its
    // statements, and nested blocks draw on the count of the statement they sit in.
    if (c.rates_budget.depth == 1) c.rates_budget.visits = 0;
    const int d = statement_rate(c, scope, s, oprate, slowest, guard);
    s->rate = d;
    if (d > oprate) {
      // Under a limit of ASIG an XSIG statement passes; under IVAR or KSIG its final rate could
      // exceed the limit. SPECIALOP compares greater than the other rates, so it is exempted by
      // hand, except in i-rate code.
      if (d == XSIG) {
        if (oprate != ASIG) report(c, "Statement might be too fast for opcode (5.8.7.6.1).", s->line);
      } else if (d != SPECIALOP || oprate == IVAR) {
        report(c, "Statement too fast for opcode (5.8.7.6.1).", s->line);
      }
    }
    check_against_guard(c, d, guard, slowest, "Statement too slow for enclosing guard (5.8.6.6.4-6).",
                        "Statement might be too slow for enclosing guard (5.8.6.6.4-6).", s->line);
    fastest = std::max(fastest, d);
  }
  return fastest;
}

int statement_rate(compilation& c, symtable* scope, statement* s, int oprate, int slowest, int guard) {
  c.rates_budget.visits++;
  auto e = [&](expr* x) { return expr_rate(c, scope, x, slowest, guard); };
  // Decided on entry, before nested statements add to the count, so a statement that starts within
  // the budget keeps its second check even if the first one uses the budget up.
  const bool may_recheck = c.rates_budget.visits < recheck_budget;
  switch (s->kind) {
    case EQ: {
      if (!s->lhs) return e(s->ex);
      const int l = e(s->lhs), x = e(s->ex);
      if (l < x && x != XSIG && x != SPECIALOP) report(c, "Assigned expression is faster than lvalue (5.8.6.6.2).", s->line);
      if (x == XSIG && l < ASIG) report(c, "Assigned expression might be faster than lvalue (5.8.6.6.2).", s->line);
      // An xsig lvalue may turn out as slow as `slowest`: with slowest IVAR, a KSIG expression is
      // reported. A slowest of 0, where no parameter sets a lower limit, skips the test.
      if (slowest != 0 && l == XSIG && x != l && slowest < x)
        report(c, "Assigned expression might be faster than lvalue (5.8.6.6.2).", s->line);
      return x == SPECIALOP ? SPECIALOP : l;
    }
    case IF: {
      const int cond = e(s->ex);
      const int b = block_rate(c, scope, s->code, cond == SPECIALOP ? KSIG : cond, oprate, slowest);
      // A body faster than its guard lifts the guard to the body's rate. If a KSIG guard holds a
      // KSIG and an ASIG statement, the first check returns ASIG, and the second, run with guard
      // ASIG, reports the KSIG statement as too slow. The second run is there for its messages;
      // its result is dropped.
      if (cond < b && may_recheck) block_rate(c, scope, s->code, b, oprate, slowest);
      if (b == SPECIALOP && cond != SPECIALOP)
        report(c, "Can only use 'specialop' opcodes with a 'specialop' rate 'if' guard (5.9.2).", s->line);
      return cond == SPECIALOP ? SPECIALOP : b;
    }
    case ELSE: {
      const int cond = e(s->ex);
      const int g = cond == SPECIALOP ? KSIG : cond;
      const int b1 = block_rate(c, scope, s->code, g, oprate, slowest);
      const int b2 = block_rate(c, scope, s->else_code, g, oprate, slowest);
      const int b = std::max(b1, b2);
      if (cond < b && may_recheck) {
        block_rate(c, scope, s->code, b, oprate, slowest);
        block_rate(c, scope, s->else_code, b, oprate, slowest);
      }
      if (b1 == SPECIALOP && cond != SPECIALOP)
        report(c, "Can only use 'specialop' opcodes with a 'specialop' rate 'if' guard (5.9.2).", s->line);
      return cond == SPECIALOP ? SPECIALOP : b;
    }
    case WHILE: {
      e(s->ex);
      const int cond = e(s->ex);
      if (cond == SPECIALOP) report(c, "Cannot use 'specialop' opcodes in 'while' guard (5.9.2).", s->line);
      return block_rate(c, scope, s->code, cond, oprate, slowest);
    }
    case EXTEND: {
      const int x = e(s->ex);
      if (x > KSIG && x != SPECIALOP) report(c, "Extend expression must be k-rate or slower.", s->line);
      return KSIG;
    }
    case TURNOFF:
      return KSIG;
    case INSTR: {
      // Guard 0 is the top of a body, where the statement is i-rate unless a parameter is faster.
      // Under a guard it starts from the guard's rate, so it is not reported as too slow for it.
      int r = guard == 0 ? IVAR : guard;
      if (s->params)
        for (expr* a : *s->params) r = std::max(r, e(a));
      if (r > KSIG) report(c, "Instr parameters must be k-rate or slower.", s->line);
      return r;
    }
    case OUTPUT:
    case OUTBUS:
      if (s->params)
        for (expr* a : *s->params) e(a);
      return ASIG;
    case SPATIALIZE: {
      // Indexed by argument position: entry 0 is a placeholder for the first argument, which has
      // no rate limit here, and the k <= 3 test keeps surplus arguments from reading past the
      // table.
      static const char* const too_fast[] = {nullptr, "Spatialize azimuth must be ksig or slower (5.8.6.6.9).",
                                             "Spatialize elevation cannot be a-rate (5.8.6.6.9).",
                                             "Spatialize distance cannot be a-rate (5.8.6.6.9)."};
      std::size_t k = 0;
      if (s->params)
        for (expr* a : *s->params) {
          const int r = e(a);
          if (k >= 1 && k <= 3 && r > KSIG && r != SPECIALOP) report(c, too_fast[k], s->line);
          k++;
        }
      return ASIG;
    }
    case RETURN:
      if (s->params)
        for (expr* a : *s->params) e(a);
      // Taking the opcode's own rate means a return cannot be too fast for its opcode, though it
      // can still be too slow for a guard around it.
      return oprate;
    default:
      internal_error("bad statement type in statement_rate");
  }
}

void check_table_generator(compilation& c, symtable* scope, const table_decl* t) {
  if (!t) return;
  if (!is_table_generator(t->gen)) report(c, util::strformat("Unknown table generator '%s'.", t->gen.c_str()), t->line);
  if (t->args)
    for (expr* a : *t->args)
      if (expr_rate(c, scope, a, IVAR, IVAR) != IVAR)
        report(c, "Only i-rate expressions may be used as parameters to table generators (5.8.6.5.2).", a->line);
}

namespace {

// A TABLE parameter counts as an i-rate value, except that it lifts an i-rate opcode to TABLE.
int raise_by_param(int rate, int t) {
  if (t == TABLE) return rate < IVAR ? IVAR : (rate == IVAR ? TABLE : rate);
  return std::max(rate, t);
}

void opcode_rates(compilation& c, opcode_decl* op) {
  // rate is what the opcode runs at, XSIG when that depends on the call, and minrate is the lower
  // limit set by its parameters. A fixed-rate opcode has both equal. A polymorphic one with a ksig
  // and an xsig parameter ends with rate XSIG and minrate KSIG.
  op->rate = op->minrate = 0;
  if (op->optype != OPCODE) {
    if (op->params)
      for (const param_decl* p : *op->params)
        if (p && p->type == XSIG && p->name)
          report_at_cursor(c.lex, util::strformat("Variable '%s' cannot be 'xsig' if opcode rate is fixed (5.8.7.7.2).",
                                                  p->name->name.c_str()));
    if (op->vars)
      for (const var_decl* v : *op->vars)
        if (v->type == XSIG && v->names && !v->names->empty())
          report_at_cursor(c.lex, util::strformat("Variable '%s' cannot be 'xsig' if opcode rate is fixed (5.8.7.7.2).",
                                                  v->names->items[0]->name.c_str()));
  }
  switch (op->optype) {
    case AOPCODE: op->rate = op->minrate = ASIG; break;
    case KOPCODE: op->rate = op->minrate = KSIG; break;
    case IOPCODE: op->rate = op->minrate = IVAR; break;
    case OPCODE:
      if (!op->params || op->params->empty()) {
        // Without parameters there are no arguments to set the rate, so a call takes the rate of
        // its guard, which may be as slow as i-rate.
        op->rate = XSIG;
        op->minrate = IVAR;
      }
      if (op->params)
        for (const param_decl* p : *op->params) {
          if (!p) continue;
          op->rate = raise_by_param(op->rate, p->type);
          if (p->type != XSIG) op->minrate = std::max(op->minrate, p->type == TABLE ? IVAR : p->type);
        }
      break;
    default:
      util::print(*c.lex.sink, "Bad opcode type (%d) in rate_checking()!\n", op->optype);
      break;
  }
}

void opcode_body_rates(compilation& c, opcode_decl* op) {
  if (op->optype != OPCODE && op->rate != ASIG && op->params) {
    for (const param_decl* p : *op->params) {
      if (!p || !p->name || p->type == TABLE || p->type <= op->rate) continue;
      report(c,
             util::strformat(p->type == XSIG ? "Formal parameter '%s' might be faster than opcode (5.8.7.4.1)."
                                             : "Formal parameter '%s' is declared faster than opcode (5.8.7.4.1).",
                             p->name->name.c_str()),
             p->line);
    }
  }
  if (op->vars) {
    for (const var_decl* v : *op->vars) {
      if (v->table) check_table_generator(c, op->sym, v->table);
      const int t = v->type;
      if (t == TABLE || t == OPARRAY || t == XSIG || t == TABLEMAP) continue;
      if (t > op->rate) report(c, "Variable declared faster than opcode (5.8.7.5.1).", v->line);
      // An opcode with an ivar and an xsig parameter has minrate IVAR, so a ksig variable is
      // reported here as possibly too fast. The test above cannot catch it, because XSIG is
      // greater than KSIG.
      if (op->rate == XSIG && t > op->minrate) report(c, "Variable might be faster than opcode (5.8.7.5.1).", v->line);
    }
  }
  block_rate(c, op->sym, op->code, 0, op->rate, op->minrate);
}

}  // namespace

void rate_checking(compilation& c) {
  orc_global* g = default_global(c);
  // Has to finish before the loop over opcode bodies at the end, which reads rate and minrate.
  for (opcode_decl* op : c.orc.opcodes) opcode_rates(c, op);
  for (const var_decl* v : g->vars)
    if (v->table) check_table_generator(c, g->sym, v->table);
  for (send_decl* s : g->sends)
    if (s->args)
      for (expr* a : *s->args)
        if (expr_rate(c, g->sym, a, IVAR, IVAR) > IVAR)
          report_at_cursor(c.lex, "Parameter rate is too fast; only i-rate allowed.");
  for (instr_decl* inst : c.orc.instrs) {
    if (inst->vars)
      for (const var_decl* v : *inst->vars)
        if (v->table) check_table_generator(c, inst->sym, v->table);
    block_rate(c, inst->sym, inst->code, 0, ASIG, ASIG);
  }
  for (opcode_decl* op : c.orc.opcodes) opcode_body_rates(c, op);
}
