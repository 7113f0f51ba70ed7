/*
 * Makes the records of the syntax tree in an arena and copies whole subtrees of them. The
 * constructors store the child pointers they are given without copying, and leave the fields they
 * do not take at their defaults for the caller or a later pass. The copiers call each other down
 * from blocks through statements and expressions to terminals, giving null for null. Child records
 * are made anew in the arena passed in, while symbols and core opcode rows stay shared with the
 * source.
 */
#include "frontend/tree_build.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "util/format.h"

int decimal_value(const std::string& text) {
  // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Two tests for two sizes: 3000000000 fits a long long but not an int, while a number of thirty
  // digits overflows strtoll itself. Both give INT_MAX.
  if (errno == ERANGE || v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// The kind selects the one field that takes the text: NUMBER parses it into value, IDENT stores it
// as name, and every other kind keeps it in text.
terminal* new_terminal(tree_arena& a, int kind, const std::string& text) {
  terminal* t = a.make<terminal>();
  t->kind = kind;
  if (kind == NUMBER)
    t->value = static_cast<float>(std::strtod(text.c_str(), nullptr));
  else if (kind == IDENT)
    t->name = text;
  else
    t->text = text;
  return t;
}

// Operands may be null and are linked, not copied. Rate, width and the opcode links stay unset
// here.
expr* new_expr(tree_arena& a, expr* op1, expr* op2, expr* op3, int kind, int line) {
  expr* e = a.make<expr>();
  e->op1 = op1;
  e->op2 = op2;
  e->op3 = op3;
  e->kind = kind;
  e->line = line;
  return e;
}

expr* new_ident_expr(tree_arena& a, const std::string& name, int line) {
  expr* e = new_expr(a, nullptr, nullptr, nullptr, IDENT, line);
  e->term = new_terminal(a, IDENT, name);
  return e;
}

expr* new_number_expr(tree_arena& a, const std::string& text, int line) {
  expr* e = new_expr(a, nullptr, nullptr, nullptr, NUMBER, line);
  e->term = new_terminal(a, NUMBER, text);
  return e;
}

expr* new_string_expr(tree_arena& a, const std::string& text, int line) {
  expr* e = new_expr(a, nullptr, nullptr, nullptr, STRCONST, line);
  e->term = new_terminal(a, STRCONST, text);
  return e;
}

// Covers only the fields shared by many kinds; else_code, lhs, params, iname and bus are for the
// caller to fill in.
statement* new_statement(tree_arena& a, int kind, expr* ex, block* code, int line) {
  statement* s = a.make<statement>();
  s->kind = kind;
  s->ex = ex;
  s->code = code;
  s->line = line;
  return s;
}

name_item* new_name_item(tree_arena& a, const std::string& name, int width, int line) {
  name_item* n = a.make<name_item>();
  n->name = name;
  n->width = width;
  n->line = line;
  return n;
}

// IMPEXP sets both flags; a tag that is none of the three leaves both false.
var_decl* new_var_decl(tree_arena& a, int type, int tag, name_list* names, int line) {
  var_decl* v = a.make<var_decl>();
  v->type = type;
  v->names = names;
  v->line = line;
  v->imports = tag == IMPORTS || tag == IMPEXP;
  v->exports = tag == EXPORTS || tag == IMPEXP;
  return v;
}

global_decl* new_global_decl(tree_arena& a, int kind, int line) {
  global_decl* g = a.make<global_decl>();
  g->kind = kind;
  g->line = line;
  return g;
}

// The text is read as a decimal integer up to its first non-digit, so "44100.5" would give 44100.
global_decl* new_rtparam(tree_arena& a, int kind, const std::string& value, int line) {
  global_decl* g = new_global_decl(a, kind, line);
  g->value = decimal_value(value);
  return g;
}

instr_decl* new_instr_decl(tree_arena& a, const std::string& name, name_list* params, terminal_list* presets,
                           var_decl_list* vars, block* code, int line) {
  instr_decl* i = a.make<instr_decl>();
  i->name = name;
  i->params = params;
  i->presets = presets;
  i->vars = vars;
  i->code = code;
  i->line = line;
  return i;
}

// rtn_width keeps its initial -1, and rate and minrate stay 0.
opcode_decl* new_opcode_decl(tree_arena& a, int optype, const std::string& name, param_list* params,
                             var_decl_list* vars, block* code, int line) {
  opcode_decl* o = a.make<opcode_decl>();
  o->optype = optype;
  o->name = name;
  o->params = params;
  o->vars = vars;
  o->code = code;
  o->line = line;
  return o;
}

template_decl* new_template_decl(tree_arena& a, name_list* names, name_list* params, name_list* mapvars,
                                 map_block* maps, var_decl_list* vars, block* code, map_block* presetmap,
                                 int line) {
  template_decl* t = a.make<template_decl>();
  t->names = names;
  t->params = params;
  t->mapvars = mapvars;
  t->maps = maps;
  t->vars = vars;
  t->code = code;
  t->presetmap = presetmap;
  t->line = line;
  return t;
}

// ---- deep copies ----

name_list* copy_name_list(tree_arena& a, const name_list* n) {
  if (!n) return nullptr;
  name_list* c = a.make<name_list>();
  // Items keep their own line numbers, unlike the copies that take a line argument.
  for (const name_item* it : *n) c->add(new_name_item(a, it->name, it->width, it->line));
  return c;
}

table_decl* copy_table_decl(tree_arena& a, const table_decl* t, int line) {
  if (!t) return nullptr;
  table_decl* c = a.make<table_decl>();
  c->name = t->name;
  c->gen = t->gen;
  c->args = copy_exprlist(a, t->args, line);
  c->line = line;
  return c;
}

var_decl_list* copy_var_decls(tree_arena& a, const var_decl_list* v, int line) {
  if (!v) return nullptr;
  var_decl_list* c = a.make<var_decl_list>();
  for (const var_decl* d : *v) {
    var_decl* n = a.make<var_decl>();
    *n = *d;
    // The record assignment brought over the type, flags and tablemap name, but also the source's
    // pointers. Both must be replaced, or a change to the copy would reach the original.
    n->names = copy_name_list(a, d->names);
    n->table = copy_table_decl(a, d->table, line);
    n->line = line;
    c->add(n);
  }
  return c;
}

// A NUMBER is rounded to sixteen decimals: 0.5 copies unchanged, 1e-20 becomes 0. The symbol link
// is carried over, so the copy resolves to the same symbol as the source.
terminal* copy_terminal(tree_arena& a, const terminal* t) {
  if (!t) return nullptr;
  terminal* c = a.make<terminal>();
  c->kind = t->kind;
  c->name = t->name;
  c->text = t->text;
  c->sym = t->sym;
  // A constant goes through its printed form, so a copy holds exactly what the listing shows.
  if (t->kind == NUMBER)
    c->value = static_cast<float>(std::strtod(util::strformat("%.16lf", static_cast<double>(t->value)).c_str(),
                                              nullptr));
  else
    c->value = t->value;
  return c;
}

// The operands are copied first, then the annotations are carried over, so the copy of a checked
// expression keeps its widths and state cell. rtn_name is not among them and starts empty.
expr* copy_expr(tree_arena& a, const expr* e, int line) {
  if (!e) return nullptr;
  expr* c = new_expr(a, copy_expr(a, e->op1, line), copy_expr(a, e->op2, line), copy_expr(a, e->op3, line),
                     e->kind, line);
  c->args = copy_exprlist(a, e->args, line);
  c->term = copy_terminal(a, e->term);
  c->rate = e->rate;
  c->argc = e->argc;
  c->co = e->co;
  c->opsym = e->opsym;
  c->oparray_sym = e->oparray_sym;
  c->state_cell = e->state_cell;
  c->width = e->width;
  return c;
}

exprlist* copy_exprlist(tree_arena& a, const exprlist* l, int line) {
  if (!l) return nullptr;
  exprlist* c = a.make<exprlist>();
  // A null entry is copied as null, so the arguments keep their positions and count.
  for (const expr* e : *l) c->add(copy_expr(a, e, line));
  return c;
}

// jump is left null: the source's link points at a statement of the source tree, not at its copy.
statement* copy_statement(tree_arena& a, const statement* s, int line) {
  if (!s) return nullptr;
  statement* c = new_statement(a, s->kind, copy_expr(a, s->ex, line), copy_block(a, s->code, line), line);
  c->rate = s->rate;
  c->else_code = copy_block(a, s->else_code, line);
  c->lhs = copy_expr(a, s->lhs, line);
  c->params = copy_exprlist(a, s->params, line);
  c->iname = s->iname;
  c->bus = s->bus;
  return c;
}

block* copy_block(tree_arena& a, const block* b, int line) {
  if (!b) return nullptr;
  block* c = a.make<block>();
  for (const statement* s : *b) c->add(copy_statement(a, s, line));
  return c;
}
