#pragma once
// Voices side by side: the instances of one instrument that follow each other in the active list run
// their control passes first, then the oscil of each one's audio pass for all of them at once
// (kernel::oscil_lanes), then their audio passes one by one, each taking its oscil's period as made. The
// rest of every pass is as it runs alone, in the same order, so the bytes are the same; this is only
// done for an instrument whose passes cannot see the order (see make_lanes_plan).
#include <list>
#include <memory>

struct sa_decoder;
struct instr_plan;
struct instr_instance;
struct block_step;
namespace kernel {
struct section_kernel;
}

// What grouping knows of an instrument, made with its plan: the oscil call its audio pass starts its
// voices with, where that call finds its table, frequency and state.
struct lanes_plan {
  const block_step* oscil = nullptr;   // the step, in its plan's units
  int table_cell = 0;
  int freq_value = 0;                  // the frequency: a value of the block plan, a constant or a cell
  int state_cell = 0;
  // The section call (lopass, hipass, bandpass, bandstop, biquad) of the same program that filters the
  // oscil's result, with controls fixed for the pass, or none: made ahead too.
  const block_step* section = nullptr;
  const kernel::section_kernel* section_kind = nullptr;
  int section_state_cell = 0;
  int controls[5] = {};                 // its controls: values of the block plan, constants or cells
};

// The grouping of the instrument, or none when its instances must run one after the other: its audio
// pass is not a block plan whose units start from the first sample with such a call, or some pass of
// it may change or show what another instance of it, or the order of its passes, could tell (anything
// shared but its output and buses, a global, a table, the random source, a printed line, other
// instances or a MIDI controller).
std::unique_ptr<const lanes_plan> make_lanes_plan(const sa_decoder& sa, const instr_plan& plan);

// Runs the passes of the period from the instance at `at`: that instance's control and audio passes,
// or those of the run of instances of its instrument there, grouped; gives the place after them.
std::list<instr_instance*>::iterator run_passes(sa_decoder& sa, std::list<instr_instance*>::iterator at);
