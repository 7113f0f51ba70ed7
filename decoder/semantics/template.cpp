// Templates become instruments while the orchestra is parsed: one instrument per template name, its
// map variables replaced by that name's values.
#include <cstdio>

#include "frontend/tree_build.h"
#include "semantics/semantics.h"

namespace {

// Turns one parsed template into a separate instrument for each of its names. For every name,
// expand_template pairs the mapwith block at the same position, deep-copies the template's parts
// into the arena, and then runs substitute over the copied code once per map variable. The
// substitute overloads call each other down through statements, nested blocks, argument lists and
// operands, editing nodes in place, so they must only be given a copy.
void substitute(expr* e, const std::string& var, const terminal* value, tree_arena& a);

void substitute(exprlist* l, const std::string& var, const terminal* value, tree_arena& a) {
  if (l)
    for (expr* e : *l) substitute(e, var, value, a);
}

void substitute(expr* e, const std::string& var, const terminal* value, tree_arena& a) {
  if (!e) return;
  // The node's own kind decides what changes: a plain identifier takes over the value's terminal
  // and kind, so it can become a number, while a named node such as a call accepts only another
  // identifier.
  if (e->term && e->term->kind == IDENT && e->term->name == var) {
    if (e->kind == IDENT) {
      e->term = copy_terminal(a, value);
      e->kind = value->kind;
    } else if (value->kind == IDENT) {
      // An array, an opcode or an oparray keeps its kind: only its name can be replaced.
      e->term->name = value->name;
    }
  }
  substitute(e->op1, var, value, a);
  substitute(e->op2, var, value, a);
  substitute(e->op3, var, value, a);
  substitute(e->args, var, value, a);
}

void substitute(block* b, const std::string& var, const terminal* value, tree_arena& a) {
  if (!b) return;
  for (statement* s : *b) {
    if (!s) continue;
    substitute(s->lhs, var, value, a);
    substitute(s->ex, var, value, a);
    substitute(s->params, var, value, a);
    substitute(s->code, var, value, a);
    substitute(s->else_code, var, value, a);
  }
}

}  // namespace

void expand_template(compilation& c, template_decl* t) {
  if (!t || !t->names) return;
  tree_arena& a = c.orc.arena;
  const int line = c.lex.line_number;
  for (std::size_t k = 0; k < t->names->size(); k++) {
    if (!t->maps || k >= t->maps->size()) {
      report_at_cursor(c.lex, "Not enough mapwith blocks for template.");
      return;
    }
    const terminal_list* values = t->maps->items[k];
    instr_decl* inst = new_instr_decl(a, t->names->items[k]->name, copy_name_list(a, t->params),
                                      t->presetmap && k < t->presetmap->size() ? t->presetmap->items[k] : nullptr,
                                      copy_var_decls(a, t->vars, line), copy_block(a, t->code, line), line);
    const std::size_t nvars = t->mapvars ? t->mapvars->size() : 0;
    for (std::size_t v = 0; v < nvars; v++) {
      if (!values || v >= values->size()) {
        report_at_cursor(c.lex, "Not enough mapwidth values in block.");
        return;
      }
      substitute(inst->code, t->mapvars->items[v]->name, values->items[v], a);
    }
    c.orc.instrs.push_back(inst);
    if (c.verbose) {
      util::print(*c.lex.sink, "Made instrument '%s' from template:\n", inst->name.c_str());
      print_block(inst->code, *c.lex.sink);
    }
  }
}
