/*
 * Resolves the names used in the orchestra's code and works out how many values wide its
 * expressions are. check_block and check_sym_ref_statement walk the statements, check_sym_ref_expr
 * works from the operands up, and opcode calls pass through check_call, check_call_args and
 * finish_call. Links, widths and used marks are stored in the tree and the symbol tables, where
 * the rate check picks up the linked symbols. The symbol tables and the buses have to be filled
 * beforehand, or their names are reported as unknown. Nesting depth and visit counts are shared
 * through c.refs_budget.
 */
#include "semantics/refs.h"

#include <algorithm>
#include <cstdlib>

#include "frontend/operators.h"
#include "semantics/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/tree_util.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// Opcode arguments are looked at twice (once against their formal, once as an expression), which
// doubles the work at every level of nested calls. Past this many visits within one statement of an
// instrument or opcode the second look is skipped: it only repeats messages, and an absurdly nested
// statement must neither take forever nor print its messages a million times.
constexpr long check_budget = 10'000;




// Steps shared by plain and oparray calls: the core entry, the arguments (twice), the return width.
void check_call(compilation& c, symtable* scope, expr* e, symbol* op) {
  e->co = core_opcode_find(op->name);
  const param_list* formals = op->opcode ? op->opcode->params : nullptr;
  e->argc = check_call_args(c, scope, e->args, formals, name_of(e), e->line);
  if (orc_global* g = c.orc.global) g->max_args = std::max(g->max_args, e->argc);
  if (e->args && c.refs_budget.visits < check_budget)
    for (expr* a : *e->args) check_sym_ref_expr(c, scope, a);
}

void finish_call(compilation& c, expr* e, symbol* op) {
  opcode_decl* d = op->opcode;
  // -1 means the return width has not been worked out. A core opcode gets width 1; for others the
  // body is searched at the first call and the result is kept in the declaration.
  if (d && d->rtn_width == -1) {
    if (e->co)
      d->rtn_width = 1;
    else
      opcode_return_width(c, d);
  }
  // The width is still -1 here when the opcode has no scope yet, and the call then counts as 0
  // wide.
  e->width = d ? std::max(d->rtn_width, 0) : 1;
  e->opsym = op;
}

}  // namespace

void reset_check_budget(compilation& c) { c.refs_budget = {}; }

int combine_width(int a, int b) {
  // -1 is a width that the argument and two-operand checks match with anything. It survives next
  // to a scalar, where a plain maximum would turn -1 and 1 into 1. Against something wider the
  // known width wins, so -1 and 4 give 4.
  if (a == -1 && b <= 1) return -1;
  if (b == -1 && a <= 1) return -1;
  return std::max(a, b);
}

int formal_width(const compilation& c, const param_decl* p) {
  if (!p || !p->name) return 1;
  // A width of -2 stands for the number of output channels, so outchannels must be settled first:
  // while it is still 0, a one-channel argument would be reported as a mismatch.
  if (p->name->width == -2) return c.orc.global ? c.orc.global->outchannels : 1;
  return p->name->width;
}

