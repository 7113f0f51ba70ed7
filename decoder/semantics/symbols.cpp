/*
 * Builds the symbol tables of the scopes, answers look-ups by name, and lays out the value cells
 * of each scope. Tables start empty or with the standard names. The declare functions then add
 * symbols and report repeats and bad imports or exports, and assign_storage later drops what is
 * unused and numbers the rest. Names tagged imports or exports are matched against the global
 * table, so global declarations must be entered before those of the other scopes. Errors are
 * reported and the work goes on, so a table can hold symbols whose declarations were rejected.
 */
#include "semantics/symbols.h"

#include <algorithm>
#include <cstdio>

#include "semantics/global.h"
#include "util/format.h"

symtable* new_symtable(tree_arena& a, bool with_standard_names) {
  symtable* t = a.make<symtable>();
  if (with_standard_names) {
    for (const standard_name& n : standard_names) {
      // The rate column of the standard-name row serves as the symbol's type, so find_variable
      // finds these names like declared variables.
      symbol* s = add_symbol(a, t, n.name, n.rate);
      s->kind = SYM_STANDARD;
      s->width = n.width;
    }
  }
  return t;
}

// An existing symbol comes back with its old type even when `type` differs, so callers that count
// a repeat as an error must look the name up first. `t` must not be null.
symbol* add_symbol(tree_arena& a, symtable* t, const std::string& name, int type) {
  if (symbol* s = find_symbol(t, name)) return s;
  symbol* s = a.make<symbol>();
  s->name = name;
  s->type = type;
  s->scope = t;
  t->append(s);
  return s;
}

// A null table counts as an empty one; declare_names relies on this when there is no global
// record.
symbol* find_symbol(const symtable* t, const std::string& name) {
  if (!t) return nullptr;
  const auto it = t->first_of_name.find(name);
  return it == t->first_of_name.end() ? nullptr : it->second;
}

namespace {

// The first symbol of that name when it is of a kind asked for. (A table holds one symbol per name,
// except for the oparrays expansion adds next to a variable of the same name.)
template <class Pred>
symbol* find_filtered(const symtable* t, const std::string& name, Pred ok) {
  // The index knows only the first symbol of a name. The slow scan over the whole table runs only
  // when that one exists but is of the wrong kind, for example when an oparray precedes a variable
  // of the same name.
  symbol* s = find_symbol(t, name);
  if (s && ok(s->type)) return s;
  if (!s) return nullptr;
  for (symbol* o : t->syms)
    if (o->name == name && ok(o->type)) return o;
  return nullptr;
}

}  // namespace

symbol* find_variable(const symtable* t, const std::string& name) {
  return find_filtered(t, name, [](int ty) { return ty == IVAR || ty == KSIG || ty == ASIG || ty == XSIG; });
}

symbol* find_opcode(const symtable* t, const std::string& name) {
  return find_filtered(t, name, [](int ty) {
    return ty == AOPCODE || ty == IOPCODE || ty == KOPCODE || ty == OPCODE || ty == SPECIALOP;
  });
}

symbol* find_instrument(const symtable* t, const std::string& name) {
  return find_filtered(t, name, [](int ty) { return ty == INSTR; });
}

symbol* find_table(const symtable* t, const std::string& name) {
  return find_filtered(t, name, [](int ty) { return ty == TABLE || ty == TABLEMAP; });
}

bool is_standard_name(const std::string& name) {
  for (const standard_name& n : standard_names)
    if (name == n.name) return true;
  return false;
}

// A null list gives an empty vector. Only the pointers are copied, so the declarations themselves
// are shared with the list.
std::vector<var_decl*> decl_vector(const var_decl_list* l) {
  std::vector<var_decl*> v;
  if (l) v.assign(l->begin(), l->end());
  return v;
}

void declare_names(compilation& c, symtable* t, const name_list* names, int type, bool imports, bool exports,
                   int kind, bool global_scope) {
  if (!names) return;
  tree_arena& a = c.orc.arena;
  const int outchannels = c.orc.global ? c.orc.global->outchannels : 0;
  for (name_item* n : *names) {
    if (!n || n->name.empty()) {
      report_at_line(c.lex, "WARNING: empty name in list; skipping", n ? n->line : 0);
      return;
    }
    // The test ignores the type and includes the standard names, so declaring "dur" in a scope
    // that holds them is a repeat.
    if (find_symbol(t, n->name)) {
      report_at_line(c.lex, util::strformat("Repeat declaration of '%s'", n->name.c_str()), n->line);
      return;
    }
    symbol* s = add_symbol(a, t, n->name, type);
    s->decl_name = n;
    // Width -2 stands for the orchestra's output channels and is resolved here; -1 passes through
    // and waits for assign_storage.
    s->width = n->width == -2 ? outchannels : n->width;
    s->imports = imports;
    s->exports = exports;
    s->kind = kind;

    const bool tagged = imports || exports;
    if (type == TABLE && !tagged) {
      report_at_line(c.lex,
                     global_scope
                         ? util::strformat("Table placeholder '%s' not allowed in global block.", n->name.c_str())
                         : util::strformat("Table placeholder '%s' must be declared with 'imports' or 'exports'.",
                                           n->name.c_str()),
                     n->line);
    }
    // Only a tagged name outside the global block has a global counterpart to look for.
    if (!tagged || global_scope) continue;

    symtable* gt = c.orc.global ? c.orc.global->sym : nullptr;
    if (symbol* g = find_symbol(gt, n->name)) {
      if (g->type == type)
        s->global = g;
      else
        report_at_line(c.lex,
                       util::strformat("Imports/exports definition of '%s' doesn't match global type (5.8.6.5.3).",
                                       n->name.c_str()),
                       n->line);
      continue;
    }
    if (exports)
      report_at_line(c.lex, util::strformat("Exported variable '%s' must be globally declared.\n", n->name.c_str()),
                     n->line);
    if (type == IVAR) {
      report_at_line(c.lex, util::strformat("No global declaration for ivar '%s' (5.8.6.5.3).", n->name.c_str()),
                     n->line);
    } else if (type == TABLE) {
      report_warning(c.lex,
                     util::strformat("No global declaration for table placeholder '%s', assumed dynamic:",
                                     n->name.c_str()),
                     n->line);
      if (gt) {
        // With this placeholder entered, a later scope that imports the same table finds it in the
        // look-up above, ties to it and gives no second warning.
        symbol* d = add_symbol(a, gt, n->name, TABLE);
        d->kind = SYM_DYNAMIC;
        d->imports = 1;
        d->exports = 0;
        d->width = 1;
      }
    } else if (type == ASIG) {
      report_at_line(c.lex, util::strformat("asig variable '%s' cannot be global (5.8.6.5.3).", n->name.c_str()),
                     n->line);
    }
    // An imported ksig without a global variable is a control set by the score or MIDI input.
  }
}

