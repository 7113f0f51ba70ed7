#pragma once
// The run-time: instances and their passes, evaluation, and the control-period loop.
#include <memory>
#include <string>
#include <vector>

#include "runtime/instance.h"
#include "runtime/records.h"
#include "runtime/sa_decoder.h"

#include "frontend/tree.h"

// Start of the run: global context, rates, period length. The channels (output, input, buses) times
// the period length may not exceed max_period_values.
void start_run(sa_decoder& sa);
inline constexpr int max_period_values = 1 << 22;
// The scheduler's part of the output set-up: scheduler, startup instrument, global tables, buses, sends.
void scheduler_setup(sa_decoder& sa);
// One control period.
int run_period(sa_decoder& sa);
// Sizes a worker's workspace for the prepared run: the evaluation scratch for its nesting, the block
// workspace for its largest program.
void size_workspace(const sa_decoder& sa, workspace& w);

// Instances.
instr_instance* start_instance(sa_decoder& sa, const std::string& name, const float* pf, int npf, int input_count,
                               int channel);
// inputs_taken: take_pass_inputs has given the pass what it starts from already.
void run_pass(sa_decoder& sa, instr_instance* inst, int rate, bool inputs_taken = false);
// What a pass of that rate starts from (controls, imports), as run_pass takes it: for taking it earlier.
void take_pass_inputs(sa_decoder& sa, instr_instance* inst, int rate);
void end_instance(sa_decoder& sa, instr_instance* inst);
void set_control(instr_instance* inst, const std::string& name, int index, float value);
void set_var_by_name(context& c, const std::string& name, int index, float value);
value_cell& find_slot(context& c, const run_expr* e, int index);
float read_var(context& c, const run_expr* e, int index);
// Makes the table of a table declaration in a context and stores it in the symbol's cell.
void make_decl_table(context& c, symbol* s, const table_decl* decl);
// Extends an instance by x seconds (the extend statement).
void extend_instance(sa_decoder& sa, instr_instance* inst, float x);

// Evaluation. A block returns where execution continues when that is outside it.
jump_target eval_block(context& c, const run_block& b, int pass);
// Statements picked from blocks, in the order given, for code whose every jump continues at the next
// statement (the block evaluator's per-sample units).
void eval_statements(context& c, const run_statement* const* list, std::size_t n, int pass);
float eval_expr(context& c, float* out, const run_expr* e, int pass);
// An expression evaluated outside the passes (send arguments, table declarations' arguments): its
// record is found by its tree node, and made on first use when the preparation did not make it.
float eval_expr(context& c, float* out, const expr* e, int pass);
