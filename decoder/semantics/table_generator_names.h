#pragma once
// The names of the sixteen table generators, as data only: the rate checks need to know them without
// pulling in the generators or the run-time records. make_table binds each name to its generator.
#include <array>
#include <string_view>

// ORDER TABLEGEN: make_table's generator list follows this order, which is also the search order.
inline constexpr std::array<std::string_view, 16> table_generator_names = {
    "sample", "data",       "random", "step",     "lineseg",  "expseg", "cubicseg", "spline",
    "polynomial", "window", "harm",   "harm_phase", "periodic", "buzz", "concat",   "empty"};

// True when `name` is one of the sixteen generators (exact match).
inline bool is_table_generator(std::string_view name) {
  for (const std::string_view g : table_generator_names)
    if (g == name) return true;
  return false;
}