void check_sym_ref_expr(compilation& c, symtable* scope, expr* e) {
  if (!e) return;
  c.refs_budget.visits++;
  switch (e->kind) {
    case IDENT: {
      if (symbol* s = find_symbol(scope, name_of(e))) {
        s->used = 1;
        e->term->sym = s;
        e->width = s->width;
      } else {
        report_at_line(c.lex, util::strformat("Unknown symbol '%s'.", name_of(e).c_str()), e->line);
      }
      return;
    }
    case NUMBER:
    case STRCONST:
      e->width = 1;
      return;
    case ARRAYREF: {
      if (symbol* s = find_symbol(scope, name_of(e))) {
        s->used = 1;
        e->term->sym = s;
      } else {
        report_at_line(c.lex, util::strformat("Unknown array or tablemap '%s'.", name_of(e).c_str()), e->line);
      }
      check_sym_ref_expr(c, scope, e->op1);
      if (e->op1 && e->op1->width != 1)
        report_at_line(c.lex, "Index expression must be single-valued (5.8.6.7.5).\n", e->line);
      e->width = 1;
      return;
    }
    case LP:
      check_sym_ref_expr(c, scope, e->op1);
      e->width = e->op1 ? e->op1->width : 0;
      return;
    case SASBF:
      check_exprlist(c, scope, e->args);
      // The number comes from the scope's running counter, so two calls in one scope get different
      // cells.
      if (scope) e->state_cell = scope->sasbf_count++;
      if (!e->args || e->args->size() < 2)
        report_at_line(c.lex, "Call to 'sasbf' requires at least two parameters.", e->line);
      e->width = 2;
      return;
    case OPCALL: {
      symbol* op = find_opcode(global_table(c), name_of(e));
      if (!op) {
        report_at_line(c.lex, util::strformat("Unknown opcode '%s'.", name_of(e).c_str()), e->line);
        return;
      }
      check_call(c, scope, e, op);
      finish_call(c, e, op);
      return;
    }
    case OPARRAY: {
      // One name is looked up twice: the scope must hold the declared opcode array, and the global
      // table the opcode it is made from. A missing declaration is reported and the check goes on,
      // but without the opcode there is nothing to check the arguments against.
      if (symbol* s = find_symbol(scope, name_of(e))) {
        e->oparray_sym = s;
        s->used = 1;
      } else {
        report_at_line(c.lex, util::strformat("Opcode array '%s' requires definition.", name_of(e).c_str()), e->line);
      }
      symbol* op = find_opcode(global_table(c), name_of(e));
      if (!op) {
        report_at_line(c.lex, util::strformat("Unknown opcode '%s'.", name_of(e).c_str()), e->line);
        return;
      }
      check_call(c, scope, e, op);
      check_sym_ref_expr(c, scope, e->op1);
      finish_call(c, e, op);
      if (e->op1 && e->op1->width != 1)
        report_at_line(c.lex, "Index expression must be single-valued (5.8.6.7.7).\n", e->line);
      return;
    }
    default:
      if (operator_id op; operator_of(e->kind, op)) {
        check_sym_ref_expr(c, scope, e->op1);
        check_sym_ref_expr(c, scope, e->op2);
        check_sym_ref_expr(c, scope, e->op3);
        const int a = e->op1 ? e->op1->width : 0, b = e->op2 ? e->op2->width : 0;
        switch (info(op).arity) {
          case 1: e->width = a; return;
          case 2:
            // Widths 2 and 3 are reported, 1 and 3 combine to 3, and -1 passes against either. The
            // result is set after a mismatch too, so the enclosing expression still has a width to
            // work with.
            if (a != b && a != 1 && b != 1 && a != -1 && b != -1)
              report_at_line(c.lex, "Both subexpressions must be same width, or scalar (5.8.6.7.12). \n", e->line);
            e->width = combine_width(a, b);
            return;
          default: {
            const int d = e->op3 ? e->op3->width : 0;
            if ((d != a && d != 1 && a != 1) || (a != b && a != 1 && b != 1))
              report_at_line(c.lex, "All subexpressions must be same width, or scalar (5.8.6.7.9).\n", e->line);
            e->width = combine_width(combine_width(a, b), d);
            return;
          }
        }
      }
      internal_error(util::strformat("Unknown expr type in check_sym_ref_expr (%d)!", e->kind));
      return;
  }
}

void check_exprlist(compilation& c, symtable* scope, exprlist* l) {
  if (!l) return;
  for (expr* e : *l) check_sym_ref_expr(c, scope, e);
}

