#pragma once
// The scalar fast path: statements whose values are all single floats (the common case of audio-rate
// code) are compiled, before the run, into a short stack program that evaluates exactly what the tree
// walk would, in the same order, without the walk's recursion and checks. Anything else (arrays,
// oparrays, sasbf, tablemaps, instr, if/while) stays with the tree walk.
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

// Compiles the statement when it qualifies and gives its record the program (run_statement::program).
void compile_fast(sa_decoder& sa, run_statement& s);

// Runs a program; its values are left in `stack` (at least 64 floats). Returns the first.
float run_fast(context& c, const fast_code& code, int pass, float* stack);
