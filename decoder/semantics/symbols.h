#pragma once
// Symbols and scopes. There is one table for the global scope (core opcodes, global variables,
// instrument and user-opcode names, dynamic table placeholders), one per instrument and one per user
// opcode. Names are compared exactly and never looked up through nesting: a rule that wants the global
// table says so.
//
// Symbols and tables are made through the orchestra's arena, so a pointer to one stays valid for the
// whole run even after assign_storage has dropped the symbol from its table.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/compilation.h"

struct symtable;

// kind of a symbol
enum symbol_kind : int {
  SYM_NAME = 0,        // an instrument or opcode name
  SYM_DECLARED = 1,    // a declared variable or table
  SYM_PARAM = 2,       // a formal parameter (an instrument's p-field or an opcode's parameter)
  SYM_STANDARD = 3,    // one of the standard names every instrument and opcode scope holds
  SYM_DYNAMIC = 4,     // a global table placeholder assumed dynamic (filled by score table events)
};

struct symbol : tree_node {
  std::string name;
  int type = 0;        // IVAR KSIG ASIG XSIG TABLE OPARRAY TABLEMAP; INSTR; AOPCODE KOPCODE IOPCODE OPCODE SPECIALOP
  int used = 0;        // some statement or expression refers to it
  int width = 0;       // elements; -1: as many as the instrument's input channels (until resolved)
  int kind = SYM_NAME;
  int imports = 0;
  int exports = 0;
  int slot = 0;        // first storage cell in its scope; for OPARRAY the first opcode state cell
  symtable* scope = nullptr;
  // What declared it (at most one is set): a name of a declaration list, an opcode parameter, a
  // declaration (tables and tablemaps), an instrument, an opcode.
  name_item* decl_name = nullptr;
  param_decl* decl_param = nullptr;
  var_decl* decl_var = nullptr;
  instr_decl* instr = nullptr;
  opcode_decl* opcode = nullptr;
  symbol* global = nullptr;           // the global variable an imported/exported one is tied to
  table_decl* table = nullptr;        // a table declared with a generator
  name_list* table_list = nullptr;    // TABLEMAP: the tables it maps, in order
};

struct symtable : tree_node {
  std::vector<symbol*> syms;   // in order of entry: standard names, parameters, other variables
  int sasbf_count = 0;         // sasbf call sites numbered so far
  int storage = 0;             // value cells, set by assign_storage

  // The first symbol of each name, for look-ups: an expanded instrument holds thousands of names.
  // Change `syms` only through append and keep_only, which keep it in step.
  std::unordered_map<std::string, symbol*> first_of_name;
  void append(symbol* s) {
    syms.push_back(s);
    first_of_name.emplace(s->name, s);
  }
  template <class Keep>
  void keep_only(Keep keep) {
    std::vector<symbol*> kept;
    first_of_name.clear();
    for (symbol* s : syms)
      if (keep(s)) {
        kept.push_back(s);
        first_of_name.emplace(s->name, s);
      }
    syms = std::move(kept);
  }
};

// One row of the standard-name table: every instrument and opcode scope holds these 25 names in this
// order. Width -1 means the instance's input channel count.
struct standard_name {
  const char* name;
  int width;
  int rate;
};
inline constexpr int standard_name_count = 25;
inline constexpr standard_name standard_names[standard_name_count] = {
    {"input", -1, ASIG},           {"inGroup", -1, IVAR},         {"k_rate", 1, IVAR},
    {"s_rate", 1, IVAR},           {"inchan", 1, IVAR},           {"outchan", 1, IVAR},
    {"time", 1, IVAR},             {"dur", 1, IVAR},              {"itime", 1, KSIG},
    {"MIDIctrl", 128, KSIG},       {"MIDItouch", 1, KSIG},        {"MIDIbend", 1, KSIG},
    {"channel", 1, IVAR},          {"preset", 1, IVAR},           {"released", 1, KSIG},
    {"cpuload", 1, KSIG},          {"position", 3, KSIG},         {"direction", 3, KSIG},
    {"listenerPosition", 3, KSIG}, {"listenerDirection", 3, KSIG}, {"minFront", 3, KSIG},
    {"minBack", 3, KSIG},          {"maxFront", 3, KSIG},         {"maxBack", 3, KSIG},
    {"params", 128, KSIG},
};

// The row of a standard name (before the run: a string search), -1 for none.
constexpr int standard_index(std::string_view name) {
  for (int i = 0; i < standard_name_count; i++)
    if (name == standard_names[i].name) return i;
  return -1;
}

symtable* new_symtable(tree_arena& a, bool with_standard_names);
// The existing symbol when the name is already there (nothing changes); otherwise a new one at the end.
symbol* add_symbol(tree_arena& a, symtable* t, const std::string& name, int type);
symbol* find_symbol(const symtable* t, const std::string& name);
symbol* find_variable(const symtable* t, const std::string& name);    // IVAR KSIG ASIG XSIG
symbol* find_opcode(const symtable* t, const std::string& name);      // AOPCODE IOPCODE KOPCODE OPCODE SPECIALOP
symbol* find_instrument(const symtable* t, const std::string& name);  // INSTR
symbol* find_table(const symtable* t, const std::string& name);       // TABLE TABLEMAP
bool is_standard_name(const std::string& name);

// Declarations of one scope (`global_scope` tells the global table from the others).
void declare_vars(compilation& c, symtable* t, const var_decl_list* decls, bool global_scope);
void declare_vars(compilation& c, symtable* t, const std::vector<var_decl*>& decls, bool global_scope);
void declare_names(compilation& c, symtable* t, const name_list* names, int type, bool imports, bool exports,
                   int kind, bool global_scope);
void declare_opcode_params(compilation& c, symtable* t, const param_list* params);

// Gives slots to the symbols that are used, parameters, or global; drops the others. `inst` is none
// for the global table. The count becomes the table's (and the instrument's or global) storage size.
// Storage beyond max_storage_cells is an error at the declaration that crosses the limit.
void assign_storage(compilation& c, instr_decl* inst, symtable* t);

// The most value cells the variables of one instrument (or of the global block) may take: every
// instance allocates them all, and declared widths can reach 2^31.
inline constexpr int max_storage_cells = 1 << 20;

// -verbose: "ksig name [width] --> slot" per symbol.
void print_symtable(const symtable* t, util::message_sink& out);

// The declarations of a var_decl_list as a plain vector (global declarations are kept that way).
std::vector<var_decl*> decl_vector(const var_decl_list* l);
