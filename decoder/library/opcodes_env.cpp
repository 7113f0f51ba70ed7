// The envelopes kline, aline, kexpon, aexpon and the portamento port. Kernels in opcodes_env.h.
#include "library/opcodes_env.h"

#include "lexer/tokens.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace opcode_support;

namespace kernel {

namespace {

// Both exponential envelopes report with these texts.
void check_expon(const line_state& s) {
  if (s.start == 0 || s.end == 0) runtime_error("x values to aexpon cannot be zero.");
  if (static_cast<double>(s.start) * s.end < 0) runtime_error("x values to kexpon must have same sign.");
}

}  // namespace

void line_begin(line_state& s, const arg_record* args, const line_kind& kind) {
  s.start = args[0].value;
  s.dur = args[1].value;
  s.end = args[2].value;
  if (kind.exponential) check_expon(s);
}

bool line_next(line_state& s, const arg_record* args, int count, const line_kind& kind) {
  while (segment_over(s)) {
    if (s.next >= count) {
      s.finished = true;
      return false;
    }
    if (s.next + 1 >= count) runtime_error(kind.missing);
    s.start = s.end;
    s.dur = args[s.next].value;
    s.end = args[s.next + 1].value;
    s.next += 2;
    s.elapsed = 0;
    if (kind.exponential) check_expon(s);
  }
  return true;
}

}  // namespace kernel

using namespace kernel;

namespace {

// The call site's envelope, begun from the arguments on the first call.
line_state& envelope(opcode_env&, state_slot* slot, const arg_record* a, const line_kind& kind) {
  line_state& s = state_for<line_state>(slot, other_alloc_failure);
  if (!s.begun) [[unlikely]] {
    line_begin(s, a, kind);   // may end the run
    s.begun = true;
  }
  return s;
}

// kline, aline: segment changes and time only in the own pass.
template <int Own>
float linear_envelope(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass,
                      const line_kind& kind, double step) {
  line_state& s = envelope(env, slot, a, kind);
  if (s.finished) return 0;
  if (pass == Own) {
    if (segment_over(s) && !line_next(s, a, count, kind)) return 0;
    s.elapsed += step;
  }
  return line_value(s);
}

// kexpon, aexpon: segment changes in any pass, time only in the own pass. Once finished, kexpon holds its
// last value and aexpon gives 0.
template <int Own>
float expon_envelope(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass,
                     const line_kind& kind, double step) {
  line_state& s = envelope(env, slot, a, kind);
  if (s.finished) return Own == KSIG ? s.end : 0.0f;
  if (segment_over(s) && !line_next(s, a, count, kind)) return 0;
  if (pass == Own) s.elapsed += step;
  return expon_value(s);
}

constexpr line_kind kline_kind{false, "Missing final value in call to 'kline'."};
constexpr line_kind aline_kind{false, "Missing final value in call to 'aline'."};
constexpr line_kind kexpon_kind{true, "Missing final value in call to 'kexpon'."};
constexpr line_kind aexpon_kind{true, "Missing final value in call to 'aexpon'."};

float op_kline(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  return linear_envelope<KSIG>(env, slot, a, count, pass, kline_kind, 1.0 / env.krate);
}
float op_aline(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  return linear_envelope<ASIG>(env, slot, a, count, pass, aline_kind, 1.0 / env.srate);
}
float op_kexpon(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  return expon_envelope<KSIG>(env, slot, a, count, pass, kexpon_kind, 1.0 / env.krate);
}
float op_aexpon(opcode_env& env, state_slot* slot, const arg_record* a, int count, int pass) {
  return expon_envelope<ASIG>(env, slot, a, count, pass, aexpon_kind, 1.0 / env.srate);
}

// An envelope a period at a time in the audio pass: its breakpoints are init-rate values, given once, so
// the argument records are made once and the envelope's own step runs inline for every sample.
template <opcode_fn Step>
void block_envelope(opcode_env& env, state_slot* slot, const block_arg* a, int count, int frames, float* out) {
  arg_record rec[256];
  const int n = count < 256 ? count : 256;   // the checks allow 254 arguments
  bool steady = true;
  for (int i = 0; i < n; ++i) {
    rec[i] = arg_record{a[i].values[0], nullptr, a[i].table};
    steady = steady && a[i].stride == 0;
  }
  for (int t = 0; t < frames; ++t) {
    if (!steady)
      for (int i = 0; i < n; ++i) rec[i].value = a[i].values[t * a[i].stride];
    out[t] = Step(env, slot, rec, n, ASIG);
  }
}

// port (x, halftime), control pass; other passes read the current value.
float op_port(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  bool fresh;
  auto& s = state_for<port_state>(slot, other_alloc_failure, fresh);
  const float x = arg_value(a, 1);
  if (fresh) s.start = s.current = s.target = x;
  if (pass != KSIG) return s.current;
  return port_step(s, x, arg_value(a, 2), 1.0 / env.krate);
}

}  // namespace

extern const opcode_binding env_opcodes[] = {
    {"kline", op_kline, block_envelope<op_kline>},
    {"aline", op_aline, block_envelope<op_aline>},
    {"kexpon", op_kexpon, block_envelope<op_kexpon>},
    {"aexpon", op_aexpon, block_envelope<op_aexpon>},
    {"port", op_port},
    {nullptr, nullptr},
};
