#pragma once
// How the interpreter calls a core opcode or a table generator.
#include <memory>

struct sa_decoder;
struct wavetable;

// One argument: a value, a string constant (table generators only), or a table.
struct arg_record {
  float value = 0;
  const char* text = nullptr;
  wavetable* table = nullptr;
};

// The private state of one call site; each opcode derives its own record from it.
struct opcode_state {
  virtual ~opcode_state() = default;
};
using state_slot = std::unique_ptr<opcode_state>;

// (decoder, the call site's state slot, the arguments, their count, the pass: IVAR, KSIG or ASIG) -> value.
using opcode_fn = float (*)(sa_decoder& sa, state_slot* slot, const arg_record* args, int count, int pass);

// The n-th argument (n from 1).
inline float arg_value(const arg_record* args, int n) { return args[n - 1].value; }
inline wavetable* arg_table(const arg_record* args, int n) { return args[n - 1].table; }

// The call site's state of type T, made on the first call.
template <class T>
T& state_of(state_slot* slot) {
  if (!*slot) *slot = std::make_unique<T>();
  return static_cast<T&>(**slot);
}
