#pragma once
// What each operation of an expression means, once for every evaluator: the arithmetic of the
// operators with the divide-by-zero check, the rounding of an index, the read of an input channel,
// and the test that decides whether an argument passes a table. An evaluator that computes any of
// these itself would sooner or later disagree with the others.
#include <cstddef>
#include <vector>

#include "frontend/operators.h"
#include "runtime/instance.h"
#include "runtime/workspace.h"
#include "semantics/symbols.h"
#include "util/errors.h"
#include "util/format.h"
#include "util/rounding.h"

namespace ops {

// The value of an operator on its operands (those past its arity are not read).
template <operator_id op>
[[gnu::always_inline]] inline float apply(float a, float b = 0, float c = 0) {
  if constexpr (op == operator_id::add) return a + b;
  if constexpr (op == operator_id::sub) return a - b;
  if constexpr (op == operator_id::mul) return a * b;
  if constexpr (op == operator_id::div) {
    if (b == 0) [[unlikely]]
      runtime_error("Divide by zero.\n");
    return a / b;
  }
  if constexpr (op == operator_id::gt) return a > b;
  if constexpr (op == operator_id::lt) return a < b;
  if constexpr (op == operator_id::ge) return a >= b;
  if constexpr (op == operator_id::le) return a <= b;
  if constexpr (op == operator_id::eq) return a == b;
  if constexpr (op == operator_id::ne) return a != b;
  if constexpr (op == operator_id::and_) return a != 0 && b != 0;
  if constexpr (op == operator_id::or_) return a != 0 || b != 0;
  if constexpr (op == operator_id::neg) return -a;
  if constexpr (op == operator_id::not_) return a == 0 ? 1.0f : 0.0f;
  if constexpr (op == operator_id::select) return a != 0 ? b : c;
}

inline float apply(operator_id op, float a, float b = 0, float c = 0) {
#define ORVANE_OP_CASE(name, token, text, arity, can_fail) \
  case operator_id::name: return apply<operator_id::name>(a, b, c);
  switch (op) { ORVANE_OPERATORS(ORVANE_OP_CASE) }
#undef ORVANE_OP_CASE
  return 0;
}

// An array, oparray or tablemap index: value + 0.5 truncated; out of the int range saturates and NaN
// gives INT_MAX, which every bounds check rejects.
inline int index(float v) { return util::saturating_int(static_cast<double>(v + 0.5f), 2147483647); }

// Element i of an array from the rounded index `base`, saturated like the index itself.
inline int element(int base, int i) {
  const long long k = static_cast<long long>(base) + i;
  return k > 2147483647 ? 2147483647 : static_cast<int>(k);
}

// input[channel] at `sample` of the period: a channel the instance does not have ends the run.
inline float input(const context& c, int channel, int sample) {
  const instr_instance* inst = c.instance;
  const int n = inst ? inst->input_channels : c.input_count;
  if (channel < 0 || channel >= n) [[unlikely]]
    runtime_error(util::strformat("Not that many input channels to instrument (index = %d, # channels = %d).",
                                  channel, n));
  if (!inst || inst->inputs.empty()) return 0.0f;
  return inst->inputs[static_cast<std::size_t>(channel)][sample];
}

// Whether an identifier argument passes its cell's table rather than its value: a table variable, or
// any variable whose cell holds a table.
inline bool passes_table(const symbol* s, const value_cell& cell) {
  return s->width != 0 && (s->type == TABLE || cell.table);
}
// Whether passes_table holds whatever the cell will hold, so that it can be decided before the run.
inline bool always_passes_table(const symbol* s) { return s->width != 0 && s->type == TABLE; }

// How a program compiled before the run passes a call's argument, as the tree walk decides at each
// call: a plain scalar variable its value, any other identifier its cell's table (`unknown` when the
// cell may or may not hold one), anything else the expression's value.
enum class arg_pass { value, table, unknown };
inline arg_pass compiled_arg_pass(const run_expr* a) {
  if (a->plain_scalar() || a->kind != IDENT || !a->term || !a->term->sym) return arg_pass::value;
  return always_passes_table(a->term->sym) ? arg_pass::table : arg_pass::unknown;
}

// The argument records of one opcode call, taken from the scratch for as long as the call lasts; the
// calls nested in its arguments take theirs after them.
class call_frame {
 public:
  explicit call_frame(eval_scratch& es) : es_(es), mark_(es.arg_top) {}
  call_frame(const call_frame&) = delete;
  call_frame& operator=(const call_frame&) = delete;
  ~call_frame() { es_.arg_top = mark_; }
  // Ends the run when n more records do not fit.
  void check(std::size_t n) const {
    if (es_.arg_top + n > es_.args.size()) [[unlikely]]
      runtime_error("Too many opcode arguments.");
  }
  // The next n records, each to be filled.
  arg_record* take(std::size_t n) {
    check(n);
    return taken(n);
  }
  // The same once check(n) has passed and the records above were given back since.
  arg_record* taken(std::size_t n) {
    arg_record* r = es_.args.data() + es_.arg_top;
    es_.arg_top += n;
    return r;
  }
  const arg_record* records() const { return es_.args.data() + mark_; }
  int count() const { return static_cast<int>(es_.arg_top - mark_); }

 private:
  eval_scratch& es_;
  std::size_t mark_;
};

// The state a call site keeps in the context.
inline state_slot* call_state(context& c, int cell) {
  if (cell < 0 || static_cast<std::size_t>(cell) >= c.states.size()) [[unlikely]]
    runtime_error(util::strformat("Opcode state cell %d out of range.", cell));
  return &c.states[static_cast<std::size_t>(cell)];
}

}  // namespace ops
