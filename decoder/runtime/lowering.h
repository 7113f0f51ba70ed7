#pragma once
// The one lowering of statements to a linear form, from which the per-sample fast path
// (runtime/fastpath.h) and the block programs (runtime/block_eval.h) are both made. A statement is
// lowered once, after expansion, when the run is prepared; what can be lowered is decided here and
// nowhere else. The tree walk (runtime/eval.cpp) stays the meaning the lowered forms are proven against.
#include <cstddef>
#include <memory>
#include <vector>

#include "frontend/operators.h"

struct sa_decoder;
struct run_statement;
struct run_expr;

// What a step computes. Each step defines one value, its index among the steps; the steps stand in the
// order the tree walk evaluates them, and each value is read by exactly one later step (or by the
// statement's end), so a stack machine can run them as they stand.
enum class lowered_kind {
  constant,   // k
  cell,       // the value of a plain scalar variable: `index` is its cell
  input,      // input[channel]: `index` is the channel, checked when read
  op,         // an operator on the values `operand`
  call,       // a core opcode call: `args` of its arguments, `state_cell` its state
};

// An argument of a call: a value, or the table of a cell (a table variable's).
struct lowered_arg {
  int value = -1;
  int table_cell = -1;
};

struct lowered_step {
  lowered_kind kind = lowered_kind::constant;
  float k = 0;
  int index = 0;
  operator_id op = operator_id::add;
  int operand[3] = {-1, -1, -1};
  std::size_t row = 0;       // call: the core opcode row (its implementation and period kernel)
  int state_cell = 0;
  int first_arg = 0, nargs = 0;   // call: its arguments in lowered_statement::args
};

// A lowered statement: an assignment to a plain scalar variable (or an element by a constant index) or
// to nothing, or an output statement.
struct lowered_statement {
  std::vector<lowered_step> steps;
  std::vector<lowered_arg> args;
  int store_cell = -1;             // assignment: the variable's cell; -1 when there is none
  std::vector<int> results;        // the values the statement ends with: one, or one per output argument
  bool is_output = false;
};

// The cell of an element of a variable picked by a constant index within the variable's width (d[2] of
// an asig d[4]): what the walk reads and writes there, with no bounds to check. -1 for anything else
// (a whole variable, an index that is not a constant or is out of range, input, a tablemap).
int constant_element_cell(const run_expr* e);

// The statement's linear form, or none when it holds something the lowered forms cannot express
// (arrays, oparrays, sasbf, tablemaps, opcodes without an implementation, statements other than plain
// assignments and output).
std::unique_ptr<lowered_statement> lower_statement(const sa_decoder& sa, const run_statement& s);

// A scalar expression alone (a guard), as a statement of no store with the expression's value as its
// result; none when it cannot be lowered.
std::unique_ptr<lowered_statement> lower_expression(const sa_decoder& sa, const run_expr* e);
