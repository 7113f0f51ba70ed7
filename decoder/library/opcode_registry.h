#pragma once
// Binds each core opcode's name to its implementation. Every family of opcodes keeps its own list in its
// own file; the registry only knows the families. Lookups happen while a run is prepared, never per sample.
#include <string_view>

#include "library/opcode_api.h"

struct opcode_binding {
  const char* name;   // the core opcode's SAOL name
  opcode_fn fn;
  block_kernel_fn block = nullptr;   // a period at a time; none yet: the evaluator calls fn per sample
};

// The families. Each list ends with a binding whose name is null.
extern const opcode_binding math_opcodes[];    // arithmetic, pitch conversion, table access
extern const opcode_binding osc_opcodes[];     // table oscillators, phasors, pluck, buzz, grain
extern const opcode_binding env_opcodes[];     // line and exponential envelopes, port
extern const opcode_binding noise_opcodes[];   // random numbers
extern const opcode_binding filter_opcodes[];     // second-order sections, fir, iir
extern const opcode_binding spectral_opcodes[];   // fft, ifft
extern const opcode_binding dynamics_opcodes[];   // rms, gain, balance, compressor, sblock
extern const opcode_binding delay_opcodes[];      // delay, delay1, fracdelay, comb, allpass
extern const opcode_binding rate_opcodes[];       // decimate, upsamp, downsamp, samphold
extern const opcode_binding control_opcodes[];    // tempo and dump
extern const opcode_binding effect_opcodes[];     // reverb, chorus, flange

// The binding of the core opcode of that name, or none.
const opcode_binding* find_opcode(std::string_view name);

// Its per-call implementation, or none.
opcode_fn find_opcode_impl(std::string_view name);
