#pragma once
// The working storage of evaluation, apart from the programs it runs: what one worker of a run writes
// while it evaluates. The programs and records made before the run stay read-only, so that a program
// can serve any instance of its instrument and any worker.
#include <cstddef>
#include <vector>

#include "library/opcode_api.h"

// Stacks that a level of evaluation takes from and gives back.
struct eval_scratch {
  std::vector<float> operands;                        // operand buffers of 1024 floats
  std::size_t operand_top = 0;
  std::vector<arg_record> args;                       // opcode argument records
  std::size_t arg_top = 0;
  int instr_depth = 0;                                // instances being started by instr statements at once
};

// What a block program (runtime/block_eval.h) writes while it runs: its buffers and scalars, where each
// of its values is for the unit running (`at`, `stride`) and the arguments of a period kernel. Sized
// before the run for the largest program, since one worker runs one audio pass at a time.
struct block_workspace {
  std::vector<float> buffers;           // the program's buffers, a period each
  std::vector<float> scalars;
  std::vector<const float*> at;         // per value of the program
  std::vector<int> stride;
  std::vector<block_arg> kernel_args;
  // The steps whose periods are made already (runtime/block_lanes.h): ready_step[i]'s at ready[i].
  static constexpr int most_ready = 2;
  int ready_count = 0;
  const void* ready_step[most_ready] = {};
  const float* ready[most_ready] = {};
  // The period made for the step, or none.
  const float* made(const void* step) const {
    for (int i = 0; i < ready_count; i++)
      if (ready_step[i] == step) return ready[i];
    return nullptr;
  }
};

// Everything one worker of a run writes while evaluating. Each context names the workspace of the
// worker that runs it (context::work); nothing else is written by evaluation.
struct workspace {
  eval_scratch eval;
  block_workspace block;
  std::vector<float> lanes_out;   // the oscil periods of voices run side by side
};
