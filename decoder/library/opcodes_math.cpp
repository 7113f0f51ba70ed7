// The stateless core opcodes: arithmetic, the global tuning, the pitch conversions, the table queries and
// setters, tableread and tablewrite. They keep no state and compute their value in every pass.
#include <algorithm>
#include <cmath>

#include "library/interpolate.h"
#include "library/opcode_registry.h"
#include "library/oscil_run.h"
#include "library/opcode_support.h"
#include "library/opcodes_math.h"
#include "library/tables.h"
#include "library/wavetable.h"
#include "util/errors.h"
#include "library/opcode_env.h"
#include "util/format.h"

using namespace opcode_support;

namespace {

// One-argument opcodes over a double function.
template <double (*F)(double)>
float unary(opcode_env&, state_slot*, const arg_record* a, int, int) {
  // The argument is widened to double for F and only the result is rounded to float. Nothing
  // checks the domain here: sqrt of a negative number gives a NaN and log of 0 minus infinity, and
  // both are passed on as values.
  return static_cast<float>(F(arg_value(a, 1)));
}
// Pitch conversions that read the tuning.
template <double (*F)(double, double)>
float tuned(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  // The tuning is taken from env at every call and never kept, so a conversion cannot go on using
  // an old one.
  return static_cast<float>(F(arg_value(a, 1), env.tuning));
}

double trunc_of(double x) { return std::trunc(x); }
// Keeps the sign of x, so that int and frac add up to it: -1.25 splits into -1 and -0.25.
double frac_of(double x) { return x - std::trunc(x); }
double abs_of(double x) { return std::fabs(x); }
double exp_of(double x) { return std::exp(x); }
double log_of(double x) { return std::log(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double atan_of(double x) { return std::atan(x); }
double log10_of(double x) { return std::log10(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
// Differs from int below zero: -1.5 gives -2 here and -1 through trunc_of.
double floor_of(double x) { return std::floor(x); }
double ceil_of(double x) { return std::ceil(x); }

float op_pow(opcode_env&, state_slot*, const arg_record* a, int, int) {
  // Both casts matter: with two float arguments std::pow would compute in float. A negative base
  // with a fractional exponent gives a NaN.
  return static_cast<float>(std::pow(static_cast<double>(arg_value(a, 1)), static_cast<double>(arg_value(a, 2))));
}

float op_min(opcode_env&, state_slot*, const arg_record* a, int count, int) {
  // Needs at least one argument, since a[0] is read before count is looked at. A NaN in first
  // place stays to the end, as no comparison with it holds; a later NaN is passed over for the
  // same reason.
  float m = a[0].value;
  for (int i = 1; i < count; ++i) m = std::min(m, a[i].value);
  return m;
}
float op_max(opcode_env&, state_slot*, const arg_record* a, int count, int) {
  float m = a[0].value;
  for (int i = 1; i < count; ++i) m = std::max(m, a[i].value);
  return m;
}

float op_gettune(opcode_env& env, state_slot*, const arg_record*, int, int) { return env.tuning; }
float op_settune(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  const float x = arg_value(a, 1);
  // Written as a negation so that a NaN, for which x > 0 is false, is refused along with zero and
  // negative values.
  if (!(x > 0)) runtime_error("Global pitch must be positive.");
  // The change goes through the host and env is not written here; with no host the call just
  // returns x.
  if (env.host) env.host->set_tuning(x);
  return x;
}

// The table argument; the run ends with `missing` when it holds no table yet.
wavetable& table_arg(const arg_record* a, const char* missing) {
  // The reference returned is the table itself, not a copy, which is how the ftset opcodes below
  // change it in place.
  wavetable* t = arg_table(a, 1);
  if (!t) runtime_error(missing);
  return *t;
}

float op_ftlen(opcode_env&, state_slot*, const arg_record* a, int, int) {
  // A float holds whole numbers exactly up to 2^24, so a longer table's length may come back
  // rounded.
  return static_cast<float>(table_arg(a, "Table not created yet in ftlen().").length);
}
float op_ftloop(opcode_env&, state_slot*, const arg_record* a, int, int) {
  return static_cast<float>(table_arg(a, "Table not created yet in ftloop().").loop_start);
}
float op_ftloopend(opcode_env&, state_slot*, const arg_record* a, int, int) {
  return static_cast<float>(table_arg(a, "Table not created yet in ftloop().").loop_end);
}
float op_ftsr(opcode_env&, state_slot*, const arg_record* a, int, int) {
  return static_cast<float>(table_arg(a, "Table not created yet in ftloop().").srate);
}
float op_ftbasecps(opcode_env&, state_slot*, const arg_record* a, int, int) {
  return table_arg(a, "Dynamic wavetable must be filled before it is used by ftbasecps().").base_freq;
}

float op_ftsetloop(opcode_env&, state_slot*, const arg_record* a, int, int) {
  wavetable& t = table_arg(a, "Dynamic wavetable must be filled before it is used by ftsetloop().");
  const float x = arg_value(a, 2);
  // The length itself is allowed as a loop point, and a NaN fails the negated test.
  if (!(x >= 0 && x <= t.length)) runtime_error("Loop start out of bounds in ftsetloop().");
  // Rounds to the nearest entry, halves upwards: 2.5 is stored as 3. As x is at most the length, a
  // whole number, rounding cannot carry it past the end. The caller gets x back unrounded.
  t.loop_start = floor_int(x + 0.5);
  return x;
}
float op_ftsetend(opcode_env&, state_slot*, const arg_record* a, int, int) {
  wavetable& t = table_arg(a, "Dynamic wavetable must be filled before it is used by ftsetend().");
  const float x = arg_value(a, 2);
  if (!(x >= 0 && x <= t.length)) runtime_error("Loop end out of bounds in ftsetloop().");
  t.loop_end = floor_int(x + 0.5);
  return x;
}
float op_ftsetbase(opcode_env&, state_slot*, const arg_record* a, int, int) {
  wavetable& t = table_arg(a, "Dynamic wavetable must be filled before it is used by ftsetbase().");
  const float x = arg_value(a, 2);
  if (!(x > 0)) runtime_error("Base frequency must be positive in ftsetbase().");
  t.base_freq = x;
  return x;
}
float op_ftsetsr(opcode_env&, state_slot*, const arg_record* a, int, int) {
  wavetable& t = table_arg(a, "Dynamic wavetable must be filled before it is used by ftsetsr().");
  const float x = arg_value(a, 2);
  if (!(x > 0)) runtime_error("Sampling rate must be positive in ftsetsr().");
  // The fraction is dropped, where the loop points are rounded: 22050.5 is stored as 22050, while
  // the call returns 22050.5.
  t.srate = trunc_int(x);
  return x;
}

// Must not return: its callers go straight on to use the index after calling it.
[[noreturn]] void table_read_bounds(float x, const wavetable& t) {
  runtime_error(util::strformat("tableread out of bounds (index = %.2f, length = %d)", x, t.length));
}

constexpr const char* tableread_unfilled = "Dynamic wavetable must be filled before it is used by tableread().";
constexpr const char* tablewrite_unfilled = "Dynamic wavetable must be filled before it is used by tablewrite().";

float tableread_at(const wavetable& t, float x, interp_setting q) {
  // The test is on the unrounded index, so with length 8 a read at 7.6 is accepted. A NaN is
  // refused.
  if (!(x >= 0 && x < t.length)) table_read_bounds(x, t);
  return interpolate(t.data.data(), table_size(t), x, q);
}

void tablewrite_at(wavetable& t, float x, float value) {
  // Rounding comes before the bounds test, so the limits differ from a read's: with length 8 an
  // index of 7.6 becomes 8 and ends the run, while -0.3 becomes 0 and is written.
  const int i = round_int(x);
  if (i >= t.length) table_read_bounds(x, t);
  table_set(t, i, value);   // a negative index ends the run with the table's bounds message
}

float op_tableread(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  return tableread_at(table_arg(a, tableread_unfilled), arg_value(a, 2), reading(env));
}

float op_tablewrite(opcode_env&, state_slot*, const arg_record* a, int, int) {
  tablewrite_at(table_arg(a, tablewrite_unfilled), arg_value(a, 2), arg_value(a, 3));
  return 0;
}

// A period at a time: the table checked once (no statement of the pass can replace it), then each
// sample's step in order, the first bad index ending the run at its sample.
void block_tableread(opcode_env& env, state_slot*, const block_arg* a, int, int frames, float* out) {
  if (!a[0].table) runtime_error(tableread_unfilled);
  const wavetable& t = *a[0].table;
  // Read once and used for all frames of the period.
  const interp_setting q = reading(env);
  // tableread_at, inline: the read between two entries is a few instructions, the call was most of it.
  const float* values = t.data.data();
  const int n = table_size(t);
  const float* x = a[1].values;
  // A stride of 0 repeats one index for every frame; with 1 there is an index per frame.
  const int stride = a[1].stride;
  if (q.interp == 0 && stride == 1 && n > 0 && n <= 1 << 24) {
    // Every index inside the table (as float comparisons, exact for n up to 2^24): the reads run in
    // vector registers. Otherwise each sample in turn, so that a bad index ends the run at its sample.
    const float length = static_cast<float>(t.length), size = static_cast<float>(n);
    // Nothing is written to out while the indices are tested, so when one fails the loop below can
    // start again from the first frame.
    bool inside = true;
    // The single & has no early exit, which keeps the loop free of branches. Testing against
    // length gives the same limit as the loop below, and testing against size keeps the reads
    // within the stored values. A NaN clears the flag.
    for (int i = 0; i < frames; i++) inside &= (x[i] >= 0) & (x[i] < length) & (x[i] < size);
    // table_reads is given no stride, hence the condition that the indices lie next to each other.
    if (inside) return kernel::table_reads(values, n, x, out, frames);
  }
  for (int i = 0; i < frames; i++) {
    const float xi = x[i * stride];
    // The same test as in tableread_at; the two must stay alike, or the block form would accept
    // other indices than the single call.
    if (!(xi >= 0 && xi < t.length)) [[unlikely]]
      table_read_bounds(xi, t);
    out[i] = interpolate(values, n, xi, q);
  }
}

void block_tablewrite(opcode_env&, state_slot*, const block_arg* a, int, int frames, float* out) {
  if (!a[0].table) runtime_error(tablewrite_unfilled);
  wavetable& t = *a[0].table;
  // Frames are written in order, so when two hit the same entry the later value stays, and writes
  // made before a bad index remain in the table.
  for (int i = 0; i < frames; i++) {
    tablewrite_at(t, a[1].values[i * a[1].stride], a[2].values[i * a[2].stride]);
    // The opcode's value is 0, as in op_tablewrite, and not the value written.
    out[i] = 0;
  }
}

}  // namespace

// The entry of nulls marks the end and must stay last. Only tableread and tablewrite name a block
// kernel. Opcodes that depend on the tuning go through tuned, the other conversions through unary;
// extern gives the const array external linkage.
extern const opcode_binding math_opcodes[] = {
    {"int", unary<trunc_of>},
    {"frac", unary<frac_of>},
    {"dbamp", unary<kernel::dbamp>},
    {"ampdb", unary<kernel::ampdb>},
    {"abs", unary<abs_of>},
    {"sgn", unary<kernel::sgn>},
    {"exp", unary<exp_of>},
    {"log", unary<log_of>},
    {"sqrt", unary<sqrt_of>},
    {"sin", unary<sin_of>},
    {"cos", unary<cos_of>},
    {"atan", unary<atan_of>},
    {"pow", op_pow},
    {"log10", unary<log10_of>},
    {"asin", unary<asin_of>},
    {"acos", unary<acos_of>},
    {"floor", unary<floor_of>},
    {"ceil", unary<ceil_of>},
    {"min", op_min},
    {"max", op_max},
    {"gettune", op_gettune},
    {"settune", op_settune},
    {"pchoct", unary<kernel::pchoct>},
    {"octpch", unary<kernel::octpch>},
    {"cpspch", tuned<kernel::cpspch>},
    {"pchcps", tuned<kernel::pchcps>},
    {"cpsoct", tuned<kernel::cpsoct>},
    {"octcps", tuned<kernel::octcps>},
    {"pchmidi", unary<kernel::pchmidi>},
    {"midipch", unary<kernel::midipch>},
    {"octmidi", unary<kernel::octmidi>},
    {"midioct", unary<kernel::midioct>},
    {"cpsmidi", tuned<kernel::cpsmidi>},
    {"midicps", tuned<kernel::midicps>},
    {"ftlen", op_ftlen},
    {"ftloop", op_ftloop},
    {"ftloopend", op_ftloopend},
    {"ftsr", op_ftsr},
    {"ftbasecps", op_ftbasecps},
    {"ftsetend", op_ftsetend},
    {"ftsetbase", op_ftsetbase},
    {"ftsetsr", op_ftsetsr},
    {"ftsetloop", op_ftsetloop},
    {"tableread", op_tableread, block_tableread},
    {"tablewrite", op_tablewrite, block_tablewrite},
    {nullptr, nullptr},
};
