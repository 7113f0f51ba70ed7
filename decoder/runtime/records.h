#pragma once
// The run-time's records of an orchestra's code, made when the run is prepared and kept beside the
// syntax tree (which stays the front end's record): each expression and statement with what was
// resolved for it before the run (cells, bus indexes, jump targets as indexes, tables of tablemaps,
// the statement's lowered form and the fast path's program made from it), so that evaluation does no
// lookup and no search.
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "frontend/tree.h"
#include "runtime/fastpath.h"
#include "runtime/lowering.h"

struct run_block;

// How an identifier or array reference reads its value.
enum class var_access {
  cells,   // through its symbol, with the bounds checked (find_slot)
  plain,   // a plain variable: its first cell, `slot`, directly
  input,   // the standard name "input": the instance's input channels
};

struct run_expr {
  int kind = 0;                         // the expression kinds of tree.h
  int width = 0;                        // elements; -1: the instance's input channels
  const terminal* term = nullptr;
  const run_expr* op1 = nullptr;
  const run_expr* op2 = nullptr;
  const run_expr* op3 = nullptr;
  const std::vector<const run_expr*>* args = nullptr;   // OPCALL, OPARRAY, SASBF, when given
  const core_opcode_entry* co = nullptr;
  const symbol* oparray_sym = nullptr;
  int state_cell = 0;
  var_access access = var_access::cells;
  int slot = 0;                         // plain: the cell read
  std::vector<const symbol*> map_tables;   // an index into a tablemap: its tables, found before the run

  // A plain variable of one value, read and written at `slot`.
  bool plain_scalar() const { return kind == IDENT && access == var_access::plain && width == 1; }
};

// Where execution continues after a statement: the statement at `index` of the enclosing block at
// nesting `depth` (0: the instrument's code). A target in none of the enclosing blocks ends the pass.
struct jump_target {
  static constexpr int none = -1;
  static constexpr int leave = -2;
  int depth = none;
  int index = 0;
  bool set() const { return depth != none; }
};

// Whether a pass enters a statement (evaluates what the statement evaluates), and whether the
// statement takes effect in it (stores, starts, sends): the one rule of which statements each pass
// runs. The statements of special opcodes are entered by the control and the audio pass and take
// effect at control rate; output, outbus and spatialize belong to the audio pass, turnoff to the
// control pass.
[[gnu::always_inline]] inline bool pass_enters(int kind, int rate, int pass) {
  switch (kind) {
    case OUTPUT:
    case OUTBUS:
    case SPATIALIZE: return pass == ASIG;
    case TURNOFF: return pass == KSIG;
    case WHILE: return rate == pass;
    default: return rate == pass || (rate == SPECIALOP && (pass == KSIG || pass == ASIG));
  }
}
[[gnu::always_inline]] inline bool pass_takes_effect(int kind, int rate, int pass) {
  switch (kind) {
    case OUTPUT:
    case OUTBUS:
    case SPATIALIZE:
    case TURNOFF:
    case WHILE: return pass_enters(kind, rate, pass);
    default: return rate == pass || (rate == SPECIALOP && pass == KSIG);
  }
}

struct run_statement {
  const statement* src = nullptr;       // the front end's record (instr's name)
  int kind = 0;
  int rate = 0;
  const run_expr* lhs = nullptr;
  const run_expr* ex = nullptr;
  const std::vector<const run_expr*>* params = nullptr;   // when given
  const run_block* code = nullptr;
  const run_block* else_code = nullptr;
  int bus = -1;                         // outbus: the bus index; -1 when there is no such bus
  jump_target jump;                     // the expanded code's jumps
  std::unique_ptr<lowered_statement> lowered;   // its linear form, when it has one and the run compiles
  std::unique_ptr<fast_code> program;   // the fast path's program made from it, or none
  // What a statement reads and writes is not kept here: the block evaluator's analysis
  // (runtime/dependence.h) derives it from these records, once, for the passes it plans.
};

struct run_block {
  int depth = 0;
  std::vector<run_statement> items;
};

// Owns the records of one scope (an instrument's code, or the global block's expressions).
struct run_store {
  std::deque<run_expr> exprs;
  std::deque<std::vector<const run_expr*>> lists;   // argument and parameter lists
  std::deque<run_block> blocks;
  // Expressions evaluated before or outside the passes (send arguments, table declarations' arguments),
  // found by their tree node when their table or instance is made.
  std::unordered_map<const expr*, const run_expr*> roots;
};

struct sa_decoder;

// The records of an instrument's code, resolved against its symbols; when `compile` is set each
// statement is lowered (runtime/lowering.h) and given the fast path's program made from that.
const run_block* build_code(sa_decoder& sa, run_store& store, symtable* symbols, const block* code, bool compile);

// The record of an expression evaluated outside the passes, found later through store.roots.
const run_expr* build_root(sa_decoder& sa, run_store& store, symtable* symbols, const expr* e);
