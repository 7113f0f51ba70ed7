// The oscillators and other phase-keeping generators: oscil, koscil, loscil, doscil, kphasor, aphasor,
// pluck, buzz, grain. The kernels are in opcodes_osc.h; here are their out-of-line parts and the adapters
// that unpack the argument records.
#include "library/opcodes_osc.h"

#include <algorithm>
#include <cstring>
#include <numbers>

#include "lexer/tokens.h"
#include "library/dsp_lines.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "util/format.h"

using namespace opcode_support;

namespace kernel {

// Fills the buffer from the table, repeating it when it is shorter: 5 samples from 3 entries take
// 0, 1, 2, 0, 1. An empty table gives silence. The second buffer is only sized, since pluck_smooth
// writes it in full before reading it. Either resize may throw; op_pluck handles that.
void pluck_start(pluck_state& s, int n, const float* tab, int tab_len) {
  s.current.resize(static_cast<std::size_t>(n));
  s.next.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) s.current[static_cast<std::size_t>(i)] = tab_len > 0 ? tab[i % tab_len] : 0.0f;
}

void pluck_smooth(pluck_state& s, float atten) {
  const int n = static_cast<int>(s.current.size());
  const float* c = s.current.data();
  float* out = s.next.data();
  const float g = 0.2f * atten;
  // The entries near the ends take their neighbours around the string; those inside, the five next to
  // them directly (the same sum, in the same order, without a division per neighbour).
  auto around = [&](int i) {
    float sum = 0;
    for (int k = -2; k <= 2; ++k) sum += c[((i + k) % n + n) % n];
    out[i] = g * sum;
  };
  const int inside_end = n - 2;
  for (int i = 0; i < n && i < 2; ++i) around(i);
  int i = 2;
  using floats4 = float __attribute__((vector_size(16)));
  auto at = [c](int k) {
    floats4 v;
    std::memcpy(&v, c + k, sizeof v);
    return v;
  };
  const floats4 zero = {0, 0, 0, 0}, gain = {g, g, g, g};
  for (; i + 4 <= inside_end; i += 4) {
    const floats4 y = gain * ((((zero + at(i - 2)) + at(i - 1)) + at(i)) + at(i + 1) + at(i + 2));
    std::memcpy(out + i, &y, sizeof y);
  }
  for (; i < inside_end; ++i) out[i] = g * ((((0.0f + c[i - 2]) + c[i - 1]) + c[i]) + c[i + 1] + c[i + 2]);
  for (int i = std::max(2, inside_end); i < n; ++i) around(i);
  s.current.swap(s.next);
}

double buzz_scale(double n, double r) {
  return std::fabs(r - 1) < 1e-6 ? 1 : (1 - std::fabs(r)) / (1 - std::fabs(std::pow(r, n)));
}

double buzz_sum(double phase, double n, int low, double r, double scale) {
  // cos((low + m) theta) for successive m by the Chebyshev recurrence: two cosines per sample, not n.
  const double theta = 2 * std::numbers::pi * phase;
  const double twice_cos = 2 * std::cos(theta);
  double below = std::cos(low * theta);
  double harmonic = std::cos((low + 1.0) * theta);
  double sum = 0, weight = 1;
  for (double m = 1; m <= n; ++m) {
    sum += weight * harmonic;
    weight *= r;
    const double above = twice_cos * harmonic - below;
    below = harmonic;
    harmonic = above;
  }
  return scale * sum;
}

namespace {

// Reuses the slot of a finished grain and appends one only when all are sounding. Growth can move
// the storage, so the iterator is taken again from insert; it can also throw, which op_grain
// catches.
void start_grain(grain_state& s, const grain_inputs& in) {
  auto slot = std::find_if(s.grains.begin(), s.grains.end(), [](const grain_voice& g) { return !g.active; });
  if (slot == s.grains.end()) slot = s.grains.insert(slot, grain_voice{});
  *slot = grain_voice{in.freq, in.amp, in.dur, 0, in.phase, true};
  // Has to match the number of slots flagged active: grain_step lowers it when a grain ends and
  // skips the summing when it is 0.
  ++s.active;
}

}  // namespace

