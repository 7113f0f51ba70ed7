// Evaluation of statements and expressions for one pass of one context. Values are vectors of floats
// written into caller-given buffers; the operand buffers come from the scratch stack of the context's
// workspace, sized before the run, so nothing here allocates.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library/wavetable.h"
#include "util/errors.h"
#include "runtime/fastpath.h"
#include "runtime/ops.h"
#include "runtime/records.h"
#include "runtime/signals.h"
#include "runtime/runtime.h"
#include "semantics/semantics.h"
#include "util/fatal.h"
#include "util/format.h"

namespace {

// Each scratch buffer holds this many floats, whatever the width of the expression that takes it,
// so an expression evaluated into one must not be wider.
constexpr int max_width = 1024;
constexpr int max_instr_depth = 100;
// Stands in for the operands an operator lacks, so that the element loop of eval_expr can read
// three operands whatever the arity.
constexpr float zero_operand = 0.0f;

// Operand buffers of one level of evaluation, returned when the level ends.
struct scratch_frame {
  eval_scratch& es;
  std::size_t mark;
  // Remembers the top of the operand stack, which the destructor puts back. Frames must therefore
  // end in the reverse order of their start, as scoped locals do, and a pointer from take() must
  // not outlive its frame: the next level reuses the space.
  explicit scratch_frame(context& c) : es(c.work->eval), mark(es.operand_top) {}
  ~scratch_frame() { es.operand_top = mark; }
  float* take() {
    // Running out is an error rather than a reason to grow, since growing could move buffers that
    // outer levels still point into.
    if (es.operand_top + max_width > es.operands.size()) internal_error("evaluation nested deeper than prepared");
    float* p = es.operands.data() + es.operand_top;
    es.operand_top += max_width;
    return p;
  }
};

// A negative width means as wide as the input, known only from the context; it may come out as 0.
inline int width_of(const context& c, const run_expr* e) { return e->width < 0 ? c.input_count : e->width; }

// The value of `e` when its width is 1.
float eval1(context& c, const run_expr* e, int pass);

void call_opcode(context& c, float* out, const run_expr* e, int pass, int cell);

// The state cell of an oparray call: the array's first cell plus the rounded index.
int oparray_cell(context& c, const run_expr* e, int pass) {
  const int index = ops::index(eval1(c, e->op1, pass));
  const symbol* s = e->oparray_sym;
  const int first = s ? s->slot : 0;
  const int width = s ? s->width : 0;
  // Without a symbol the width is 0, so any index fails. With first cell 40 and width 4, index 3
  // gives cell 43 and index 4 ends the run.
  if (index < 0 || index >= width)
    runtime_error(util::strformat("Oparray index out of bounds ('%s', size %d, index %d)",
                                         e->term ? e->term->name.c_str() : "", width, index));
  return first + index;
}

// Works by direct recursion while operands are single values, which needs no scratch buffer.
// Whatever breaks out of the switch goes to eval_expr at the end with a buffer of its own, and the
// first value is the result.
float eval1(context& c, const run_expr* e, int pass) {
  switch (e->kind) {
    case NUMBER: return e->term->value;
    case IDENT:
      if (e->access == var_access::plain) return c.values[static_cast<std::size_t>(e->slot)].value;
      return read_var(c, e, 0);
    case LP: return eval1(c, e->op1, pass);
    case OPCALL:
      // Only one float stands behind &v, while call_opcode writes as many as the call is wide; a
      // wider call must take the scratch path.
      if (width_of(c, e) == 1) {
        float v;
        call_opcode(c, &v, e, pass, e->state_cell);
        return v;
      }
      break;
    default:
      if (operator_id op; operator_of(e->kind, op)) {
        // Operands in order, each of one value.
        switch (info(op).arity) {
          case 1:
            // The widths are tested before anything is evaluated. Falling back to eval_expr after
            // evaluating an operand would run its opcodes twice in one pass.
            if (width_of(c, e->op1) == 1) return ops::apply(op, eval1(c, e->op1, pass));
            break;
          case 2:
            if (width_of(c, e->op1) == 1 && width_of(c, e->op2) == 1) {
              // Named locals fix the order of evaluation, which C++ leaves open for function
              // arguments. Operands may hold opcode calls with state, so the order can change the
              // result.
              const float a = eval1(c, e->op1, pass);
              const float b = eval1(c, e->op2, pass);
              return ops::apply(op, a, b);
            }
            break;
          default:
            if (width_of(c, e->op1) == 1 && width_of(c, e->op2) == 1 && width_of(c, e->op3) == 1) {
              const float a = eval1(c, e->op1, pass);
              const float b = eval1(c, e->op2, pass);
              const float d = eval1(c, e->op3, pass);
              return ops::apply(op, a, b, d);
            }
            break;
        }
      }
      break;
  }
  scratch_frame f(c);
  float* out = f.take();
  return eval_expr(c, out, e, pass);
}

// The table an argument passes, or none when it passes values.
bool table_argument(context& c, const run_expr* a, int pass, bool identifiers_only, wavetable*& table) {
  if (a->kind == IDENT && a->term && a->term->sym) {
    const symbol* s = a->term->sym;
    // A name that passes no table falls through, and the caller then evaluates it as ordinary
    // values.
    if (ops::passes_table(s, c.values[static_cast<std::size_t>(s->slot)])) {
      table = c.values[static_cast<std::size_t>(s->slot)].table;
      return true;
    }
  }
  // Oparray calls set identifiers_only, so a tablemap reference in their arguments is not resolved
  // to a table here.
  if (!identifiers_only && a->kind == ARRAYREF && a->term && a->term->sym && a->term->sym->type == TABLEMAP) {
    const symbol* m = a->term->sym;
    const float requested = eval1(c, a->op1, pass);
    const int index = ops::index(requested);
    const int n = static_cast<int>(a->map_tables.size());
    // A negative index selects the first table, while one past the end is capped at n and fails
    // the test below. With three tables, -2 gives 0, 2 gives 2, and 7 gives 3, an error that
    // reports max 2. An empty map fails for any index.
    const int at = index > 0 ? std::min(index, n) : 0;
    if (at >= n)
      runtime_error(util::strformat("Tablemap reference out of bounds ('%s', max %d, index %.0f)",
                                           m->name.c_str(), at - 1, static_cast<double>(requested)));
    const symbol* t = a->map_tables[static_cast<std::size_t>(at)];
    // An entry without a symbol gives a null table but still counts as a table argument, so the
    // caller does not try to evaluate it as values.
    table = t ? c.values[static_cast<std::size_t>(t->slot)].table : nullptr;
    return true;
  }
  return false;
}

// Flattens the arguments into a row of records, one for each table or single value, and calls the
// opcode's implementation on them with the state found at `cell`. A scalar followed by an argument
// of width 3 makes four records. `out` needs room for the width of the call, and for one float at
// least.
void call_opcode(context& c, float* out, const run_expr* e, int pass, int cell) {
  sa_decoder& sa = *c.sa;
  ops::call_frame frame(c.work->eval);
  const bool oparray = e->kind == OPARRAY;
  if (e->args) {
    for (const run_expr* a : *e->args) {
      if (a->access == var_access::plain && a->width == 1) {   // the common case: a plain scalar variable
        arg_record& r = *frame.take(1);
        r.value = c.values[static_cast<std::size_t>(a->slot)].value;
        r.text = nullptr;
        r.table = nullptr;
        continue;
      }
      wavetable* table = nullptr;
      if (table_argument(c, a, pass, oparray, table)) {
        arg_record& r = *frame.take(1);
        r.value = 0;
        r.text = nullptr;
        r.table = table;
        continue;
      }
      const int w = width_of(c, a);
      // Room for the values is checked first; the records are taken once they are known, so that the
      // calls inside the argument take theirs from the same place.
      frame.check(static_cast<std::size_t>(w));
      if (w == 1) {
        const float v = eval1(c, a, pass);
        arg_record& r = *frame.taken(1);
        // Calls inside the argument may have used this same record, so all its fields are reset
        // before the value goes in.
        r = arg_record{};
        r.value = v;
      } else {
        // Scoped to one argument, so that a long list of wide arguments needs no more scratch
        // space than its deepest one.
        scratch_frame f(c);
        float* vals = f.take();
        eval_expr(c, vals, a, pass);
        arg_record* r = frame.taken(static_cast<std::size_t>(w));
        for (int i = 0; i < w; i++) {
          r[i] = arg_record{};
          r[i].value = vals[i];
        }
      }
    }
  }
  // The distance of the row from the start of core_opcodes is also the index of its
  // implementation. A call without a row, or a row without an implementation, ends the run below,
  // after its arguments have been evaluated.
  const opcode_fn fn = e->co ? sa.impls[static_cast<std::size_t>(e->co - core_opcodes)] : nullptr;
  if (!fn)
    runtime_error(util::strformat("Opcode '%s' is not available in this version.", e->term ? e->term->name.c_str() : ""));
  out[0] = fn(sa.env, ops::call_state(c, cell), frame.records(), frame.count(), pass);
  const int w = width_of(c, e);
  // An implementation returns a single float, which is repeated over the whole width of the call.
  for (int i = 1; i < w; i++) out[i] = out[0];
}

void sasbf_value(context& c, float* out, const run_expr* e, int pass) {
  float tmp[max_width];
  const auto& args = *e->args;
  for (std::size_t i = 0; i < args.size() && i < 4; i++) eval_expr(c, tmp, args[i], pass);
  const instr_decl* id = c.instance ? c.instance->instr : nullptr;
  const bool has_preset = id && id->presets && !id->presets->empty();
  if (args.size() < 3 && c.channel < 0 && !has_preset)
    runtime_error("Can't use 'sasbf' without MIDI or instrument preset.");
  if (args.size() < 4 && c.channel < 0 && !has_preset)
    runtime_error("Can't use 'sasbf' without MIDI or instrument bank number.");
  const int w = width_of(c, e);
  for (int i = 0; i < w; i++) out[i] = 0;
}

}  // namespace

