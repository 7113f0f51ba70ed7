#pragma once
// How the interpreter calls a core opcode or a table generator.
#include <memory>
#include <new>
#include <type_traits>

struct opcode_env;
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
  // Makes this state what the call site's first call would make, in its own storage, for the next note
  // of an instance that ended; false when it cannot, and the slot is emptied instead.
  virtual bool renew() noexcept { return false; }
};

// The base of a state T (final) whose first call needs nothing but T's default values: an ended
// instance keeps it, as new, so that its next note does not allocate it again.
template <class T>
struct renewable_state : opcode_state {
  bool renew() noexcept override {
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_final_v<T>);
    T* self = static_cast<T*>(this);
    self->~T();
    ::new (static_cast<void*>(self)) T();
    return true;
  }
};
using state_slot = std::unique_ptr<opcode_state>;

// (the run's environment, the call site's state slot, the arguments, their count, the pass: IVAR, KSIG
// or ASIG) -> value. One call is one step: a sample of the audio pass, or one control or init pass.
using opcode_fn = float (*)(opcode_env& env, state_slot* slot, const arg_record* args, int count, int pass);

// One argument of a period-at-a-time call: an audio-rate argument points at one value per sample of the
// period (stride 1), a control-rate or constant one at its single value (stride 0); a table argument
// passes its table.
struct block_arg {
  const float* values = nullptr;
  int stride = 0;
  wavetable* table = nullptr;
};

// The same opcode a period at a time, for an evaluator that runs audio-rate statements a period at a
// time: (environment, state slot, the arguments, their count, the period length, `frames` results
// out). A kernel checks its arguments once for the period and loops over the opcode's own inline step,
// so that it gives exactly what `frames` calls of the opcode_fn give.
using block_kernel_fn = void (*)(opcode_env& env, state_slot* slot, const block_arg* args, int count, int frames,
                                 float* out);

// The n-th argument (n from 1).
inline float arg_value(const arg_record* args, int n) { return args[n - 1].value; }
inline wavetable* arg_table(const arg_record* args, int n) { return args[n - 1].table; }

// The call site's state of type T, made on the first call.
template <class T>
T& state_of(state_slot* slot) {
  if (!*slot) *slot = std::make_unique<T>();
  return static_cast<T&>(**slot);
}