// Makes one output sample. The clock marks off periods of 1 / density seconds, the countdown
// delays a grain within its period, and then the sounding grains are summed and moved on.
float grain_step(grain_state& s, const grain_tables& t, const grain_inputs& in, int srate, interp_setting q) {
  const double dt = 1.0 / srate;
  // In seconds: a density of 4 gives 0.25 s, or 2000 samples at a rate of 8000.
  const double period = 1.0 / in.density;
  s.clock += dt;
  if (s.clock >= period) {
    s.clock = 0;
    s.countdown = in.time >= 0 && in.time < period ? in.time : 0;
  }
  // A positive countdown means a grain is waiting. The first step is taken in the same call that
  // set it, and -1 afterwards marks that none is waiting.
  if (s.countdown > 0) {
    s.countdown -= dt;
    if (s.countdown <= 0) {
      // The grain takes its frequency, amplitude, duration and phase from the inputs of this
      // sample, when the wait ends, not from those at the start of the period.
      start_grain(s, in);
      s.countdown = -1;
    }
  }
  // Tested after the start above, so that a new grain is already heard in this sample.
  if (s.active == 0) return 0;

  double sum = 0;
  for (grain_voice& g : s.grains) {
    if (!g.active) continue;
    // Elapsed time as a share of the duration picks the envelope entry: a quarter of the way
    // through 8 entries gives entry 2. The clamp holds the index to the last entry, and the inner
    // max keeps its upper bound from falling below 0 for an empty envelope, which std::clamp does
    // not allow.
    const int e = std::clamp(trunc_int(g.elapsed / g.dur * t.env_len), 0, std::max(t.env_len - 1, 0));
    const float env = t.env_len > 0 ? t.env[e] : 0.0f;
    sum += env * interpolate(t.wave, t.wave_len, static_cast<double>(t.wave_len) * g.phase, q) * g.amp;
    // Cycles per sample. A recorded wave moves (wave rate / srate) × freq / base entries per sample, so
    // that is divided by the length like the rate-only case: read as cycles it would step whole turns.
    double incr;
    // With both a rate and a base, a wave of 1000 entries recorded at 22050 with base 440, played
    // at 880 and 44100, gives 0.5 × 2 / 1000 = 0.001 cycles, one entry per sample. With a rate but
    // no base the frequency is ignored and the wave plays at its recorded speed. With no rate the
    // table is one cycle.
    if (t.wave_srate != 0 && t.wave_base != 0)
      incr = g.freq * (static_cast<double>(t.wave_srate) / srate) / t.wave_base / t.wave_len;
    else if (t.wave_srate != 0) incr = static_cast<double>(t.wave_srate) / srate / t.wave_len;
    else incr = static_cast<double>(g.freq) / srate;
    // The phase moves after the wave was read, so a grain's first sample lies exactly at its
    // starting phase.
    wrap_phase(g.phase, static_cast<float>(incr));
    g.elapsed += static_cast<float>(dt);
    // The slot stays in the list for start_grain to reuse; nothing is erased, so the loop's
    // iterators stay valid.
    if (g.elapsed >= g.dur) {
      g.active = false;
      --s.active;
    }
  }
  return static_cast<float>(sum);
}

}  // namespace kernel

using namespace kernel;

