#pragma once
// The order in which the audio-rate statements of an instrument may run when each runs for a whole
// control period at a time. The pass runs its statements S1..Sm for sample 0, then for sample 1, and so
// on. Running one statement for every sample before the next gives the same values unless an earlier
// statement reads what a later one wrote at an earlier sample; statements tied that way form a cycle of
// the dependence graph, and the statements of one cycle keep running sample by sample, as one unit.
#include <vector>

struct run_statement;

// Shared things a statement may read or change beyond plain variables. Those of `sample_shared` are
// indexed by the sample (output and bus channels, the input), so that only the order within one sample
// matters; all the others are whole, and two statements that touch one of them, one changing it, stay
// sample by sample together.
enum shared_resource : unsigned {
  res_tables = 1u << 0,     // table contents and settings (each table a thing of its own)
  res_random = 1u << 1,     // the random source of the noise opcodes
  res_tempo = 1u << 2,
  res_tune = 1u << 3,
  res_dump = 1u << 4,       // the lines and files of the dump opcodes
  res_arrays = 1u << 5,     // variables wider than one value, and elements read or written by index (each
                            // array a thing of its own)
  res_oparrays = 1u << 6,   // the states of oparray calls, which one call may pick per sample
  res_world = 1u << 7,      // anything else (instances, the scheduler, unknown calls): ties with everything
  res_io = 1u << 8,         // sample-indexed: input, output and bus channels
  res_failing = 1u << 9,    // no opcode's: given by the planner to the statements that may fail at any
                            // sample, to make them one unit that reports their errors in program order
};
inline constexpr unsigned sample_shared = res_io;

// How a statement may end the run with an error within one pass.
enum failure_kind : int {
  fails_never = 0,
  fails_first = 1,      // only at its first sample of the pass (the same values or tables every sample)
  fails_anywhere = 2,   // at any sample
};

// One table or one array that a statement touches, told apart from the others of its kind, so that a
// statement writing a note's private table does not tie the statements reading other tables. Id 0 is a
// thing of that kind that could not be named before the run: it may be any of them.
struct pass_thing {
  unsigned kind = 0;   // res_tables or res_arrays
  int id = 0;
  bool operator==(const pass_thing&) const = default;
  bool operator<(const pass_thing& o) const { return kind != o.kind ? kind < o.kind : id < o.id; }
};
// Whether two things may be the same one.
inline bool may_be_same(const pass_thing& a, const pass_thing& b) {
  return a.kind == b.kind && (a.id == 0 || b.id == 0 || a.id == b.id);
}

// What one statement of the pass reads and writes.
struct statement_access {
  std::vector<int> reads;     // cells of width-1 variables read (a write inside if/while counts as a read too)
  std::vector<int> writes;    // cells of width-1 variables written
  int sure_write = -1;        // the cell a plain assignment writes at every sample, or -1
  unsigned shared_reads = 0, shared_writes = 0;   // shared_resource bits, tables and arrays apart
  std::vector<pass_thing> thing_reads, thing_writes;   // the tables and arrays, each by its identity
  int fails = fails_never;
  // A part of the statement that may fail comes after one that may fail at any sample: running each
  // part a period at a time could report them in another order (unless the first sample runs part by
  // part and only one part may fail after it, see anywhere_parts).
  bool fails_out_of_order = false;
  int anywhere_parts = 0;     // parts that may fail at any sample
  unsigned internal_conflicts = 0;   // whole resources that two parts of the statement touch, one changing them
  // Set by schedule_pass: cells this statement reads as the previous sample left them, written by one
  // statement later in the pass that runs in a unit before this one's. The statement takes that
  // writer's period shifted by one sample (its first sample the value the cell held before).
  std::vector<int> shifted_reads;
};

// The statements of a pass (top-level statements the audio pass enters, in program order): what each
// touches. Calls name their core opcode row, whose touch flags say what they share.
// `srate`, the orchestra's sampling rate, tells which delay lines of a constant length can be made (0: not
// known, and every such call may fail at its first sample).
std::vector<statement_access> pass_access(const std::vector<const run_statement*>& statements, int srate = 0);

// The strongly connected components of the pass's dependence graph in an order they may run in; among
// components free to run, the one with the earliest statement goes first, so that the program order is
// kept wherever nothing forces another.
struct pass_component {
  std::vector<int> members;   // indexes into the statements, in program order
  bool cyclic = false;        // more than one member, or one that depends on itself across samples
};
// A cell written by one statement only, at every sample, and read by earlier statements: those read
// the previous sample's value, so the writer may run first and they may take its period shifted by a
// sample; the reader is tied to the writer only if it also feeds it (a true cycle). Sets each
// statement's shifted_reads. With `recurrences_together`, a statement that depends on its own last
// sample alone is followed, where one is free to run, by the earliest other such statement, so that
// independent recurrences come next to each other and their samples can be worked out side by side.
std::vector<pass_component> schedule_pass(std::vector<statement_access>& access, bool recurrences_together = false);
