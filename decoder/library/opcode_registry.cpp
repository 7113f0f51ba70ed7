/*
 * Looks up a core opcode by name, walking the families in the order of the table; the first match
 * wins.
 */
#include "library/opcode_registry.h"

namespace {

// A new family of opcodes joins here.
const opcode_binding* const families[] = {
    math_opcodes,     osc_opcodes,      env_opcodes,   noise_opcodes, filter_opcodes,
    spectral_opcodes, dynamics_opcodes, delay_opcodes, rate_opcodes,  control_opcodes,
    effect_opcodes,
};

}  // namespace

const opcode_binding* find_opcode(std::string_view name) {
  for (const opcode_binding* family : families) {
    // The null name is the only stop, so every list needs that last entry.
    for (const opcode_binding* b = family; b->name; ++b) {
      if (name == b->name) return b;
    }
  }
  return nullptr;
}

opcode_fn find_opcode_impl(std::string_view name) {
  const opcode_binding* b = find_opcode(name);
  return b ? b->fn : nullptr;
}