namespace {

// Phase gained per step at `rate` steps per second.
float per_step(float freq, int rate) { return static_cast<float>(static_cast<double>(freq) / rate); }

const wavetable& filled(const arg_record* a, int n, const char* missing) {
  const wavetable* t = arg_table(a, n);
  if (!t) runtime_error(missing);
  return *t;
}

// The optional loop count of oscil and koscil; none is -1, no limit.
float loop_count(const arg_record* a, int count) { return count >= 3 ? arg_value(a, 3) : -1.0f; }

float op_oscil(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  const wavetable& t = filled(a, 1, "Dynamic wavetable must be filled before it is used by oscil().");
  // Comes before the pass test, so the state is made in the first call of whatever pass, and a
  // failed allocation shows there.
  auto& s = state_for<osc_state>(slot, osc_alloc_failure);
  if (pass != ASIG) return 0;
  return oscil_step(s, t.data.data(), table_size(t), osc_increment(s, arg_value(a, 2), env.srate),
                    loop_count(a, count), reading(env));
}

// oscil a period at a time: the table and the state are checked once, then the same step per sample.
void block_oscil(opcode_env& env, state_slot* slot, const block_arg* a, int count, int frames, float* out) {
  if (!a[0].table) runtime_error("Dynamic wavetable must be filled before it is used by oscil().");
  const wavetable& t = *a[0].table;
  auto& s = state_for<osc_state>(slot, osc_alloc_failure);
  const float* tab = t.data.data();
  const int n = table_size(t);
  const interp_setting q = reading(env);
  const float* freq = a[1].values;
  const int fs = a[1].stride;
  static constexpr float no_limit = -1.0f;
  const float* loops = count >= 3 ? a[2].values : &no_limit;
  const int ls = count >= 3 ? a[2].stride : 0;
  if (fs == 0 && ls == 0) {   // the common case: one frequency and count for the whole period
    oscil_run(s, tab, n, osc_increment(s, freq[0], env.srate), loops[0], q, out, frames);
    return;
  }
  if (ls == 0) return oscil_run_varying(s, tab, n, freq, fs, env.srate, loops[0], q, out, frames);
  for (int i = 0; i < frames; ++i)
    out[i] = oscil_step(s, tab, n, osc_increment(s, freq[i * fs], env.srate), loops[i * ls], q);
}

float op_koscil(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  const wavetable& t = filled(a, 1, "Dynamic wavetable must be filled before it is used by koscil().");
  auto& s = state_for<osc_state>(slot, osc_alloc_failure);
  // The step uses the control rate, since the phase moves once per control pass; in other passes a
  // value is still returned but advance is false.
  return koscil_step(s, t.data.data(), table_size(t), osc_increment(s, arg_value(a, 2), env.krate),
                     loop_count(a, count), reading(env), pass == KSIG);
}

// An optional argument of loscil that is absent or 0 takes the table's own value.
double given_or(const arg_record* a, int count, int n, double table_value) {
  return count >= n && arg_value(a, n) != 0 ? arg_value(a, n) : table_value;
}

float op_loscil(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  const wavetable& t = filled(a, 1, "Dynamic wavetable must be filled before it is used by loscil().");
  const double base = given_or(a, count, 3, t.base_freq);
  // Reached when neither the argument nor the table gives a base; the increment below divides by
  // it.
  if (base == 0) runtime_error("Must provide base CPS for table in loscil.");
  auto& s = state_for<sample_state>(slot, osc_alloc_failure);
  // Table entries per output sample: a table at 22050 with base 440, played at 880 and 44100,
  // gives 0.5 × 2 = 1. The cast comes first because dividing two integer rates would drop the
  // fraction.
  const double incr = static_cast<double>(t.srate) / env.srate * arg_value(a, 2) / base;
  return loscil_step(s, t.data.data(), table_size(t), incr, given_or(a, count, 4, t.loop_start),
                     given_or(a, count, 5, t.loop_end), reading(env), pass == ASIG);
}

float op_doscil(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  const wavetable& t = filled(a, 1, "Dynamic wavetable must be filled before it is used by doscil().");
  auto& s = state_for<sample_state>(slot, osc_alloc_failure);
  // There is no frequency argument, so the table plays at its recorded speed: the step is just the
  // ratio of the two rates.
  return doscil_step(s, t.data.data(), table_size(t), static_cast<double>(t.srate) / env.srate, reading(env),
                     pass == ASIG);
}

float op_kphasor(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  auto& s = state_for<phasor_state>(slot, osc_alloc_failure);
  return phasor_step(s, per_step(arg_value(a, 1), env.krate), pass == KSIG);
}

float op_aphasor(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  auto& s = state_for<phasor_state>(slot, osc_alloc_failure);
  return phasor_step(s, per_step(arg_value(a, 1), env.srate), pass == ASIG);
}

// pluck (freq, buflen, t, atten, smoothrate)
float op_pluck(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  const wavetable& t = filled(a, 3, "Dynamic wavetable must be filled before it is used by pluck().");
  // The buffer length and the table contents are taken only here, on the first call; later changes
  // to either do not reach the buffer.
  if (!*slot) {
    const int n = round_int(arg_value(a, 2));
    if (n < 1) runtime_error("Buffer length must be positive for pluck().");
    // Checked before the state is made, so an oversized request ends the run without trying to
    // allocate.
    if (n > kernel::max_line_samples)
      runtime_error(util::strformat("Buffer length %d is more than the %lld samples pluck() may hold.", n,
                                        kernel::max_line_samples));
    auto& s = state_for<pluck_state>(slot, osc_alloc_failure);
    try {
      pluck_start(s, n, t.data.data(), table_size(t));
    } catch (const std::bad_alloc&) {
      // The test above takes a filled slot as a ready one, so a state whose buffers are incomplete
      // must not stay in it.
      slot->reset();
      alloc_failed(osc_alloc_failure);
    }
  }
  // The cast is unchecked and relies on the slot holding the pluck_state made above, in this call
  // or an earlier one.
  auto& s = static_cast<pluck_state&>(**slot);
  return pluck_step(s, per_step(arg_value(a, 1), env.srate), arg_value(a, 4), arg_value(a, 5), reading(env),
                    pass == ASIG);
}

// buzz (freq, nharm, lowharm, rolloff)
float op_buzz(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  auto& s = state_for<buzz_state>(slot, other_alloc_failure);
  if (pass != ASIG) return 0;
  const float freq = arg_value(a, 1), lowharm = arg_value(a, 3);
  return buzz_step(s, per_step(freq, env.srate), buzz_harmonics(arg_value(a, 2), lowharm, freq, env.srate),
                   round_int(lowharm), arg_value(a, 4));
}

// grain (wave, env, density, freq, amp, dur, time, [phase])
float op_grain(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  constexpr const char* missing = "Dynamic wavetable must be filled before it is used by grain().";
  const wavetable& wave = filled(a, 1, missing);
  const wavetable& envelope = filled(a, 2, missing);
  bool fresh;
  auto& s = state_for<grain_state>(slot, other_alloc_failure, fresh);
  if (fresh) s.grains.reserve(16);   // later grains rarely need more slots than this
  // Outside the audio pass the clock and the grains stand still, and the time argument is handed
  // back as the value.
  if (pass != ASIG) return arg_value(a, 7);
  // Filled by position, so the order must follow the struct's fields. The last two, the wave's
  // rate and base, choose how grain_step computes its increment.
  const grain_tables t{wave.data.data(), table_size(wave), envelope.data.data(), table_size(envelope), wave.srate,
                       wave.base_freq};
  const grain_inputs in{arg_value(a, 3), arg_value(a, 4), arg_value(a, 5), arg_value(a, 6), arg_value(a, 7),
                        count >= 8 ? arg_value(a, 8) : 0.0f};
  try {
    return grain_step(s, t, in, env.srate, reading(env));
  } catch (const std::bad_alloc&) {   // a further grain slot
    alloc_failed(other_alloc_failure);
  }
}

}  // namespace

// Only oscil has a block version as third member, used for a whole period at once. The null entry
// ends the list.
extern const opcode_binding osc_opcodes[] = {
    {"oscil", op_oscil, block_oscil},     {"loscil", op_loscil},   {"doscil", op_doscil},
    {"koscil", op_koscil},   {"kphasor", op_kphasor}, {"aphasor", op_aphasor},
    {"pluck", op_pluck},     {"buzz", op_buzz},       {"grain", op_grain},
    {nullptr, nullptr},
};
