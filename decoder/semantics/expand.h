#pragma once
// The expansion of user-opcode calls into the calling instrument, and the numbering of opcode state
// cells. The interpreter only knows core opcodes: every user-opcode call, direct or through an oparray,
// becomes the opcode's statements copied in front of the calling statement, with every name rewritten
// into the instrument's scope, and a reference to the call's return variable.
#include <string>
#include <vector>

#include "frontend/compilation.h"
#include "semantics/symbols.h"

// One name of the called opcode's scope and what it becomes in the instrument.
struct map_entry {
  std::string name;          // in the opcode
  std::string new_name;      // in the instrument
  expr* offset = nullptr;    // added to the index of every reference (instrument scope), or none
  int type = 0;              // the rate references take
  int width = 0;             // declared width in the opcode
};

struct name_map {
  std::string prefix;        // the names made for this call begin with it
  std::vector<map_entry> entries;
  const map_entry* find(const std::string& name) const;
};

struct oparray_entry {
  std::string name;
  int width = 0;             // elements so far
  int offset = 0;            // where the current expansion's elements begin
};
using oparray_list = std::vector<oparray_entry>;

// Expands every user-opcode call in the instrument's block (the instrument's code is replaced).
void macro_expand_instrument(compilation& c, instr_decl* inst);
// Core opcode calls get their state cells, oparrays their first cells (after assign_storage).
void assign_state_cells(instr_decl* inst);
