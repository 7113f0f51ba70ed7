// The delays delay, delay1, fracdelay, comb and allpass. Kernels in opcodes_delay.h.
#include "library/opcodes_delay.h"

#include "lexer/tokens.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"
#include "util/format.h"

using namespace kernel;
using namespace opcode_support;

namespace {

// The call site's line of `seconds` (argument n) at the sampling rate, made on its first call.
delay_state& delay_line(opcode_env& env, state_slot* slot, const arg_record* a, int n) {
  bool fresh;
  auto& s = state_for<delay_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.line, samples_in(arg_value(a, n), env.srate));
  return s;
}

// delay (x, t): x delayed by t seconds, rounded to whole samples.
float op_delay(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  return delay_step(delay_line(env, slot, a, 2), arg_value(a, 1), pass == ASIG);
}

// delay1 (x): x delayed by one sample.
float op_delay1(opcode_env&, state_slot* slot, const arg_record* a, int, int pass) {
  return delay1_step(state_for<delay1_state>(slot, other_alloc_failure), arg_value(a, 1), pass == ASIG);
}

// comb (x, t, g): a feedback delay of t seconds with gain g.
float op_comb(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  return comb_step(delay_line(env, slot, a, 2), arg_value(a, 1), arg_value(a, 3), pass == ASIG);
}

// allpass (x, t, g): a Schroeder allpass of t seconds with gain g.
float op_allpass(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  return allpass_step(delay_line(env, slot, a, 2), arg_value(a, 1), arg_value(a, 3), pass == ASIG);
}

// The same a period at a time: the line is made from the first sample's length, as the first call makes it.
delay_state& delay_line(opcode_env& env, state_slot* slot, const block_arg* a, int n) {
  bool fresh;
  auto& s = state_for<delay_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.line, samples_in(a[n - 1].values[0], env.srate));
  return s;
}

void block_delay(opcode_env& env, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  delay_state& s = delay_line(env, slot, a, 2);
  for (int i = 0; i < frames; ++i) out[i] = delay_step(s, a[0].values[i * a[0].stride], true);
}

void block_delay1(opcode_env&, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  auto& s = state_for<delay1_state>(slot, other_alloc_failure);
  for (int i = 0; i < frames; ++i) out[i] = delay1_step(s, a[0].values[i * a[0].stride], true);
}

void block_comb(opcode_env& env, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  delay_state& s = delay_line(env, slot, a, 2);
  const float* x = a[0].values;
  const float* g = a[2].values;
  const int xs = a[0].stride, gs = a[2].stride;
  if (gs == 0) return feedback_run<false>(s, x, xs, g[0], out, frames);
  for (int i = 0; i < frames; ++i) out[i] = comb_step(s, x[i * xs], g[i * gs], true);
}

void block_allpass(opcode_env& env, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  delay_state& s = delay_line(env, slot, a, 2);
  const float* x = a[0].values;
  const float* g = a[2].values;
  const int xs = a[0].stride, gs = a[2].stride;
  if (gs == 0) return feedback_run<true>(s, x, xs, g[0], out, frames);
  for (int i = 0; i < frames; ++i) out[i] = allpass_step(s, x[i * xs], g[i * gs], true);
}

// The offset of set and add: p1 seconds in whole samples; the caller checks it against the line.
int insert_offset(const opcode_env& env, float p1) { return floor_int(p1 * static_cast<float>(env.srate) + 0.5f); }

// fracdelay (method, [p1], [p2]): 1 initialize (p1 seconds), 2 tap (at p1 seconds, interpolated), 3 set
// and 4 add (p2 at p1 seconds), 5 shift (by one sample in the audio pass, giving the sample that leaves).
float op_fracdelay(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  const int method = floor_int(arg_value(a, 1) + 0.5);
  if (method < 1 || method > 5) runtime_error(util::strformat("Unknown method for 'fracdelay': %d", method));
  auto& s = state_for<fracdelay_state>(slot, other_alloc_failure);
  if (method != 1 && !s.made) runtime_error("'fracdelay' not initialized.");
  switch (method) {
    case 1: {
      if (count < 2) runtime_error("Must provide length for initialize method of 'fracdelay'");
      make_line(s.line, samples_in(arg_value(a, 2), env.srate));
      s.origin = 0;
      s.made = true;
      return 0;
    }
    case 2: {
      if (count < 2) runtime_error("Must provide top position for method 2 of 'fracdelay'");
      const int n = static_cast<int>(s.line.size());
      // In float, as the position is given: a tap of exactly the line's length in seconds lands on n.
      const float d = arg_value(a, 2) * static_cast<float>(env.srate);
      if (!(d >= 0 && d <= n)) {
        const double tap = d;
        runtime_error(util::strformat("'fracdelay' out of bounds (length %d, tap at %.2lf).", n, tap));
      }
      double at = s.origin + d;
      if (at >= n) at -= n;
      return interpolate(s.line.data(), n, at, reading(env));
    }
    case 3: {
      if (count < 3) runtime_error("3 parameters required for 'fracdelay' set method.\n");
      const int n = static_cast<int>(s.line.size());
      const int i = insert_offset(env, arg_value(a, 2));
      if (i < 0 || i >= n)
        runtime_error(util::strformat("'fracdelay' out of bounds (length %d, insert at %d).", n, i));
      s.line[static_cast<std::size_t>((s.origin + i) % n)] = arg_value(a, 3);
      return 0;
    }
    case 4: {
      if (count < 3) runtime_error("3 parameters required for 'fracdelay' add in method.\n");
      const int n = static_cast<int>(s.line.size());
      const int i = insert_offset(env, arg_value(a, 2));
      if (i < 0 || i >= n)
        runtime_error(util::strformat("'fracdelay' out of bounds (length %d, add in at %d).", n, i));
      s.line[static_cast<std::size_t>((s.origin + i) % n)] += arg_value(a, 3);
      return 0;
    }
    default:
      return fracdelay_shift(s, pass == ASIG);
  }
}

}  // namespace

extern const opcode_binding delay_opcodes[] = {
    {"delay", op_delay, block_delay},
    {"delay1", op_delay1, block_delay1},
    {"fracdelay", op_fracdelay},
    {"comb", op_comb, block_comb},
    {"allpass", op_allpass, block_allpass},
    {nullptr, nullptr},
};
