// make_table and the generators that fill a table from plain values or other tables: data, random,
// concat and empty. The shapes (segments, waveforms) and sound files have files of their own.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <string>

#include "library/opcode_env.h"
#include "library/table_generators.h"
#include "library/tables.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// ORDER TABLEGEN
constexpr table_generator_fn generators[] = {
    generate_sample,     generate_data,   generate_random,     generate_step,     generate_lineseg,
    generate_expseg,     generate_cubicseg, generate_spline,   generate_polynomial, generate_window,
    generate_harm,       generate_harm_phase, generate_periodic, generate_buzz,   generate_concat,
    generate_empty};
static_assert(std::size(generators) == table_generator_names.size());

// A uniform value for a logarithm: a draw of exactly 0 would make ln u infinite and put an infinity
// into the table, so it is drawn again.
double nonzero_uniform(random_source& r) {
  double u = r.uniform();
  while (u == 0.0) u = r.uniform();
  return u;
}

}  // namespace

std::unique_ptr<wavetable> make_table(opcode_env& env, std::string_view generator, const arg_record* args,
                                      int count) {
  for (std::size_t i = 0; i < table_generator_names.size(); ++i)
    if (table_generator_names[i] == generator) return generators[i](env, args, count);
  runtime_error(util::strformat("Unknown table generator '%s'", std::string(generator).c_str()));
}

// data (size, d1, d2, ...): the values in order, zeros after them.
std::unique_ptr<wavetable> generate_data(opcode_env&, const arg_record* args, int count) {
  int size = size_value(size_arg(args, count));
  if (size == 0) runtime_error("Invalid size for generator 'data'.");
  const int values = count - 1;
  if (size == -1) size = values;
  auto table = new_table(size);
  // Values past the given size have no entry to go to; they are ignored.
  for (int i = 0; i < values && i < size; ++i) table_set(*table, i, args[i + 1].value);
  return table;
}

// random (size, distribution, p1, [p2]): independent draws from one of five distributions.
std::unique_ptr<wavetable> generate_random(opcode_env& env, const arg_record* args, int count) {
  random_source& draws = env.random;
  const int size = size_value(size_arg(args, count));
  if (size <= 0) runtime_error("Invalid size for generator 'random'.");
  auto table = new_table(size);
  wavetable& t = *table;
  const int distribution = count > 1 ? round_index(args[1].value) : 0;
  const double p1 = count > 2 ? args[2].value : 0.0;
  const double p2 = count > 3 ? args[3].value : 0.0;
  switch (distribution) {
    case 1:  // uniform in [min, max)
      if (count < 4) runtime_error("Need min and max for uniform random tablegen.");
      for (int i = 0; i < size; ++i) table_set(t, i, static_cast<float>(p1 + (p2 - p1) * draws.uniform()));
      break;
    case 2:  // linear: the larger of two draws, density rising towards max
      if (count < 4) runtime_error("Need min and max for linear random tablegen.");
      for (int i = 0; i < size; ++i) {
        const double u1 = draws.uniform();
        const double u2 = draws.uniform();
        table_set(t, i, static_cast<float>(p1 + std::max(u1, u2) * (p2 - p1)));
      }
      break;
    case 3:  // exponential with the given mean
      if (count < 3) runtime_error("Need mean for exponential random tablegen.");
      for (int i = 0; i < size; ++i) table_set(t, i, static_cast<float>(-p1 * std::log(nonzero_uniform(draws))));
      break;
    case 4:  // Gaussian (Box-Muller) with mean p1 and variance p2
      if (count < 4) runtime_error("Need mean and var for Gaussian random tablegen.");
      for (int i = 0; i < size; ++i) {
        const double u1 = nonzero_uniform(draws);
        const double u2 = draws.uniform();
        table_set(t, i,
                  static_cast<float>(p1 + std::sqrt(p2) * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2)));
      }
      break;
    case 5: {  // Poisson: exponentially distributed runs of zeros, each closed by a 1
      if (count < 3) runtime_error("Need mean for Poisson random tablegen.");
      int i = 0;
      while (i < size) {
        // The zeros are already there; only the run length is needed. Compared as a double so that no
        // mean, however large or strange, overflows the conversion.
        const double zeros = std::floor(-p1 * std::log(nonzero_uniform(draws)));
        const int left = size - i;
        i += zeros >= left ? left : (zeros > 0 ? static_cast<int>(zeros) : 0);
        if (i < size) table_set(t, i++, 1.0f);
      }
      break;
    }
    default:
      runtime_error("Unknown random tablegen.");
  }
  return table;
}

// concat (size, t1, t2, ...): the tables' values one after another.
std::unique_ptr<wavetable> generate_concat(opcode_env&, const arg_record* args, int count) {
  const double size_v = size_arg(args, count);
  std::int64_t size = 0;
  if (size_v > 0) {
    size = round_index(size_v);
  } else {
    for (int a = 1; a < count; ++a)
      if (args[a].table) size += args[a].table->length;
    size = std::min<std::int64_t>(size, INT_MAX);
  }
  auto table = new_table(static_cast<int>(size));
  int pos = 0;
  for (int a = 1; a < count && pos < table->length; ++a) {
    const wavetable* from = args[a].table;
    if (!from) continue;  // not a table: contributes nothing
    for (int i = 0; i < from->length && pos < table->length; ++i) table_set(*table, pos++, from->data[i]);
  }
  return table;
}

// empty (size): zeros.
std::unique_ptr<wavetable> generate_empty(opcode_env&, const arg_record* args, int count) {
  const int size = size_value(size_arg(args, count));
  if (size <= 0) runtime_error("Invalid size for generator 'empty'.");
  return new_table(size);
}