// Writes the values of `e` to `out` and returns the first, which eval1 relies on. `out` must hold
// the width of `e`, and one float at least, since out[0] is written even where the width is 0.
float eval_expr(context& c, float* out, const run_expr* e, int pass) {
  const int w = width_of(c, e);
  switch (e->kind) {
    case NUMBER:
      out[0] = e->term->value;
      return out[0];
    case IDENT:
      if (w == 1) {
        out[0] = read_var(c, e, 0);
      } else {
        for (int i = 0; i < w; i++) out[i] = read_var(c, e, i);
      }
      return out[0];
    case STRCONST:
      internal_error("can't evaluate string constant!");
    case ARRAYREF:
      for (int i = 0; i < w; i++) out[i] = read_var(c, e, ops::element(ops::index(eval1(c, e->op1, pass)), i));
      // With width 0 the loop writes nothing, and the returned out[0] would be uninitialised.
      if (w < 1) out[0] = 0;
      return out[0];
    case LP:
      return eval_expr(c, out, e->op1, pass);
    case OPCALL:
      call_opcode(c, out, e, pass, e->state_cell);
      return out[0];
    case OPARRAY: {
      // The index is worked out before the arguments, so opcodes inside it run ahead of those in
      // the argument list.
      const int cell = oparray_cell(c, e, pass);
      call_opcode(c, out, e, pass, cell);
      return out[0];
    }
    case SASBF:
      sasbf_value(c, out, e, pass);
      return out[0];
    default:
      break;
  }
  if (operator_id op; operator_of(e->kind, op)) {
    // Each operand is evaluated whole, in order; a scalar one stands for every element.
    scratch_frame f(c);
    const run_expr* const operands[] = {e->op1, e->op2, e->op3};
    const int n = info(op).arity;
    const float* v[3];
    int step[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) v[k] = &zero_operand;
    for (int k = 0; k < n; k++) {
      float* a = f.take();
      eval_expr(c, a, operands[k], pass);
      v[k] = a;
      // A step of 0 keeps reading the first element. For a scalar plus a vector of three the steps
      // are 0 and 1, so out[2] is v[0][0] + v[1][2]. Absent operands also keep step 0 and stay on
      // zero_operand.
      step[k] = width_of(c, operands[k]) == 1 ? 0 : 1;
    }
    for (int i = 0; i < w; i++) out[i] = ops::apply(op, v[0][i * step[0]], v[1][i * step[1]], v[2][i * step[2]]);
    return out[0];
  }
  internal_error(util::strformat("Unknown expression type (%d) in eval_expr.\n", e->kind));
}

