// The opcodes' per-sample steps as plain functions, for the native code to inline into its loops. This
// file is compiled to LLVM bitcode at build time (clang, no contraction, no fast-math) and linked into
// each module that calls a step; it is never part of a program's own objects. Each function only calls
// the library's inline step: the arithmetic has one definition, the one the other evaluators run.
//
// Every step has one shape: (the call site's state, the run's environment, the call's table or none, the
// values of its arguments by position (a table's place holds 0), their count). The pointers are plain
// ones, so that the generated code declares each step with the type the bitcode gives it. The native code calls one
// only once the call site's state is made and its table is there; before that it calls the opcode's own
// function, which raises the opcode's errors and makes the state, exactly as in the other evaluators.
#include "library/opcode_api.h"
#include "library/opcode_env.h"
#include "library/opcode_support.h"
#include "library/opcodes_delay.h"
#include "library/opcodes_filter.h"
#include "library/opcodes_osc.h"
#include "library/wavetable.h"

using namespace kernel;
using namespace opcode_support;

namespace {

// hipass, lopass (x, cut) and bandpass, bandstop (x, cf, bw): redesigned on the first call and whenever
// the control inputs change.
template <section_coeffs (*Design)(double, int)>
float butter2(void* state, const void* env, const float* v) {
  auto& s = static_cast<section_state&>(*static_cast<opcode_state*>(state));
  if (needs_design(s, v[1])) s.c = Design(v[1], static_cast<const opcode_env*>(env)->srate);
  return section_step(s, v[0], true);
}

template <section_coeffs (*Design)(double, double, int)>
float band(void* state, const void* env, const float* v) {
  auto& s = static_cast<section_state&>(*static_cast<opcode_state*>(state));
  if (needs_design(s, v[1], v[2])) s.c = Design(v[1], v[2], static_cast<const opcode_env*>(env)->srate);
  return section_step(s, v[0], true);
}

}  // namespace

extern "C" {

// The state a slot holds: the steps take it plain.
void* orvane_state_in(void* slot) { return static_cast<state_slot*>(slot)->get(); }

// oscil (table, freq[, loops]): loops absent is -1, no limit.
float orvane_step_oscil(void* state, const void* env_, const void* table, const float* v, int count) {
  auto& s = static_cast<osc_state&>(*static_cast<opcode_state*>(state));
  const opcode_env* env = static_cast<const opcode_env*>(env_);
  const wavetable* t = static_cast<const wavetable*>(table);
  return oscil_step(s, t->data.data(), table_size(*t), osc_increment(s, v[1], env->srate), count >= 3 ? v[2] : -1.0f,
                    reading(*env));
}

// delay (x, t), comb and allpass (x, t, g): the line was made by the first call.
float orvane_step_delay(void* state, const void*, const void*, const float* v, int) {
  return delay_step(static_cast<delay_state&>(*static_cast<opcode_state*>(state)), v[0], true);
}

float orvane_step_comb(void* state, const void*, const void*, const float* v, int) {
  return comb_step(static_cast<delay_state&>(*static_cast<opcode_state*>(state)), v[0], v[2], true);
}

float orvane_step_allpass(void* state, const void*, const void*, const float* v, int) {
  return allpass_step(static_cast<delay_state&>(*static_cast<opcode_state*>(state)), v[0], v[2], true);
}

float orvane_step_delay1(void* state, const void*, const void*, const float* v, int) {
  return delay1_step(static_cast<delay1_state&>(*static_cast<opcode_state*>(state)), v[0], true);
}

float orvane_step_hipass(void* state, const void* env, const void*, const float* v, int) {
  return butter2<hipass_coeffs>(state, env, v);
}

float orvane_step_lopass(void* state, const void* env, const void*, const float* v, int) {
  return butter2<lopass_coeffs>(state, env, v);
}

float orvane_step_bandpass(void* state, const void* env, const void*, const float* v, int) {
  return band<bandpass_coeffs>(state, env, v);
}

float orvane_step_bandstop(void* state, const void* env, const void*, const float* v, int) {
  return band<bandstop_coeffs>(state, env, v);
}

// biquad (x, b0, b1, b2, a1, a2)
float orvane_step_biquad(void* state, const void*, const void*, const float* v, int) {
  auto& s = static_cast<section_state&>(*static_cast<opcode_state*>(state));
  s.c = {v[1], v[2], v[3], v[4], v[5]};
  return section_step(s, v[0], true);
}

}  // extern "C"
