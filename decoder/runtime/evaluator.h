#pragma once
// Which evaluator runs the statements of a run, chosen when the run is prepared. The tree walk is the
// meaning of every statement; every other evaluator must give the same sound and the same messages,
// sample for sample, and hands what it cannot do to the tree walk.
#include <string>

enum class evaluator_kind {
  fast,   // scalar statements compiled to stack programs, the rest walked
  tree,   // every statement walked
  block,  // audio-rate statements a control period at a time where the order allows, the rest as `fast`
          // (the default of a build without LLVM)
  native, // the block plans compiled to machine code when the build has LLVM (runtime/native_eval.h;
          // the default of such a build), and the control-rate and initialisation passes with them
          // (runtime/native_control.h)
};

// The evaluator ORVANE_EVAL names: unset or empty gives the default (native when the build has it,
// block otherwise), "block", "fast", "native" or "tree" that one.
// Any other value prints a message and ends the program with status 1.
evaluator_kind evaluator_from_environment();
// Whether ORVANE_EVAL asks for the native evaluator by name: then every plan and pass is compiled when its
// instrument first plays, not only where the code pays for its compiling (as the default does).
bool native_everywhere_from_environment();

// The seed of the random source: ORVANE_SEED when it is set (a whole number from 0 to 4294967295),
// the clock otherwise, so that a run with noise can be made again alike. A bad value prints a
// message and ends the program with status 1.
unsigned random_seed_from_environment();
