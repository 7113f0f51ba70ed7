#pragma once
// The block evaluator of the audio pass: an instrument's audio-rate statements run a control period at a
// time wherever that gives what the per-sample walk gives. The statements are ordered by their
// dependences (runtime/dependence.h); a statement free of cycles becomes a block program over period
// buffers, with scalars for control-rate and constant operands, made from the statement's lowered form
// (runtime/lowering.h); a statement that reads its own last value becomes a program whose steps that
// need that value run a sample at a time; the statements of a cycle, and those without a lowered form,
// run sample by sample as one unit through the per-sample evaluators, except that a cycle only through
// tables runs as programs in a period whose indexes keep its reads clear of what it writes. A plan is
// read-only once made; what a pass writes is in the workspace of the worker running it
// (runtime/workspace.h).
#include <memory>
#include <vector>

#include "library/opcode_api.h"
#include "runtime/records.h"

struct sa_decoder;
struct context;
struct instr_plan;
struct block_workspace;

enum block_value_kind : int { v_const, v_cell, v_scalar, v_buffer };

// The operators come last: s_op + their operator_id.
enum block_op : int { s_input, s_call, s_op };

// A value of a block program. Constants and cells read as scalars; the others hold a period.
struct block_value {
  int kind = 0;          // block_value_kind
  float k = 0;           // constant
  int index = 0;         // the cell, the scalar or the buffer
};

struct block_step {
  int op = 0;
  int dst = 0;               // value written
  int a = -1, b = -1, c = -1;   // values read; input: a is the channel
  opcode_fn fn = nullptr;       // call: per sample, when no kernel
  block_kernel_fn kernel = nullptr;
  int state_cell = 0;
  int first_arg = 0, nargs = 0;   // call: its arguments in block_pass_plan::call_args
};

struct block_call_arg {
  int value = -1;        // a value, or
  int table_cell = -1;   // the cell whose table is passed
};

// A table that a statement of a cycle through tables reads or writes at an index it is given.
struct table_guard {
  int table_cell = 0;
  int index = 0;        // the value of the index: a constant, a cell or a variable's buffer
  bool write = false;
};

struct block_unit {
  bool per_sample = false;
  // Per sample: the statements (program order, the plan's records), the cells taken from buffers
  // before each sample and put into them after it.
  std::vector<const run_statement*> statements;
  std::vector<std::pair<int, int>> fill, spill;   // (cell, buffer)
  // Before the unit runs: (a variable's buffer, its copy a sample late) for the cells it reads as the
  // previous sample left them; the copy's first sample is put there as the pass starts.
  std::vector<std::pair<int, int>> shifts;
  // A program: its values and steps, then its result.
  int first_value = 0, end_value = 0;
  std::vector<block_step> steps;
  int store_buffer = -1;             // assignment: the variable's buffer
  int result = -1;                   // assignment: the value stored
  std::vector<int> outputs;          // output statement: its values
  bool is_output = false;
  // A recurrence of one assignment on its own variable: the steps from `first_sample_step` on depend on
  // the variable's previous sample, held by the value `late` (a buffer), and run a sample at a time
  // once the steps before them have run for the chunk.
  int recurrent_cell = -1;
  int late = -1;
  int first_sample_step = 0;
  // Those steps are operators and calls with a period kernel, each reading at most the three steps
  // before it among them: the sample's values can stay in registers from step to step.
  bool chain = false;
  // A recurrence that may run beside the recurrence unit before it: it reads nothing the units of its
  // group write, has no late copies, and no unit before it in the group can fail in its per-sample steps.
  // Its steps free of the last sample may run before the earlier units' per-sample steps, and the
  // per-sample steps of the group in one loop, a sample of each in turn; its buffers are apart from
  // theirs. An evaluator may as well run the units one after the other.
  bool beside_previous = false;
  // A cycle only through tables, each written by one call: its statements also as programs, which run in
  // program order for a period whose indexes keep every read clear of every entry written, in range.
  std::vector<block_unit> programs;
  std::vector<table_guard> guards;
};

struct block_pass_plan {
  const run_block* code = nullptr;                 // the instrument's code
  bool first_sample_walked = false;                // each pass's first sample runs through `code`
  std::vector<block_value> values;
  std::vector<block_call_arg> call_args;
  std::vector<block_unit> units;                   // in the order they run
  std::vector<std::pair<int, int>> finals;         // (cell, buffer): the cell takes the period's last value
  std::vector<std::pair<int, int>> shift_starts;   // (cell, buffer): the buffer's first sample is the cell
  int frames = 0;
  int chunk = 0;                                   // samples a program runs at a time (a period by default)
  int nbuffers = 0;                                // buffers of `frames` floats, in the workspace
  int nscalars = 0;
};

// The plan of an instrument's audio pass, or none when it must run sample by sample as a whole (jumps,
// errors that could come in another order). Made after the statements were lowered, in passes: the
// order of the statements, the error-order policy, each unit made from its lowered statement or kept
// per sample, and the layout of the buffers by liveness. Read-only once made.
std::unique_ptr<block_pass_plan> make_block_plan(const sa_decoder& sa, const instr_plan& plan);

// The pass's first sample walked through the code when the plan asks for it: the sample the units
// start from (0 or 1), or -1 when that was the whole period. Shared by every evaluator of block plans.
int walk_first_sample(context& c, const block_pass_plan& p);
// The cells that take the period's last value from their buffers, once the units have run.
void take_finals(context& c, const block_pass_plan& p);

// A program unit of the plan for samples from..frames - 1 of this pass, a chunk at a time.
void run_program(context& c, const block_pass_plan& p, const block_unit& u, int from);

// Whether a table cycle's programs may run for samples from..frames - 1 of this pass: its indexes in
// range and its reads clear of what it writes (the unit's guards, against the workspace's buffers).
bool tables_apart(const context& c, const block_pass_plan& p, const block_unit& u, int from);

// Makes the workspace large enough for the plan (it only grows).
void fit_workspace(block_workspace& w, const block_pass_plan& p);

// One audio pass of one instance by its plan, in the context's workspace: the output buffers are
// already cleared. The plan is only read, so any instance of the instrument, on any worker, may run it.
void run_block_pass(context& c, const block_pass_plan& p);