void declare_vars(compilation& c, symtable* t, const std::vector<var_decl*>& decls, bool global_scope) {
  tree_arena& a = c.orc.arena;
  for (var_decl* d : decls) {
    // The names of a tablemap are the tables it maps, not new declarations, so they are kept as
    // its table_list below.
    if (d->type != TABLEMAP)
      declare_names(c, t, d->names, d->type, d->imports, d->exports, SYM_DECLARED, global_scope);
    if (d->table) {
      if (find_symbol(t, d->table->name))
        report_at_cursor(c.lex, util::strformat("Repeat declaration of table %s.", d->table->name.c_str()));
      symbol* s = add_symbol(a, t, d->table->name, TABLE);
      s->decl_var = d;
      s->kind = SYM_DECLARED;
      s->width = 1;
      s->table = d->table;
    }
    if (d->type == TABLEMAP) {
      symbol* s = add_symbol(a, t, d->tablemap_name, TABLEMAP);
      s->decl_var = d;
      s->table_list = d->names;
    }
  }
}

void declare_vars(compilation& c, symtable* t, const var_decl_list* decls, bool global_scope) {
  declare_vars(c, t, decl_vector(decls), global_scope);
}

void declare_opcode_params(compilation& c, symtable* t, const param_list* params) {
  if (!params) return;
  for (param_decl* p : *params) {
    if (!p || !p->name) continue;
    symbol* s = add_symbol(c.orc.arena, t, p->name->name, p->type);
    s->decl_param = p;
    s->kind = SYM_PARAM;
    s->used = 1;
    // The width is taken as declared, so a -1 stays until assign_storage resolves it.
    s->width = p->name->width;
  }
}

// Slots are running sums of the widths: kept symbols of widths 1, 3 and 128 get slots 0, 1 and 4,
// and the storage is 132. Dropping a symbol moves the later ones down, so slots read before a
// second call may be out of date after it.
void assign_storage(compilation& c, instr_decl* inst, symtable* t) {
  if (!t) return;
  const bool global_table = c.orc.global && t == c.orc.global->sym;
  // Storage is assigned again after the expansion; a table already over the limit was reported then.
  bool reported = t->storage > max_storage_cells;
  // Wider than int because declared widths near 2^31 would overflow an int sum.
  long long count = 0;
  t->keep_only([&](symbol* s) {
    if (s->width == -1) {
      // Without an instrument (the global table) the orchestra's input channels stand in.
      s->width = inst ? inst->send_inchan : (c.orc.global ? c.orc.global->inchannels : 0);
    }
    if (!s->used && s->kind != SYM_PARAM && !global_table) return false;
    // An oparray's slot counts opcode state cells, so it is left alone here and takes no value
    // cells.
    if (s->type != OPARRAY) {
      s->slot = static_cast<int>(std::min<long long>(count, max_storage_cells));
      count += std::max(s->width, 0);
      if (count > max_storage_cells && !reported) {
        reported = true;
        const int line = s->decl_name ? s->decl_name->line : (s->decl_param ? s->decl_param->line : 0);
        report_at_line(c.lex,
                       util::strformat("'%s' takes the variables of %s past the limit of %d values.",
                                       s->name.c_str(), inst ? ("instr " + inst->name).c_str() : "the global block",
                                       max_storage_cells),
                       line);
      }
    }
    return true;
  });
  // Capped one above the limit, not at it, so that the next call can still tell an overfull table
  // from one that is exactly full.
  t->storage = static_cast<int>(std::min<long long>(count, max_storage_cells + 1LL));
  if (global_table) c.orc.global->storage_size = t->storage;
}

void print_symtable(const symtable* t, util::message_sink& out) {
  if (!t) return;
  for (const symbol* s : t->syms) {
    switch (s->type) {
      case IVAR: util::print(out, "ivar "); break;
      case TABLE: util::print(out, "table "); break;
      case KSIG: util::print(out, "ksig "); break;
      case ASIG: util::print(out, "asig "); break;
      case OPARRAY: util::print(out, "oparray "); break;
      case XSIG: util::print(out, "xsig "); break;
      // Other types, such as TABLEMAP and the opcode kinds, are printed without a type word.
      default: break;
    }
    util::print(out, "%s [%d] --> %d\n", s->name.c_str(), s->width, s->slot);
  }
}
