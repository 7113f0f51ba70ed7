#pragma once
// The signatures of the core opcodes: data only. The checks read the kinds and parameter types; the
// opcode library binds each row to its implementation by name (or by row index, `entry - core_opcodes`).
#include <string>

#include "frontend/tree.h"

struct symtable;

inline constexpr int core_param_slots = 7;

// What a call touches beyond its own arguments and its call site's private state, for the evaluators that
// reorder the statements of a pass: two statements that touch one of these, one of them changing it, keep
// their order sample by sample. A call reads every table it is given.
inline constexpr unsigned touch_random = 1u;        // draws from the random source all noise opcodes share
inline constexpr unsigned touch_table_write = 2u;   // changes the values or settings of a table it is given
inline constexpr unsigned touch_tempo_read = 4u;
inline constexpr unsigned touch_tempo_write = 8u;
inline constexpr unsigned touch_tune_read = 16u;    // the global tuning
inline constexpr unsigned touch_tune_write = 32u;
inline constexpr unsigned touch_dump = 64u;         // prints or writes lines in the order of its calls
// Not a touch: the opcode raises errors only from its table arguments, its init-rate arguments or the
// making of its state, so within one pass it fails at its first call or not at all. Without it, any call
// may fail.
inline constexpr unsigned touch_steady = 128u;
// Not a touch either: a steady opcode whose only error is the making of its line, of its second
// argument's seconds, at its first call. With that argument a constant, the line's length is known
// before the run and the call cannot fail when the line is within the longest a call site may hold.
inline constexpr unsigned touch_line = 256u;

struct core_opcode_entry {
  const char* name;
  int kind;                        // OPCODE (rate follows the arguments), IOPCODE, KOPCODE, AOPCODE, SPECIALOP
  int params[core_param_slots];    // IVAR KSIG ASIG XSIG TABLE; negated: optional; -1: empty (only after used ones)
  int repeat;                      // type of any number of further arguments; -1: none
  bool keeps_state;                // a call site keeps a private state record between calls
  unsigned touches;                // touch_* flags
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