int check_call_args(compilation& c, symtable* scope, exprlist* args, const param_list* formals,
                    const std::string& name, int line) {
  const std::size_t nformals = formals ? formals->size() : 0;
  int n = 0;
  if (args) {
    for (expr* a : *args) {
      const param_decl* formal = static_cast<std::size_t>(n) < nformals ? formals->items[n] : nullptr;
      n++;
      // With two formals and no repeat type, a call with four arguments is reported twice, at the
      // third and at the fourth.
      if (!formal && core_opcode_repeat_type(name) == 0)
        report_at_line(c.lex, util::strformat("Opcode '%s' expects only %d parameters.", name.c_str(),
                                              static_cast<int>(nformals)),
                       line);
      if (!a) continue;
      bool resolved = true;
      // A bare name is resolved here and not through check_sym_ref_expr, so that an unknown one
      // can be let off with a warning where the formal is a wavetable.
      if (a->kind == IDENT) {
        c.refs_budget.visits++;
        if (symbol* s = find_symbol(scope, name_of(a))) {
          s->used = 1;
          a->term->sym = s;
          a->width = s->width;
        } else {
          resolved = false;
          if (formal && std::abs(formal->type) == TABLE)
            report_warning(c.lex,
                           util::strformat("Unknown identifier '%s' assumed dynamic wavetable.", name_of(a).c_str()),
                           a->line);
          else
            report_at_line(c.lex, util::strformat("'%s': Unknown identifier.", name_of(a).c_str()), a->line);
        }
      } else {
        check_sym_ref_expr(c, scope, a);
      }
      // An unknown name has no width to compare; its own message says enough.
      if (formal && resolved && a->width != -1 && a->width != formal_width(c, formal))
        report_at_line(c.lex, "Mismatch in array width for opcode call (5.8.6.7.6).\n", line);
    }
  }
  // After the loop, n indexes the first formal without an argument. With four formals and two
  // arguments that is items[2]: a positive type marks a required parameter and is reported, while
  // a zero or negative one lets the call be short.
  if (static_cast<std::size_t>(n) < nformals && formals->items[n] && formals->items[n]->type > 0)
    report_at_line(c.lex, util::strformat("Call to opcode '%s' with only %d parameters (%d expected).", name.c_str(), n,
                                          static_cast<int>(nformals)),
                   line);
  return n;
}

namespace {

// The widths of the first return statement; `found` tells a return of width 0 from none at all.
int return_width(compilation& c, symtable* scope, const block* b, bool top) {
  if (!b) return 0;
  for (statement* s : *b) {
    if (!s) continue;
    // A nested return of width 0 looks the same as none, so the search goes on past it, into the
    // else branch and the later statements. A return at the top level ends the search even when
    // its width is 0.
    if (s->kind == IF || s->kind == WHILE || s->kind == ELSE) {
      if (int w = return_width(c, scope, s->code, false)) return w;
      if (s->kind == ELSE)
        if (int w = return_width(c, scope, s->else_code, false)) return w;
    } else if (s->kind == RETURN) {
      int sum = 0;
      if (s->params)
        for (expr* e : *s->params) {
          // A call may need this width before the body itself has been checked, so the returned
          // expressions are resolved here before their widths are read.
          check_sym_ref_expr(c, scope, e);
          sum += e ? e->width : 0;
        }
      if (sum != 0 || top) return sum;
    }
  }
  return 0;
}

}  // namespace

int opcode_return_width(compilation& c, opcode_decl* op) {
  if (!op) return 0;
  if (op->rtn_width != -1) return op->rtn_width;
  if (!op->sym) return 0;   // its scope is not built yet (a call in the global block)
  op->rtn_width = 0;        // an opcode that calls itself sees 0 instead of recursing forever
  // Two opcodes that return each other's result also end: the search in the first leads through
  // finish_call into the second, which sees the first as 0 wide and is stored as 0, and then the
  // first becomes 0 as well.
  op->rtn_width = return_width(c, op->sym, op->code, true);
  return op->rtn_width;
}

void check_block(compilation& c, symtable* scope, block* b) {
  if (!b) return;
  // The visit count is reset at depth 1 alone, so an outermost statement and the blocks nested in
  // it share one budget.
  c.refs_budget.depth++;
  for (statement* s : *b) {
    if (c.refs_budget.depth == 1) c.refs_budget.visits = 0;
    if (s) check_sym_ref_statement(c, scope, s);
  }
  c.refs_budget.depth--;
}

