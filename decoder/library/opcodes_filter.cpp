// The filters hipass, lopass, bandpass, bandstop, biquad, fir, firt, iir and iirt. Kernels in
// opcodes_filter.h; here are the section designs and the adapters that unpack the argument records.
#include "library/opcodes_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lexer/tokens.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace opcode_support;

namespace kernel {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double sqrt2 = std::numbers::sqrt2;

section_coeffs as_floats(double b0, double b1, double b2, double a1, double a2) {
  return {static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2), static_cast<float>(a1),
          static_cast<float>(a2)};
}

}  // namespace

section_coeffs hipass_coeffs(double cut, int srate) {
  const double q = std::tan(pi * cut / srate);
  const double n = 1 / (1 + sqrt2 * q + q * q);
  return as_floats(n, -2 * n, n, 2 * (q * q - 1) * n, (q * q - sqrt2 * q + 1) * n);
}

section_coeffs lopass_coeffs(double cut, int srate) {
  const double q = 1 / std::tan(pi * cut / srate);
  const double n = 1 / (1 + sqrt2 * q + q * q);
  return as_floats(n, 2 * n, n, 2 * (1 - q * q) * n, (q * q - sqrt2 * q + 1) * n);
}

section_coeffs bandpass_coeffs(double cf, double bw, int srate) {
  const double q = 1 / std::tan(pi * bw / srate);
  const double d = 1 / (q + 1);
  const double c = std::cos(2 * pi * cf / srate);
  return as_floats(d, 0, -d, -2 * q * d * c, d * (q - 1));
}

section_coeffs bandstop_coeffs(double cf, double bw, int srate) {
  const double q = std::tan(pi * bw / srate);
  const double d = 1 / (q + 1);
  const double c = std::cos(2 * pi * cf / srate);
  return as_floats(d, -2 * d * c, d, -2 * d * c, d * (1 - q));
}

}  // namespace kernel

using namespace kernel;

