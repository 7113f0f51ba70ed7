// The -verbose listing of statements and expressions, in prefix form.
#include <cstdio>

#include "frontend/operators.h"
#include "frontend/tree_build.h"
#include "util/errors.h"

// Writes statements and expressions as text to a message sink, walking the tree recursively
// without changing it. A block prints its statements in order, a statement prints its expressions
// and nested blocks, and an expression prints its operands and argument lists. Operators come
// before their operands, except the three-part choice. Nearly every expression piece ends in its
// own space, so a list of two names reads "a (1) , b (1) ". Absent expressions and lists print a
// placeholder, but a statement pointer must not be null.
void print_exprlist(const exprlist* l, util::message_sink& out) {
  if (!l || l->empty()) {
    util::print(out, "<null list> ");
    return;
  }
  bool first = true;
  for (const expr* e : *l) {
    if (!first) util::print(out, ", ");
    first = false;
    print_expr(e, out);
  }
}

// The number after a name is the width held in the node, so it stays 0 until something sets it.
void print_expr(const expr* e, util::message_sink& out) {
  if (!e) {
    util::print(out, "<NULL> ");
    return;
  }
  const char* name = e->term ? e->term->name.c_str() : "";
  switch (e->kind) {
    case IDENT: util::print(out, "%s (%d) ", name, e->width); return;
    // Two decimals only: 0.001 is listed as 0.00, so the listing can't tell small constants apart.
    case NUMBER: util::print(out, "%.2lf ", static_cast<double>(e->term ? e->term->value : 0)); return;
    case STRCONST: util::print(out, "%s ", e->term ? e->term->text.c_str() : ""); return;
    case OPARRAY:
      util::print(out, "%s[", name);
      print_expr(e->op1, out);
      util::print(out, "] (");
      print_exprlist(e->args, out);
      util::print(out, ") ");
      return;
    // Opens like an OPARRAY call, but the parentheses hold the width instead of arguments.
    case ARRAYREF:
      util::print(out, "%s[", name);
      print_expr(e->op1, out);
      util::print(out, "] (%d) ", e->width);
      return;
    case OPCALL:
      util::print(out, "%s(", name);
      print_exprlist(e->args, out);
      util::print(out, ") ");
      return;
    case SASBF:
      util::print(out, "sasbf(");
      print_exprlist(e->args, out);
      util::print(out, ") ");
      return;
    // Parentheses can be dropped because prefix order keeps the grouping: (a + b) * c prints as "*
    // + a (1) b (1) c (1) ".
    case LP: print_expr(e->op1, out); return;
    default: break;
  }
  operator_id op;
  // On false `op` is left unset, so this must return before info(op) indexes the table with it.
  if (!operator_of(e->kind, op)) {
    util::print(out, "<unknown expression> ");
    return;
  }
  const operator_info& o = info(op);
  switch (o.arity) {
    case 1:
      // No space is added here: "u- " brings its own and "!" sits against its operand.
      util::print(out, "%s", o.text);
      print_expr(e->op1, out);
      return;
    case 2:
      util::print(out, "%s ", o.text);
      print_expr(e->op1, out);
      print_expr(e->op2, out);
      return;
    // Arity 3 is printed infix; the table's text gives only the "?", so the ":" is written here.
    default:
      util::print(out, "(");
      print_expr(e->op1, out);
      util::print(out, " %s ", o.text);
      print_expr(e->op2, out);
      util::print(out, " : ");
      print_expr(e->op3, out);
      util::print(out, ") ");
      return;
  }
}

void print_statement(const statement* s, util::message_sink& out) {
  // A rate outside these five, such as the initial 0, prints no tag.
  switch (s->rate) {
    case IVAR: util::print(out, "{IVAR} "); break;
    case KSIG: util::print(out, "{KSIG} "); break;
    case ASIG: util::print(out, "{ASIG} "); break;
    case XSIG: util::print(out, "{XSIG} "); break;
    case SPECIALOP: util::print(out, "{SPECIALOP} "); break;
    default: break;
  }
  switch (s->kind) {
    case ELSE:
      util::print(out, "if-else ( ");
      print_expr(s->ex, out);
      util::print(out, ") { \n");
      print_block(s->code, out);
      util::print(out, "} else {\n");
      print_block(s->else_code, out);
      util::print(out, "}");
      break;
    case EXTEND:
      util::print(out, "extend (");
      print_expr(s->ex, out);
      util::print(out, ")");
      break;
    case IF:
      util::print(out, "if ( ");
      print_expr(s->ex, out);
      util::print(out, ") { \n");
      print_block(s->code, out);
      util::print(out, "}");
      break;
    case INSTR:
      util::print(out, "start instr [%s] (", s->iname.c_str());
      print_exprlist(s->params, out);
      util::print(out, ")");
      break;
    case OUTBUS:
      util::print(out, "outbus [%s] ( ", s->bus.c_str());
      print_exprlist(s->params, out);
      util::print(out, ")");
      break;
    case OUTPUT:
      util::print(out, "output ( ");
      print_exprlist(s->params, out);
      util::print(out, ")");
      break;
    case TURNOFF: util::print(out, "turnoff"); break;
    case WHILE:
      util::print(out, "while ( ");
      print_expr(s->ex, out);
      util::print(out, ") { \n");
      print_block(s->code, out);
      util::print(out, "}");
      break;
    case SPATIALIZE:
      util::print(out, "spatialize ( ");
      print_exprlist(s->params, out);
      util::print(out, ")");
      break;
    // An expression statement has no lhs, so it is listed as "<NULL> := " and then the expression.
    case EQ:
      print_expr(s->lhs, out);
      util::print(out, ":= ");
      print_expr(s->ex, out);
      break;
    case RETURN:
      util::print(out, "return ( ");
      print_exprlist(s->params, out);
      util::print(out, ")");
      break;
    default: internal_error("<unknown statement>");
  }
  // Marks that a jump is set without following it, so its target isn't shown.
  if (s->jump) util::print(out, " (then JUMP)");
  util::print(out, "\n");
}

// Null and empty blocks print alike. Each statement ends its own line, which puts the closing
// brace of an enclosing statement at the start of a line.
void print_block(const block* b, util::message_sink& out) {
  if (!b || b->empty()) {
    util::print(out, "<null block>\n");
    return;
  }
  for (const statement* s : *b) print_statement(s, out);
}
