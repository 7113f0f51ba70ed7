#pragma once
// Instrument instances and their run-time contexts: the storage of an instance's variables, its
// standard names and the controls through which events reach it.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "library/opcode_api.h"
#include "runtime/block_eval.h"
#include "runtime/native_control.h"
#include "runtime/native_eval.h"
#include "runtime/block_lanes.h"
#include "runtime/records.h"
#include "semantics/symbols.h"

struct sa_decoder;
struct instr_decl;
struct symbol;
struct symtable;
struct wavetable;
struct instr_instance;
struct expr;
struct instr_plan;
struct pending_event;
struct workspace;

// Places of standard names' controls: they come first in every instance, in the standard names' order.
inline constexpr std::size_t standard_dur_control = standard_index("dur");
inline constexpr std::size_t standard_itime_control = standard_index("itime");

// The channel buffers of a bus, a period each.
using bus_channels = std::vector<std::vector<float>>;

// One storage slot: a value, and the table of a table variable.
struct value_cell {
  float value = 0;
  wavetable* table = nullptr;
};

struct context {
  std::vector<value_cell> values;       // the instrument's storage (the global block's for the global context)
  symtable* symbols = nullptr;
  instr_instance* instance = nullptr;   // none for the global context
  std::vector<state_slot> states;       // opcode state cells: oparrays' first, then every call site
  int sample = 0;                       // the current sample of the period in the audio pass
  int input_count = 0;
  int midi_channel = 0;                 // whose controller state takes this instance's MIDIctrl values
  int channel = -1;
  int bank = 0;
  bool reads_output_bus = false;
  sa_decoder* sa = nullptr;
  workspace* work = nullptr;            // the working storage of the worker that evaluates this context
  std::vector<std::unique_ptr<wavetable>> local_tables;   // tables made for this context
};

// A value an instance can be driven by from outside.
struct control {
  std::string name;
  symbol* sym = nullptr;
  std::vector<float> values;            // none for audio rate
  int width = 0;
  bool changed = false;
};

// How an instance came to be: the run goes on while notes play; effects and startup end with it.
enum class instance_kind { effect = 1, note = 3, startup = 4 };

struct instr_instance {
  std::string label;
  bool has_label = false;
  std::unique_ptr<context> ctx;
  instr_decl* instr = nullptr;
  instr_plan* plan = nullptr;
  std::vector<float*> inputs;           // effect instances: one channel buffer per input channel
  std::vector<std::vector<float>> outbufs;   // one period per orchestra output channel
  // Per bus index: what this instance sends to that bus in the period, added into the bus at the end
  // of its audio pass, so that a bus sums whole instances in the order of the active list, as the
  // output does. Only the buses of its instrument's plan have channels.
  std::vector<bus_channels> bus_parts;
  bool silent = false;                  // its output statements send to buses: outbufs stay silent
  float itime = 0;                      // the float of periods / krate: a count, so that it never drifts
  std::int64_t periods = 0;             // control-rate passes run
  std::vector<control> controls;        // newest last (searched from the back)
  bool ending = false;
  instance_kind kind = instance_kind::note;
  int input_channels = 0;
  int note_channel = 0;
  int note = 0;
  bool held = false;
  std::vector<pending_event*> pending;  // its events still to come: ending it removes these and no others
  std::list<instr_instance*>::iterator active_pos;   // its place among the running instances
  bool in_active = false;
  std::size_t label_slot = 0;           // its place among the instances of its label
};

// The instances of one instrument: a new one is made only when every one is running, and one that
// ends is kept for the next note, so that once the pool is warm a note starts and ends without an
// allocation (but for what its own opcodes and tables allocate).
struct instance_pool {
  std::vector<std::unique_ptr<instr_instance>> all;
  std::vector<instr_instance*> spare;   // those of `all` not running
};

// What an instrument needs at run time, resolved once before the run so that passes do no lookups.
struct instr_plan {
  instr_decl* instr = nullptr;
  run_store records;                    // the run-time records of the instrument's code
  const run_block* code = nullptr;      // its statements
  int storage = 0;                      // value cells
  int ncells = 0;                       // opcode state cells
  int order = 0;                        // position in the execution order
  symbol* dur = nullptr;                // the "dur" symbol, when the instrument has one
  std::vector<symbol*> params;          // p-field parameters in order
  std::vector<symbol*> locals_tables;   // local table variables made at the start of an instance
  std::vector<symbol*> imports_untied;  // imported variables with no global tie: driven through controls
  std::vector<symbol*> syms;            // the instrument's symbols, in table order
  symbol* midictrl = nullptr;           // the "MIDIctrl" symbol, when the instrument has one
  // What the pass start and end of each rate do, worked out once (index: 0 IVAR, 1 KSIG, 2 ASIG).
  struct control_ref {
    symbol* sym = nullptr;
    int control = 0;                    // index into instr_instance::controls
  };
  struct pass_io {
    std::vector<control_ref> from_controls;   // standard names and untied imports: take a changed control
    std::vector<symbol*> tied_imports;        // imported variables tied to a global: copy its cells
    std::vector<std::pair<symbol*, symbol*>> untied_tables;   // imported tables with no tie: the global of that name
    // Exported variables of this rate. One without a global tie goes to its instance's control of that
    // name: `control` is that control's index, found before the run (-1 when there is none).
    struct export_ref {
      symbol* sym = nullptr;
      int control = -1;
    };
    std::vector<export_ref> exports;
  };
  pass_io passes[3];
  struct route_target {
    int bus = 0;                        // bus index
    int first = 0;
    bool broadcast = false;
  };
  std::vector<route_target> routes;
  struct bus_written {
    int bus = 0;                        // bus index
    int width = 0;                      // its channels
  };
  std::vector<bus_written> buses_written;   // every bus its instances may send to (routes, output bus, outbus)
  std::unique_ptr<const block_pass_plan> block_pass;   // the audio pass a period at a time, when it can run so
  std::unique_ptr<const lanes_plan> lanes;             // its instances side by side (runtime/block_lanes.h)
  // The native evaluator's code of the block plan (runtime/native_eval.h), made when the first instance
  // plays: the plan stays read-only for evaluation, this is its cache.
  mutable std::shared_ptr<const native_pass> native;
  mutable bool native_tried = false;
  // The same of the initialisation and control-rate passes (runtime/native_control.h), made once the
  // walk has done enough of their work to pay for the compiling; the work walked so far, in steps.
  mutable std::shared_ptr<const native_control> native_passes;
  mutable bool native_passes_tried = false;
  mutable long native_passes_walked = 0;
  mutable long init_work = -1, control_work = -1;   // the steps of one pass of each, once counted
};
