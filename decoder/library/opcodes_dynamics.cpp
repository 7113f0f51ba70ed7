// The level opcodes rms, gain and balance, the compressor and sblock. Kernels in opcodes_dynamics.h.
#include "library/opcodes_dynamics.h"

#include <algorithm>

#include "lexer/tokens.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace opcode_support;

namespace kernel {

double compressor_gain(const compressor_curve& c, double level) {
  if (level < c.nfloor) return 0;
  if (level < c.thresh) return 1;
  const double ratio = c.ratio > 0 ? c.ratio : 1;
  const double squeeze = 1 - 1 / ratio;
  const double knee = std::max(c.knee, c.thresh);
  double db;
  if (level < knee) {
    const double over = level - c.thresh;
    db = -squeeze * over * over / (2 * (knee - c.thresh));
  } else {
    db = -squeeze * (level - 0.5 * (c.thresh + knee));
  }
  return std::pow(10.0, 0.05 * db);
}

float compressor_step(compressor_state& s, float x, float comp, const compressor_curve& c, const compressor_timing& t) {
  // A float, as the line keeps it: a steady level then meets itself when it leaves the line.
  const double u = static_cast<float>(90 + 20 * std::log10(std::fabs(static_cast<double>(comp))));
  float delayed = x;
  double w = u;
  if (t.delay > 0) {
    const auto p = static_cast<std::size_t>(s.pos);
    delayed = s.x_line[p];
    s.x_line[p] = x;
    w = s.level_line[p];
    s.level_line[p] = static_cast<float>(u);
    if (++s.pos == t.delay) s.pos = 0;
  }
  // Rising levels are followed within the attack time. A fall that lies ahead in the look-ahead window is
  // reached by the time it leaves the window. In any case a follower at or above the level settles onto it
  // within the window (at once without one): keeping the old slope instead would carry a follower that has
  // just caught up with a rise past a steady level without bound, or leave it above a level that has
  // fallen. The limit D × slope (at least 0) keeps a silent or barely audible level from dragging it down.
  if (w > s.follower) {
    s.slope = (w - s.follower) / t.attack;
  } else {
    double slope = (w - s.follower) / std::max(t.delay, 1);
    const double limit = std::max(t.delay * s.slope, 0.0);
    if (u > limit && u < w) slope = std::min(slope, (u - w) / t.delay);
    s.slope = slope;
  }
  s.follower = std::max(s.follower + s.slope, 0.0);
  s.gain = static_cast<float>(compressor_gain(c, s.follower));
  s.last = delayed;
  return s.gain * delayed;
}

}  // namespace kernel

using namespace kernel;

namespace {

// The samples of an optional length in whole seconds (argument n): (length + 0.5, floored) × srate, or
// `fallback` without it. A length that gives no samples measures over `fallback` samples as well.
long long seconds_length(opcode_env& env, const arg_record* a, int count, int n, long long fallback) {
  long long len = fallback;
  if (count >= n) len = static_cast<long long>(floor_int(arg_value(a, n) + 0.5)) * env.srate;
  return len >= 1 ? len : std::max(fallback, 1LL);
}

long long period_length(const opcode_env& env) { return floor_int(env.samples_per_kcycle + 0.1); }

// rms (x, [length]), a special opcode: the level of the last length seconds (one control period without
// it), measured in the control pass and held in the others.
float op_rms(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  bool fresh;
  auto& s = state_for<rms_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.p.ring, seconds_length(env, a, count, 2, env.samples_per_kcycle));
  return rms_step(s, arg_value(a, 1), pass == KSIG);
}

// gain (x, g, [length]): x brought to the level g.
float op_gain(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  bool fresh;
  auto& s = state_for<gain_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.ring, seconds_length(env, a, count, 3, period_length(env)));
  return gain_step(s, arg_value(a, 1), arg_value(a, 2), pass == ASIG);
}

// balance (x, ref, [length]): x brought to the level of ref; the length is in samples here.
float op_balance(opcode_env& env, state_slot* slot, const arg_record* a, int count, int) {
  bool fresh;
  auto& s = state_for<balance_state>(slot, other_alloc_failure, fresh);
  if (fresh) {
    long long len = count >= 3 ? floor_int(arg_value(a, 3) + 0.5) : period_length(env);
    if (len < 1) len = std::max(period_length(env), 1LL);
    make_line(s.ring_x, len);
    make_line(s.ring_ref, len);
  }
  return balance_step(s, arg_value(a, 1), arg_value(a, 2));
}

// compressor (x, comp, nfloor, thresh, knee, ratio, attack, release, look-ahead): x delayed by the
// look-ahead, scaled by the gain that the level of comp calls for. The release time is not used.
float op_compressor(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  bool fresh;
  auto& s = state_for<compressor_state>(slot, other_alloc_failure, fresh);
  if (fresh) {
    const float lookahead = count >= 9 ? arg_value(a, 9) * static_cast<float>(env.srate) : 0;
    const long long delay = lookahead >= 1 ? trunc_int(lookahead) : 0;
    make_line(s.x_line, delay);
    make_line(s.level_line, delay);
  }
  if (pass != ASIG) return s.gain * s.last;
  const compressor_curve curve{arg_value(a, 3), arg_value(a, 4), arg_value(a, 5), arg_value(a, 6)};
  // An attack shorter than a sample is reached in one: a smaller step would overshoot the level.
  const double attack = std::max(static_cast<double>(arg_value(a, 7)) * env.srate, 1.0);
  return compressor_step(s, arg_value(a, 1), arg_value(a, 2), curve, {attack, static_cast<int>(s.x_line.size())});
}

// sblock (x, t), a special opcode: the audio pass keeps the period's samples, the control pass copies them
// into the table, oldest first.
float op_sblock(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  wavetable* t = arg_table(a, 2);
  if (!t) runtime_error("Dynamic wavetable must be allocated before it is used by sblock().");
  bool fresh;
  auto& s = state_for<sblock_state>(slot, other_alloc_failure, fresh);
  if (fresh) make_line(s.ring, std::max(env.samples_per_kcycle, 1));
  const int n = static_cast<int>(s.ring.size());
  if (pass == KSIG) {
    if (table_size(*t) < n) runtime_error("Table is too short for sblock.\n");
    for (int j = 0, r = s.w; j < n; ++j) {
      t->data[static_cast<std::size_t>(j)] = s.ring[static_cast<std::size_t>(r)];
      if (++r == n) r = 0;
    }
  } else if (pass == ASIG) {
    s.ring[static_cast<std::size_t>(s.w)] = arg_value(a, 1);
    if (++s.w == n) s.w = 0;
  }
  return 0;
}

}  // namespace

extern const opcode_binding dynamics_opcodes[] = {
    {"rms", op_rms},       {"gain", op_gain},  {"balance", op_balance}, {"compressor", op_compressor},
    {"sblock", op_sblock}, {nullptr, nullptr},
};