void check_sym_ref_statement(compilation& c, symtable* scope, statement* s) {
  switch (s->kind) {
    case IF:
    case WHILE:
    case ELSE:
      check_sym_ref_expr(c, scope, s->ex);
      if (s->ex && s->ex->width != 1) report_at_line(c.lex, "Guard expression must be single-valued.\n", s->line);
      check_block(c, scope, s->code);
      if (s->kind == ELSE) check_block(c, scope, s->else_code);
      return;
    case EXTEND:
      check_sym_ref_expr(c, scope, s->ex);
      if (s->ex && s->ex->width != 1) report_at_line(c.lex, "Extend expression must be single-valued.\n", s->line);
      return;
    case INSTR: {
      const symbol* is = find_instrument(global_table(c), s->iname);
      if (!is) {
        report_at_line(c.lex, util::strformat("Undeclared instrument '%s'.", s->iname.c_str()), s->line);
        return;
      }
      check_exprlist(c, scope, s->params);
      std::size_t n = 0;
      if (s->params)
        for (const expr* e : *s->params) {
          n++;
          if (e && e->width != 1) report_at_line(c.lex, "Instr expressions must be single-valued.\n", s->line);
        }
      // The statement carries two expressions more than the instrument declares parameters: three
      // parameters need five expressions.
      const std::size_t want = (is->instr && is->instr->params ? is->instr->params->size() : 0) + 2;
      if (n != want)
        report_at_line(c.lex, "Expression list in instr mismatched with instrument definition.", s->line);
      return;
    }
    case OUTBUS: {
      bus* b = c.orc.global ? find_bus(c.orc.global, s->bus) : nullptr;
      if (!b) {
        report_at_line(c.lex, util::strformat("Unknown bus: '%s'.", s->bus.c_str()), s->line);
        return;
      }
      check_exprlist(c, scope, s->params);
      int sum = 0;
      if (s->params)
        for (const expr* e : *s->params) sum += e ? e->width : 0;
      // Width 0 means nothing has fixed it yet. A first outbus with two channels sets such a bus
      // to 2, after which one or two channels are accepted and three are reported.
      if (b->width != 0 && sum != 1 && sum != b->width)
        report_at_line(c.lex, util::strformat("Number of channels in bus '%s' routings don't match.", s->bus.c_str()),
                       s->line);
      if (b->width == 0 || b->width == 1) b->width = sum;
      return;
    }
    case OUTPUT:
    case RETURN:
      check_exprlist(c, scope, s->params);
      return;
    case TURNOFF:
      return;
    case SPATIALIZE:
      if (!s->params || s->params->size() != 4)
        report_at_line(c.lex, "bad call: spatialize(aexp, azim, elev, dist)", s->line);
      check_exprlist(c, scope, s->params);
      if (s->params)
        for (const expr* e : *s->params)
          if (e && e->width != 1)
            report_at_line(c.lex, "Spatialize expressions must be single-valued (5.8.6.6.9).\n", s->line);
      return;
    case EQ: {
      expr* l = s->lhs;
      if (l) {
        if (l->kind == ARRAYREF) {
          check_sym_ref_expr(c, scope, l);
        } else if (l->kind == IDENT) {
          // A target that is refused stays without a linked symbol, but the right-hand side is
          // still checked. MIDIctrl is the one standard name that may be assigned to.
          symbol* v = find_variable(scope, name_of(l));
          if (!v)
            report_at_line(c.lex, util::strformat("Unknown symbol or illegal lvalue '%s'", name_of(l).c_str()), s->line);
          else if (v->kind == SYM_STANDARD && v->name != "MIDIctrl")
            report_at_line(c.lex,
                           util::strformat("Standard name '%s' cannot be an lvalue (5.8.6.6.2).", name_of(l).c_str()),
                           s->line);
          else {
            v->used = 1;
            l->term->sym = v;
            l->width = v->width;
          }
        } else {
          report_at_line(c.lex, "Illegal lvalue.", s->line);
        }
      }
      check_sym_ref_expr(c, scope, s->ex);
      // A single value may go to an lvalue of any width, while two values for a width of three are
      // reported. An array element has width 1, so it takes a single value.
      if (l && s->ex && s->ex->width != l->width && s->ex->width != 1)
        report_at_line(c.lex, "Lvalue and expression must have equal width (5.8.6.6.2).\n", s->line);
      return;
    }
    default:
      internal_error("bad statement type in check_sym_ref_statement()");
      return;
  }
}

void check_tables(compilation& c, symtable* t, const std::vector<var_decl*>& decls) {
  for (var_decl* d : decls) {
    if (d->table) check_exprlist(c, t, d->table->args);
    // Being listed in a tablemap counts as a use, so the wavetables it names are marked used here.
    if (d->type == TABLEMAP && d->names) {
      for (const name_item* n : *d->names) {
        symbol* s = find_symbol(t, n->name);
        if (s && s->type == TABLE)
          s->used = 1;
        else
          report_at_line(c.lex, util::strformat("'%s' is not a wavetable.", n->name.c_str()), d->line);
      }
    }
  }
}