namespace {

// Concatenates the values of a parameter list; returns their count. `leading` values come before the
// 256 that a statement may carry (an instr statement's delay).
int eval_params(context& c, float* vals, const std::vector<const run_expr*>* params, int pass, int leading = 0) {
  int n = 0;
  if (!params) return 0;
  for (const run_expr* a : *params) {
    const int w = width_of(c, a);
    // Checked before the values are written, so the caller's array can't overflow: it must hold
    // 256 + leading floats. With 250 values present, an argument of width 7 fails when leading is
    // 0 and just fits when it is 1.
    if (n + w > 256 + leading) runtime_error("Too many values in one statement (256 at most).");
    if (w == 1)
      vals[n] = eval1(c, a, pass);
    else
      eval_expr(c, vals + n, a, pass);
    n += w;
  }
  return n;
}

void do_instr(context& c, const run_statement* s, const float* v, int n) {
  sa_decoder& sa = *c.sa;
  const float delay = n > 0 ? v[0] : 0.0f;
  // Anything shorter than one control period counts as at once. At a control rate of 100, a delay
  // of 0.005 starts the instance here and one of 0.5 becomes an event.
  if (delay < 1.0f / sa.env.krate) {
    // The new instance's initialisation pass runs inside this one, so an instrument that starts itself
    // at once would recurse until the stack runs out.
    if (c.work->eval.instr_depth >= max_instr_depth)
      runtime_error(util::strformat("Instruments started at once by 'instr' statements nest more than %d deep.",
                                        max_instr_depth));
    // Counts the level for as long as start_instance runs; the destructor takes it off again, so
    // only nested starts add up, not those that follow one another.
    struct nesting {
      int& depth;
      explicit nesting(int& d) : depth(d) { depth++; }
      ~nesting() { depth--; }
    } level(c.work->eval.instr_depth);
    start_instance(sa, s->src->iname, v + 1, n - 1, 0, 0);
    return;
  }
  score_event e = new_event(EV_INSTR, sa.sched->now + float_seconds(delay));
  e.name = s->src->iname;
  // The values 0.5, 2, 440, 0.3 give a delay of 0.5, a duration of 2 and the two p-fields 440 and
  // 0.3. Without a second value the duration is -1.
  e.dur = n > 1 ? v[1] : -1.0f;
  if (n > 2) {
    e.pfields.assign(v + 2, v + n);
    e.npf = n - 2;
  }
  add_event(*sa.sched, std::move(e));
}

// The index and the right side are evaluated even when `effect` is false, so opcodes in them still
// run; only the store is held back.
void do_assign(context& c, const run_statement* s, int pass, bool effect) {
  int index = 0;
  const run_expr* lhs = s->lhs;
  // The index comes before the right side, and is evaluated once for the whole assignment.
  if (lhs && lhs->kind == ARRAYREF) index = ops::index(eval1(c, lhs->op1, pass));
  if (!lhs) {
    // With no left side the expression is run for what its opcodes do, and its values are dropped.
    scratch_frame f(c);
    eval_expr(c, f.take(), s->ex, pass);
    return;
  }
  const int lw = width_of(c, lhs);
  if (lw == 1) {
    const float v = eval1(c, s->ex, pass);
    if (effect) {
      if (lhs->access == var_access::plain)
        c.values[static_cast<std::size_t>(lhs->slot)].value = v;
      else
        find_slot(c, lhs, index).value = v;
    }
    return;
  }
  scratch_frame f(c);
  float* v = f.take();
  // The whole right side is evaluated before the first store, so an array that appears on both
  // sides is read with its old values throughout.
  eval_expr(c, v, s->ex, pass);
  if (!effect) return;
  // One value fills all elements of the target; otherwise the right side must be at least as wide
  // as the left.
  const bool one = width_of(c, s->ex) == 1;
  for (int j = 0; j < lw; j++) find_slot(c, lhs, ops::element(index, j)).value = v[one ? 0 : j];
}

// One statement; returns where execution continues when that is not the next statement.
[[gnu::always_inline]] inline jump_target eval_statement(context& c, const run_statement* s, int pass) {
  sa_decoder& sa = *c.sa;
  const int r = s->rate;
  // Each case asks the one rule with its own kind, which leaves a test of the rate.
  jump_target target;
  // pass_enters decides whether the expressions are evaluated in this pass, and pass_takes_effect
  // whether the result is then used. Keeping them apart lets a statement's opcodes run in a pass
  // where it changes nothing itself.
  switch (s->kind) {
    case EQ:
      if (pass_enters(EQ, r, pass)) {
        // A statement with a prepared program runs that in place of its expression tree. The
        // program works in the 64 floats of `st` and must not need more.
        if (const fast_code* code = s->program.get()) {
          float st[64];
          const float v = run_fast(c, *code, pass, st);
          if (pass_takes_effect(EQ, r, pass) && code->lhs_slot >= 0) c.values[static_cast<std::size_t>(code->lhs_slot)].value = v;
        } else {
          do_assign(c, s, pass, pass_takes_effect(EQ, r, pass));
        }
      }
      break;
    case IF:
      if (pass_enters(IF, r, pass)) {
        const float g = eval1(c, s->ex, pass);
        // The guard is evaluated before the effect is asked about, so opcodes in it run even when
        // the block is not entered.
        if (pass_takes_effect(IF, r, pass) && g != 0) target = eval_block(c, *s->code, pass);
      }
      break;
    case ELSE:
      if (pass_enters(ELSE, r, pass)) {
        const float g = eval1(c, s->ex, pass);
        if (pass_takes_effect(ELSE, r, pass)) target = eval_block(c, g != 0 ? *s->code : *s->else_code, pass);
      }
      break;
    case WHILE:
      if (pass_enters(WHILE, r, pass)) {
        while (eval1(c, s->ex, pass) != 0) {
          target = eval_block(c, *s->code, pass);
          // A jump out of the body ends the loop at once; the guard must not be evaluated again on
          // the way out.
          if (target.set()) break;
        }
      }
      break;
    case INSTR:
      if (pass_enters(INSTR, r, pass)) {
        float v[257];   // the delay, then the duration and the p-fields
        const int k = eval_params(c, v, s->params, pass, 1);
        if (pass_takes_effect(INSTR, r, pass)) do_instr(c, s, v, k);
      }
      break;
    case OUTBUS:
      if (pass_enters(OUTBUS, r, pass)) {
        float v[256];
        const int k = eval_params(c, v, s->params, pass);
        // A negative bus number drops the values, though they have been evaluated. Otherwise they
        // are added as one frame at the current sample.
        if (s->bus >= 0) add_to_bus(bus_part(c, s->bus), frame_values{v, k}, {c.sample, 1});
      }
      break;
    case OUTPUT:
      if (pass_enters(OUTPUT, r, pass)) {
        if (const fast_code* code = s->program.get()) {
          float st[64];
          run_fast(c, *code, pass, st);
          // The program leaves its nvalues results at the start of `st`, in the place eval_params
          // would fill on the other path.
          add_output(c, frame_values{st, code->nvalues}, {c.sample, 1});
        } else {
          float v[256];
          const int k = eval_params(c, v, s->params, pass);
          add_output(c, frame_values{v, k}, {c.sample, 1});
        }
      }
      break;
    case SPATIALIZE:
      if (pass_enters(SPATIALIZE, r, pass)) {
        float v[256];
        eval_params(c, v, s->params, pass);
      }
      break;
    case TURNOFF:
      if (pass_enters(TURNOFF, r, pass) && c.instance && !c.instance->ending) {
        instr_instance* inst = c.instance;
        // A release already waiting for this instance is taken out first, so that the new one
        // replaces it instead of adding a second.
        auto old = find_event(*sa.sched, inst, EV_RELEASE);
        if (old != sa.sched->events.end()) remove_event(*sa.sched, old);
        // Due one control period after now: 10 ms later at a control rate of 100.
        score_event e = new_event(EV_RELEASE, sa.sched->now + 1.0 / sa.env.krate);
        e.instance = inst;
        add_event(*sa.sched, std::move(e));
      }
      break;
    case EXTEND:
      if (pass_enters(EXTEND, r, pass)) {
        const float x = eval1(c, s->ex, pass);
        if (pass_takes_effect(EXTEND, r, pass) && c.instance) extend_instance(sa, c.instance, x);
      }
      break;
    case RETURN:
      runtime_error("Internal compiler error: RETURN left in code.");
    default:
      internal_error(util::strformat("Unknown statement type (%d) in eval_block()!\n", s->kind));
      break;
  }
  // A jump that came out of a nested block wins over the statement's own, which may be unset and
  // then means the next statement.
  if (!target.set()) target = s->jump;
  return target;
}

}  // namespace

jump_target eval_block(context& c, const run_block& b, int pass) {
  const run_statement* const first = b.items.data();
  const run_statement* const end = first + b.items.size();
  const int depth = b.depth;
  for (const run_statement* s = first; s < end; s++) {
    const jump_target target = eval_statement(c, s, pass);
    if (target.set()) {
      // A target names the depth of the block it lies in. One for depth 1 raised at depth 3 is
      // handed up by each block it passes until the block at depth 1 takes it.
      if (target.depth != depth) return target;
      // Execution continues at the target, found before the run from here on. The target is the calling
      // statement, which stands after the expanded body; a statement that named itself would run
      // forever, so it is passed over.
      const run_statement* to = first + target.index;
      // The loop's own increment adds the last step: from statement 2 to target 7, s becomes 6 and
      // then 7. A target at or before s leaves s alone, so execution only moves forward.
      s = to > s ? to - 1 : s;
    }
  }
  return {};
}

// Runs the list straight through. Jump targets are dropped, so the caller must not rely on a
// statement here to skip others.
void eval_statements(context& c, const run_statement* const* list, std::size_t n, int pass) {
  for (std::size_t i = 0; i < n; i++) eval_statement(c, list[i], pass);
}
