#pragma once
// The signatures of the core opcodes: data only. The checks read the kinds and parameter types; the
// opcode library binds each row to its implementation by name (or by row index, `entry - core_opcodes`).
#include <string>

#include "frontend/tree.h"

struct symtable;

inline constexpr int core_param_slots = 7;

struct core_opcode_entry {
  const char* name;
  int kind;                        // OPCODE (rate follows the arguments), IOPCODE, KOPCODE, AOPCODE, SPECIALOP
  int params[core_param_slots];    // IVAR KSIG ASIG XSIG TABLE; negated: optional; -1: empty (only after used ones)
  int repeat;                      // type of any number of further arguments; -1: none
  bool keeps_state;                // a call site keeps a private state record between calls
};

// The whole table, ending with the row named "**END" (kind -1, all slots -1).
extern const core_opcode_entry core_opcodes[];
extern const int core_opcode_count;   // rows before "**END"

// The row of that exact name (never "**END"), or none.
const core_opcode_entry* core_opcode_find(const std::string& name);
// The row's repeat type (-1 when it has none), or 0 when no core opcode has that name.
int core_opcode_repeat_type(const std::string& name);
// Enters every core opcode in the global table as a declared opcode with "<builtin>" parameters.
void declare_core_opcodes(tree_arena& a, symtable* global_table);
