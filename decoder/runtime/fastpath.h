#pragma once
// The scalar fast path: the lowered statements (runtime/lowering.h, the common case of audio-rate
// code) become, before the run, a short stack program that evaluates exactly what the tree walk
// would, in the same order, without the walk's recursion and checks. Anything else stays with the
// tree walk.
#include <memory>
#include <vector>

#include "library/opcode_api.h"

struct sa_decoder;
struct context;
struct run_statement;

struct fast_arg {
  bool table = false;   // the argument is a table variable: its cell's table is passed
  int slot = 0;
};

struct fast_insn {
  int op = 0;
  int a = 0;                  // LOAD: the cell; CALL: the first argument descriptor
  int n = 0;                  // CALL: argument count; its value arguments are on the stack
  int nvalues = 0;            // CALL: how many of them are values
  float k = 0;                // CONST
  opcode_fn fn = nullptr;     // CALL
  int cell = 0;               // CALL: the call site's state cell
};

struct fast_code {
  std::vector<fast_insn> insns;
  std::vector<fast_arg> args;
  int lhs_slot = -1;          // assignment to a plain variable; -1 for none
  int nvalues = 1;            // values the program leaves on the stack (output: one per argument)
};

struct lowered_statement;

// The stack program of a lowered statement, or none when it would need more stack than run_fast has.
std::unique_ptr<fast_code> make_fast_code(const sa_decoder& sa, const lowered_statement& l);

// Runs a program; its values are left in `stack` (at least 64 floats). Returns the first.
float run_fast(context& c, const fast_code& code, int pass, float* stack);
