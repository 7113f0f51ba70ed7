// The -verbose listing of statements and expressions, in prefix form.
#include <cstdio>

#include "frontend/operators.h"
#include "frontend/tree_build.h"
#include "util/errors.h"

void print_exprlist(const exprlist* l) {
  if (!l || l->empty()) {
    std::printf("<null list> ");
    return;
  }
  bool first = true;
  for (const expr* e : *l) {
    if (!first) std::printf(", ");
    first = false;
    print_expr(e);
  }
}

void print_expr(const expr* e) {
  if (!e) {
    std::printf("<NULL> ");
    return;
  }
  const char* name = e->term ? e->term->name.c_str() : "";
  switch (e->kind) {
    case IDENT: std::printf("%s (%d) ", name, e->width); return;
    case NUMBER: std::printf("%.2lf ", static_cast<double>(e->term ? e->term->value : 0)); return;
    case STRCONST: std::printf("%s ", e->term ? e->term->text.c_str() : ""); return;
    case OPARRAY:
      std::printf("%s[", name);
      print_expr(e->op1);
      std::printf("] (");
      print_exprlist(e->args);
      std::printf(") ");
      return;
    case ARRAYREF:
      std::printf("%s[", name);
      print_expr(e->op1);
      std::printf("] (%d) ", e->width);
      return;
    case OPCALL:
      std::printf("%s(", name);
      print_exprlist(e->args);
      std::printf(") ");
      return;
    case SASBF:
      std::printf("sasbf(");
      print_exprlist(e->args);
      std::printf(") ");
      return;
    case LP: print_expr(e->op1); return;
    default: break;
  }
  operator_id op;
  if (!operator_of(e->kind, op)) {
    std::printf("<unknown expression> ");
    return;
  }
  const operator_info& o = info(op);
  switch (o.arity) {
    case 1:
      std::printf("%s", o.text);
      print_expr(e->op1);
      return;
    case 2:
      std::printf("%s ", o.text);
      print_expr(e->op1);
      print_expr(e->op2);
      return;
    default:
      std::printf("(");
      print_expr(e->op1);
      std::printf(" %s ", o.text);
      print_expr(e->op2);
      std::printf(" : ");
      print_expr(e->op3);
      std::printf(") ");
      return;
  }
}

void print_statement(const statement* s) {
  switch (s->rate) {
    case IVAR: std::printf("{IVAR} "); break;
    case KSIG: std::printf("{KSIG} "); break;
    case ASIG: std::printf("{ASIG} "); break;
    case XSIG: std::printf("{XSIG} "); break;
    case SPECIALOP: std::printf("{SPECIALOP} "); break;
    default: break;
  }
  switch (s->kind) {
    case ELSE:
      std::printf("if-else ( ");
      print_expr(s->ex);
      std::printf(") { \n");
      print_block(s->code);
      std::printf("} else {\n");
      print_block(s->else_code);
      std::printf("}");
      break;
    case EXTEND:
      std::printf("extend (");
      print_expr(s->ex);
      std::printf(")");
      break;
    case IF:
      std::printf("if ( ");
      print_expr(s->ex);
      std::printf(") { \n");
      print_block(s->code);
      std::printf("}");
      break;
    case INSTR:
      std::printf("start instr [%s] (", s->iname.c_str());
      print_exprlist(s->params);
      std::printf(")");
      break;
    case OUTBUS:
      std::printf("outbus [%s] ( ", s->bus.c_str());
      print_exprlist(s->params);
      std::printf(")");
      break;
    case OUTPUT:
      std::printf("output ( ");
      print_exprlist(s->params);
      std::printf(")");
      break;
    case TURNOFF: std::printf("turnoff"); break;
    case WHILE:
      std::printf("while ( ");
      print_expr(s->ex);
      std::printf(") { \n");
      print_block(s->code);
      std::printf("}");
      break;
    case SPATIALIZE:
      std::printf("spatialize ( ");
      print_exprlist(s->params);
      std::printf(")");
      break;
    case EQ:
      print_expr(s->lhs);
      std::printf(":= ");
      print_expr(s->ex);
      break;
    case RETURN:
      std::printf("return ( ");
      print_exprlist(s->params);
      std::printf(")");
      break;
    default: internal_error("<unknown statement>");
  }
  if (s->jump) std::printf(" (then JUMP)");
  std::printf("\n");
}

void print_block(const block* b) {
  if (!b || b->empty()) {
    std::printf("<null block>\n");
    return;
  }
  for (const statement* s : *b) print_statement(s);
}
