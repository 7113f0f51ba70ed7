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