namespace {

section_state& section(state_slot* slot) { return state_for<section_state>(slot, other_alloc_failure); }

// hipass, lopass (x, cut): redesigned on the first call and whenever cut changes.
template <section_coeffs (*Design)(double, int)>
float op_butter2(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  section_state& s = section(slot);
  const float cut = arg_value(a, 2);
  if (needs_design(s, cut)) s.c = Design(cut, env.srate);
  return section_step(s, arg_value(a, 1), pass == ASIG);
}

// The design of a period's one cutoff, or centre and bandwidth: at most once.
template <section_coeffs (*Design)(double, int)>
void design_butter2(section_state& s, const float* cut, int srate) {
  if (needs_design(s, cut[0])) s.c = Design(cut[0], srate);
}

template <section_coeffs (*Design)(double, double, int)>
void design_band(section_state& s, const float* c, int srate) {
  if (needs_design(s, c[0], c[1])) s.c = Design(c[0], c[1], srate);
}

template <section_coeffs (*Design)(double, int)>
void block_butter2(opcode_env& env, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  section_state& s = section(slot);
  const float* x = a[0].values;
  const float* cut = a[1].values;
  const int xs = a[0].stride, cs = a[1].stride;
  if (cs == 0) {
    design_butter2<Design>(s, cut, env.srate);
    section_run(s, x, xs, out, frames);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    if (needs_design(s, cut[i * cs])) [[unlikely]]
      s.c = Design(cut[i * cs], env.srate);
    out[i] = section_step(s, x[i * xs], true);
  }
}

// bandpass, bandstop (x, cf, bw): redesigned whenever cf or bw changes.
template <section_coeffs (*Design)(double, double, int)>
float op_band(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  section_state& s = section(slot);
  const float cf = arg_value(a, 2), bw = arg_value(a, 3);
  if (needs_design(s, cf, bw)) s.c = Design(cf, bw, env.srate);
  return section_step(s, arg_value(a, 1), pass == ASIG);
}

template <section_coeffs (*Design)(double, double, int)>
void block_band(opcode_env& env, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  section_state& s = section(slot);
  const float* x = a[0].values;
  const float* cf = a[1].values;
  const float* bw = a[2].values;
  const int xs = a[0].stride, fs = a[1].stride, bs = a[2].stride;
  if (fs == 0 && bs == 0) {
    const float c[2] = {cf[0], bw[0]};
    design_band<Design>(s, c, env.srate);
    section_run(s, x, xs, out, frames);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    if (needs_design(s, cf[i * fs], bw[i * bs])) [[unlikely]]
      s.c = Design(cf[i * fs], bw[i * bs], env.srate);
    out[i] = section_step(s, x[i * xs], true);
  }
}

// biquad (x, b0, b1, b2, a1, a2): the section with the given coefficients.
float op_biquad(opcode_env&, state_slot* slot, const arg_record* a, int, int pass) {
  section_state& s = section(slot);
  s.c = {arg_value(a, 2), arg_value(a, 3), arg_value(a, 4), arg_value(a, 5), arg_value(a, 6)};
  return section_step(s, arg_value(a, 1), pass == ASIG);
}

void block_biquad(opcode_env&, state_slot* slot, const block_arg* a, int, int frames, float* out) {
  section_state& s = section(slot);
  for (int i = 0; i < frames; ++i) {
    s.c = {a[1].values[i * a[1].stride], a[2].values[i * a[2].stride], a[3].values[i * a[3].stride],
           a[4].values[i * a[4].stride], a[5].values[i * a[5].stride]};
    out[i] = section_step(s, a[0].values[i * a[0].stride], true);
  }
}

// The coefficients given, the same for every sample of the period.
void design_biquad(section_state& s, const float* c, int) { s.c = {c[0], c[1], c[2], c[3], c[4]}; }

tapped_state& tapped(state_slot* slot) { return state_for<tapped_state>(slot, other_alloc_failure); }

// fir (x, b0, b1, …): one tap per coefficient.
float op_fir(opcode_env&, state_slot* slot, const arg_record* a, int count, int pass) {
  const int n = count - 1;
  if (n < 1) return 0;
  tapped_state& s = tapped(slot);
  size_line(s, n);
  const auto b = [a](int k) { return a[k + 1].value; };
  return fir_step(s, arg_value(a, 1), b, pass == ASIG);
}

// The order of firt and iirt: floor(order) when given, at most `longest`; `longest` without it.
int tapped_order(const arg_record* a, int count, int order_arg, int longest) {
  if (count < order_arg) return longest;
  return std::min(floor_int(arg_value(a, order_arg)), longest);
}

// firt (x, t, [order]): the table's first entries are the coefficients.
float op_firt(opcode_env&, state_slot* slot, const arg_record* a, int count, int pass) {
  const wavetable* t = arg_table(a, 2);
  if (!t) runtime_error("Dynamic wavetable must be filled before it is used by firt().");
  const int n = tapped_order(a, count, 3, table_size(*t));
  if (n < 1) runtime_error("Order for firt() must be positive.");
  tapped_state& s = tapped(slot);
  size_line(s, n);
  const float* coeffs = t->data.data();
  const auto b = [coeffs](int k) { return coeffs[k]; };
  return fir_step(s, arg_value(a, 1), b, pass == ASIG);
}

// iir (x, b0, a1, b1, a2, b2, …): bk is argument 2k + 1 and ak argument 2k, counted from 0 at x.
float op_iir(opcode_env&, state_slot* slot, const arg_record* a, int count, int pass) {
  const int n = (count + 1) / 2;
  tapped_state& s = tapped(slot);
  size_line(s, n);
  const auto ak = [a](int k) { return a[2 * k].value; };
  const auto bk = [a](int k) { return a[2 * k + 1].value; };
  return iir_step(s, arg_value(a, 1), ak, n, bk, count / 2, pass == ASIG);
}

// iirt (x, a, b, [order]): a[0] is not used. An order-N filter needs v(t) … v(t - N): the line holds N + 1
// values and is addressed modulo N + 1, so that b[N] meets v(t - N) and not the value just stored.
float op_iirt(opcode_env&, state_slot* slot, const arg_record* a, int count, int pass) {
  const wavetable* ta = arg_table(a, 2);
  const wavetable* tb = arg_table(a, 3);
  if (!ta || !tb) runtime_error("Dynamic wavetable must be filled before it is used by iirt().");
  const int len_a = table_size(*ta), len_b = table_size(*tb);
  const int n = tapped_order(a, count, 4, std::max(len_a, len_b));
  if (n < 1) runtime_error("Order for iirt() must be positive.");
  tapped_state& s = tapped(slot);
  size_line(s, n + 1);
  const float* ca = ta->data.data();
  const float* cb = tb->data.data();
  const auto ak = [ca](int k) { return ca[k]; };
  const auto bk = [cb](int k) { return cb[k]; };
  return iir_step(s, arg_value(a, 1), ak, std::min(len_a, n + 1), bk, std::min(len_b, n + 1), pass == ASIG);
}

}  // namespace

extern const opcode_binding filter_opcodes[] = {
    {"hipass", op_butter2<hipass_coeffs>, block_butter2<hipass_coeffs>},
    {"lopass", op_butter2<lopass_coeffs>, block_butter2<lopass_coeffs>},
    {"bandpass", op_band<bandpass_coeffs>, block_band<bandpass_coeffs>},
    {"bandstop", op_band<bandstop_coeffs>, block_band<bandstop_coeffs>},
    {"biquad", op_biquad, block_biquad},
    {"fir", op_fir},
    {"firt", op_firt},
    {"iir", op_iir},
    {"iirt", op_iirt},
    {nullptr, nullptr},
};

namespace kernel {

const section_kernel* find_section_kernel(block_kernel_fn kernel) {
  static const section_kernel kernels[] = {
      {block_butter2<hipass_coeffs>, 1, design_butter2<hipass_coeffs>},
      {block_butter2<lopass_coeffs>, 1, design_butter2<lopass_coeffs>},
      {block_band<bandpass_coeffs>, 2, design_band<bandpass_coeffs>},
      {block_band<bandstop_coeffs>, 2, design_band<bandstop_coeffs>},
      {block_biquad, 5, design_biquad},
  };
  for (const section_kernel& k : kernels)
    if (k.kernel == kernel) return &k;
  return nullptr;
}

}  // namespace kernel
