#pragma once
// Making, reading and writing wavetables. Every run-time fault here ends the run through runtime_error.
#include <memory>
#include <string_view>

#include "library/opcode_api.h"
#include "semantics/table_generator_names.h"
#include "library/wavetable.h"

struct opcode_env;

// A new table of `length` values, all 0. A length that cannot be allocated (negative or too large for
// memory) ends the run with "Couldn't allocate space in new_table().", and one above max_table_length
// with a message that names the limit.
std::unique_ptr<wavetable> new_table(int length);

// The most values one table holds (256 MB, some 25 minutes of sound at 44.1 kHz). A size written in a
// score line or a bitstream can be anything up to 2^31; without a bound it would only end in an
// allocation no machine can make.
inline constexpr int max_table_length = 1 << 26;

// Frees a table (a global table replaced by a score event). Owning it is enough; this only names the act.
inline void free_table(std::unique_ptr<wavetable> table) { table.reset(); }

// Ends the run with "Table index out of bounds: '%s', index %d, max %d.". Kept out of line so that the
// bounds checks of table_get and table_set stay small in the opcodes' per-sample loops.
[[noreturn]] void table_index_error(const wavetable& table, int index);

// Element access, checked against the table's length.
inline float table_get(const wavetable& table, int index) {
  if (index < 0 || index >= table.length) [[unlikely]]
    table_index_error(table, index);
  return table.data[static_cast<std::size_t>(index)];
}

inline void table_set(wavetable& table, int index, float value) {
  if (index < 0 || index >= table.length) [[unlikely]]
    table_index_error(table, index);
  table.data[static_cast<std::size_t>(index)] = value;
}

// Builds a table with the generator called `generator` from `count` arguments (the first is the size).
// An unknown name ends the run with "Unknown table generator '%s'". The caller names the table.
std::unique_ptr<wavetable> make_table(opcode_env& env, std::string_view generator, const arg_record* args,
                                      int count);
