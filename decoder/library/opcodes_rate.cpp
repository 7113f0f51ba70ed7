// The rate converters decimate, upsamp, downsamp and samphold. Kernels in opcodes_rate.h.
#include "library/opcodes_rate.h"

#include <algorithm>

#include "lexer/tokens.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace kernel;
using namespace opcode_support;

namespace {

// decimate (x), a special opcode: audio in, the period's last sample out at the control rate.
float op_decimate(opcode_env&, state_slot* slot, const arg_record* a, int, int pass) {
  return decimate_step(state_for<hold_state>(slot, other_alloc_failure), arg_value(a, 1), pass == KSIG);
}

// upsamp (x): a control signal ramped to the audio rate.
float op_upsamp(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  return upsamp_step(state_for<upsamp_state>(slot, other_alloc_failure), arg_value(a, 1), env.samples_per_kcycle,
                     pass == ASIG);
}

// downsamp (x, [win]), a special opcode: the mean of the period's samples, or their sum weighted by win.
float op_downsamp(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  const int len = std::max(floor_int(env.samples_per_kcycle + 0.1), 1);
  const wavetable* win = nullptr;
  if (count >= 2) {
    win = arg_table(a, 2);
    if (!win) runtime_error("Dynamic wavetable must be filled before it is used by downsamp().");
    if (table_size(*win) < len) runtime_error("Window for 'downsamp' must be at least one control period long.");
  }
  bool fresh;
  auto& s = state_for<downsamp_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.buffer, len);
  if (pass == ASIG) downsamp_take(s, arg_value(a, 1));
  else if (pass == KSIG) return downsamp_value(s, win ? win->data.data() : nullptr);
  return 0;
}

// samphold (x, gate): x sampled while gate is not 0.
float op_samphold(opcode_env&, state_slot* slot, const arg_record* a, int, int) {
  return samphold_step(state_for<hold_state>(slot, other_alloc_failure), arg_value(a, 1), arg_value(a, 2));
}

}  // namespace

extern const opcode_binding rate_opcodes[] = {
    {"decimate", op_decimate}, {"upsamp", op_upsamp}, {"downsamp", op_downsamp},
    {"samphold", op_samphold}, {nullptr, nullptr},
};
