#pragma once
// The decoder's whole run-time state: one per run.
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/elements.h"
#include "frontend/compilation.h"
#include "runtime/cmd_line.h"
#include "runtime/progress.h"
#include "runtime/evaluator.h"
#include "runtime/scheduler.h"
#include "runtime/sound_io.h"
#include "runtime/temp_folder.h"
#include "library/opcode_api.h"
#include "library/opcode_env.h"
#include "library/wavetable.h"
#include "runtime/fastpath.h"
#include "runtime/instance.h"
#include "runtime/opcode_host.h"
#include "runtime/native_eval.h"
#include "runtime/workspace.h"

struct orc_global;

// The MIDI channel states: controllers, pitch bend, the instrument of each channel.
struct midi_state {
  int ctrl[17][128] = {};
  int bend[17] = {};
  instr_decl* channel_instr[17] = {};
  // The MIDI file's tempo, which gettempo reads once the file's first set-tempo event has passed,
  // until a score or the orchestra sets the tempo again; 0: none. It is kept apart from the
  // scheduler's tempo, which stays the score's: a score tempo change rescales by the score's ratio.
  float file_tempo = 0;
};

// Playing a bitstream: the file, read during the run, and what its header told.
struct bitstream_input {
  std::unique_ptr<Bitstream> bitstream;          // the -bitstream file, read during the run; none at its end
  std::unique_ptr<sa_access_unit> next_au;       // the next access unit not yet delivered, or none
  double next_au_time = 0;                       // its time in seconds, read once when it arrives
  std::unique_ptr<sa_symbol_table> symbols;      // the header's symbol table, or none
  int midi_running_status = 0;                   // last status byte of a streamed MIDI message; 0: none yet
  std::vector<unsigned int> config_samples;      // symbol numbers of the header's samples, in header order
  // The run's own folder inside the -temp folder, which the files are unpacked into; none: the
  // files go into the -temp folder itself (a decoder built by hand in a test).
  std::unique_ptr<run_folder> folder;
};

struct sa_decoder {
  sa_decoder() { env.host = &host; }
  sa_decoder(const sa_decoder&) = delete;
  sa_decoder& operator=(const sa_decoder&) = delete;

  // The options: the parsed command line itself, set by start-up (or by a test that builds a decoder
  // by hand) and read where an option is used. Only what the lower layers cannot reach from here is
  // handed down to them: -verbose to the compilation, -rescale and -iq to the opcode environment.
  cmd_line* cmd = nullptr;
  compilation comp;              // lexer, tree, errors flag, -verbose

  // Where the run's messages go: the compilation's sink (the console unless a host gives its own).
  util::message_sink& out() const { return *comp.lex.sink; }
  // Set by a host of the library before start-up; the program leaves them.
  const std::string* orc_text = nullptr;   // the orchestra itself; none: it is read from cmd->orc_file
  bool signals = true;                     // the program's interrupt handler may remove the run's folder

  // What the opcodes and table generators see (library/opcode_env.h): the rates of the run, settled by
  // start_run, the table-reading settings, the tuning and the random source. The run's own code reads
  // them there too: one name for each.
  opcode_env env;
  decoder_host host{*this};

  int inchannels = 0;            // the orchestra's channel counts, settled by the checks
  int outchannels = 1;
  bool finished = false;         // set when the run ends
  bool live_input = false;       // MIDI comes from a port: only an end event or an interruption ends the run
  progress_state progress;       // the marks or the status line of the run (see progress.h)

  std::unique_ptr<sound_io> io;  // output file, mix buffers and input files
  std::vector<float>* input_bus = nullptr;   // the channel buffers of "input_bus", when it exists
  int input_bus_width = 0;

  midi_state midi;                   // MIDI channel states and the MIDI file's tempo (see midi_events.h)

  std::unique_ptr<scheduler> sched;  // the clock, the tempo, the events and the instances; made at output set-up

  // Prepared before the run (see runtime.h).
  evaluator_kind evaluator = evaluator_kind::block;     // set by start-up; the harnesses may change it before start_run
  int block_chunk = 0;                                // samples a block program runs at a time; 0: the whole period
  orc_global* global = nullptr;
  std::unique_ptr<context> global_context;
  std::vector<opcode_fn> impls;                       // per core opcode row
  std::vector<block_kernel_fn> block_kernels;         // per core opcode row: a period at a time, or none
  std::vector<std::unique_ptr<instr_plan>> plans;     // per instrument, by order index
  std::vector<instance_pool> pools;                   // per instrument, by order index: every instance
  std::vector<std::vector<std::vector<float>>> bus_bufs;   // per bus index: channel buffers
  int output_bus_index = -1;                          // the bus "output_bus" when a send names it
  std::vector<std::unique_ptr<wavetable>> global_tables;   // tables of the global block and score events
  run_store records;                                  // records of the global block's expressions
  int eval_nesting = 0;                               // how deep evaluation nests: what workspaces are sized for
  // The workspace of the run's one worker, sized before the run (size_workspace); evaluation reaches it through each
  // context (context::work), never from here, so that programs and records stay read-only.
  std::unique_ptr<workspace> worker = std::make_unique<workspace>();
  std::unique_ptr<native_jit, native_jit_deleter> native;   // the native evaluator's compiled code, when it runs
  bool native_every_plan = false;   // compile every plan and pass at once, also where the code gains nothing (ORVANE_EVAL=native, the tests)

  bitstream_input stream;                             // playing a bitstream (see bitstream_decode.h)
};

// All start-up phases, from the options to the point where the run can begin.
void start_decoder(sa_decoder& sa, cmd_line& cmd);

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);
