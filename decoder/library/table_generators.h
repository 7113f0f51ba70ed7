#pragma once
// Internal to the table generators: their common shape and the rounding they share. Callers outside
// this library use make_table (tables.h).
#include <climits>
#include <cmath>
#include <memory>

#include "library/opcode_api.h"
#include "library/wavetable.h"
#include "util/rounding.h"

struct opcode_env;

// (decoder, arguments, count) -> the new table. The first argument is the size.
using table_generator_fn = std::unique_ptr<wavetable> (*)(opcode_env& env, const arg_record* args, int count);

// Index rounding: value + 0.5 truncated toward zero, saturated; NaN gives 0 (no size).
inline int round_index(double value) { return util::saturating_int(value + 0.5, 0); }

// The largest integer not above `value`, saturated like round_index.
inline int floor_index(double value) { return util::saturating_int(std::floor(value), 0); }

// A size argument. Negative sizes round away from zero, so that -1, the mark of "no size given",
// stays -1 while 0.4 and -0.4 both give 0.
inline int size_value(double value) { return value < 0 ? -round_index(-value) : round_index(value); }

// The size argument of a call; a call without arguments counts as size 0.
inline double size_arg(const arg_record* args, int count) { return count > 0 ? args[0].value : 0.0; }

// The generators, one per name of table_generator_names (same order).
std::unique_ptr<wavetable> generate_sample(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_data(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_random(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_step(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_lineseg(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_expseg(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_cubicseg(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_spline(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_polynomial(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_window(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_harm(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_harm_phase(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_periodic(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_buzz(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_concat(opcode_env& env, const arg_record* args, int count);
std::unique_ptr<wavetable> generate_empty(opcode_env& env, const arg_record* args, int count);
