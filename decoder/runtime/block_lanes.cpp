// Voices side by side. Why the order can move: sequentially the period runs, for instances 1..K of one
// instrument, K1 A1 K2 A2 ... (control and audio passes); grouped it runs K1..KK, then A1..AK. An audio
// pass Ai then comes after the control passes Kj (j > i) instead of before them, which changes nothing
// when neither changes anything the other reads or the run shows: the instrument's passes write nothing
// shared but the instance's own output and bus parts (no global, no table, no random draw, no tempo or
// tuning, no MIDI controller, no other instance, no printed line). The oscil calls of A1..AK are then made
// before A1 runs instead of within each Ai, which changes nothing either: each reads its own state, a
// frequency fixed for the pass and a table that no pass of the group writes.
//
// Errors: when Kj raises one, the audio passes before it have not run yet; they run then, in order, as
// they would have, and the first error among them is the run's, as sequentially; else Kj's is. The oscil
// calls made ahead are only those that cannot fail (a table, a state made, the plain steady case); any
// other runs in its own pass as before.
#include "runtime/block_lanes.h"

#include <exception>
#include <vector>

#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "library/opcodes_filter.h"
#include "library/opcodes_osc.h"
#include "library/wavetable.h"
#include "runtime/block_eval.h"
#include "runtime/dependence.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/workspace.h"

namespace {

// Voices in one group: a bound for the stack arrays and the workspace's buffers.
constexpr int most_lanes = 64;

// Whether no pass of the instrument changes or shows anything beyond its instance's own values, output
// and bus parts.
bool passes_keep_to_themselves(const instr_plan& plan) {
  if (plan.midictrl) return false;
  for (const instr_plan::pass_io& io : plan.passes)
    for (const instr_plan::pass_io::export_ref& x : io.exports)
      if (x.sym->global || x.control < 0) return false;   // a global, or a control looked up (and warned of)
  if (!plan.code) return false;
  std::vector<const run_statement*> all;
  for (const run_statement& s : plan.code->items) all.push_back(&s);
  constexpr unsigned own = res_io | res_arrays;   // the instance's channels and its own arrays
  for (const statement_access& a : pass_access(all)) {
    if ((a.shared_writes & ~own) || (a.shared_reads & (res_random | res_dump | res_world | res_oparrays)))
      return false;
    for (const pass_thing& t : a.thing_writes)
      if (t.kind == res_tables) return false;
  }
  return true;
}

// Whether the cell keeps its value through the audio pass's units.
bool steady_cell(const block_pass_plan& p, int cell) {
  auto in = [cell](const std::vector<std::pair<int, int>>& v) {
    for (const auto& [c, b] : v)
      if (c == cell) return true;
    return false;
  };
  if (in(p.finals) || in(p.shift_starts)) return false;
  for (const block_unit& u : p.units)
    if (u.recurrent_cell == cell || in(u.fill) || in(u.spill)) return false;
  return true;
}

// The period's first oscil call of the plan that reads a table and a frequency fixed for the pass, with
// no loop count, in a program's steps that run for the whole period.
const block_step* steady_oscil(const block_pass_plan& p, block_kernel_fn oscil) {
  for (const block_unit& u : p.units) {
    if (u.per_sample) continue;
    const std::size_t period_steps =
        u.recurrent_cell >= 0 ? static_cast<std::size_t>(u.first_sample_step) : u.steps.size();
    for (std::size_t j = 0; j < period_steps; j++) {
      const block_step& st = u.steps[j];
      if (st.op != s_call || st.kernel != oscil || st.nargs != 2) continue;
      if (p.values[static_cast<std::size_t>(st.dst)].kind != v_buffer) continue;
      const block_call_arg& t = p.call_args[static_cast<std::size_t>(st.first_arg)];
      const block_call_arg& f = p.call_args[static_cast<std::size_t>(st.first_arg + 1)];
      if (t.table_cell < 0 || f.value < 0) continue;
      const block_value& fv = p.values[static_cast<std::size_t>(f.value)];
      if (fv.kind == v_const || (fv.kind == v_cell && steady_cell(p, fv.index))) return &st;
    }
  }
  return nullptr;
}

// The section call after the oscil in its program that filters the oscil's result with controls fixed
// for the pass, and its section kernel.
const block_step* steady_section(const block_pass_plan& p, const block_step* oscil,
                                 const kernel::section_kernel*& kind) {
  for (const block_unit& u : p.units) {
    if (u.per_sample) continue;
    const std::size_t period_steps =
        u.recurrent_cell >= 0 ? static_cast<std::size_t>(u.first_sample_step) : u.steps.size();
    bool after = false;
    for (std::size_t j = 0; j < period_steps; j++) {
      const block_step& st = u.steps[j];
      if (&st == oscil) {
        after = true;
        continue;
      }
      if (!after || st.op != s_call || !st.kernel) continue;
      const kernel::section_kernel* k = kernel::find_section_kernel(st.kernel);
      if (!k || st.nargs != 1 + k->controls) continue;
      if (p.values[static_cast<std::size_t>(st.dst)].kind != v_buffer) continue;
      const block_call_arg* a = p.call_args.data() + st.first_arg;
      if (a[0].table_cell >= 0 || a[0].value != oscil->dst) continue;
      bool steady = true;
      for (int i = 1; i <= k->controls && steady; i++) {
        if (a[i].table_cell >= 0 || a[i].value < 0) {
          steady = false;
          break;
        }
        const block_value& v = p.values[static_cast<std::size_t>(a[i].value)];
        steady = v.kind == v_const || (v.kind == v_cell && steady_cell(p, v.index));
      }
      if (steady) {
        kind = k;
        return &st;
      }
    }
  }
  return nullptr;
}

// An audio pass that takes the periods of its oscil and section calls made ahead (none: the call runs),
// whatever ends it.
struct ready_steps {
  block_workspace& w;
  ready_steps(block_workspace& work, const block_step* oscil, const float* osc_ready, const block_step* section,
              const float* section_ready)
      : w(work) {
    w.ready_count = 0;
    if (osc_ready) {
      w.ready_step[w.ready_count] = oscil;
      w.ready[w.ready_count++] = osc_ready;
    }
    if (section_ready) {
      w.ready_step[w.ready_count] = section;
      w.ready[w.ready_count++] = section_ready;
    }
  }
  ~ready_steps() { w.ready_count = 0; }
  ready_steps(const ready_steps&) = delete;
  ready_steps& operator=(const ready_steps&) = delete;
};

void run_alone(sa_decoder& sa, instr_instance* inst) {
  run_pass(sa, inst, KSIG);
  run_pass(sa, inst, ASIG);
}

}  // namespace

std::unique_ptr<const lanes_plan> make_lanes_plan(const sa_decoder&, const instr_plan& plan) {
  const block_pass_plan* p = plan.block_pass.get();
  const opcode_binding* oscil = find_opcode("oscil");
  if (!p || p->first_sample_walked || !oscil || !oscil->block) return nullptr;
  const block_step* st = steady_oscil(*p, oscil->block);
  if (!st || !passes_keep_to_themselves(plan)) return nullptr;
  auto out = std::make_unique<lanes_plan>();
  out->oscil = st;
  out->table_cell = p->call_args[static_cast<std::size_t>(st->first_arg)].table_cell;
  out->freq_value = p->call_args[static_cast<std::size_t>(st->first_arg + 1)].value;
  out->state_cell = st->state_cell;
  if (const block_step* f = steady_section(*p, st, out->section_kind)) {
    out->section = f;
    out->section_state_cell = f->state_cell;
    for (int i = 0; i < out->section_kind->controls; i++)
      out->controls[i] = p->call_args[static_cast<std::size_t>(f->first_arg + 1 + i)].value;
  }
  return out;
}

std::list<instr_instance*>::iterator run_passes(sa_decoder& sa, std::list<instr_instance*>::iterator at) {
  instr_instance* first = *at;
  const instr_plan& plan = *first->plan;
  const lanes_plan* lp = plan.lanes.get();
  const auto alone = [&] {
    run_alone(sa, first);
    return std::next(at);
  };
  if (!lp || first->kind != instance_kind::note || !first->inputs.empty()) return alone();
  // The run of instances of the instrument from here. No pass of theirs starts or ends an instance
  // (passes_keep_to_themselves), so the list stays as it is while they run.
  instr_instance* lanes[most_lanes];
  int count = 0;
  auto end = at;
  for (; end != sa.sched->active.end() && count < most_lanes; ++end) {
    instr_instance* inst = *end;
    if (inst->plan != &plan || inst->kind != instance_kind::note || !inst->inputs.empty()) break;
    lanes[count++] = inst;
  }
  if (count < 2) return alone();

  for (int i = 0; i < count; i++) {
    try {
      run_pass(sa, lanes[i], KSIG);
    } catch (...) {
      // The audio passes that came before this control pass, as they would have run; the first error
      // among them is the one sequential order meets first.
      const std::exception_ptr raised = std::current_exception();
      for (int j = 0; j < i; j++) run_pass(sa, lanes[j], ASIG);
      std::rethrow_exception(raised);
    }
  }

  // The oscil calls that cannot fail, on the first such lane's table, for all lanes at once.
  const block_pass_plan& bp = *plan.block_pass;
  const block_value& fv = bp.values[static_cast<std::size_t>(lp->freq_value)];
  const int frames = bp.frames;
  workspace& work = *first->ctx->work;
  // The oscils' periods, then the sections'.
  const std::size_t room = 2 * static_cast<std::size_t>(most_lanes) * static_cast<std::size_t>(frames);
  if (work.lanes_out.size() < room) work.lanes_out.resize(room);
  float phase[most_lanes], incr[most_lanes];
  long long cycles[most_lanes];
  float* out[most_lanes];
  kernel::osc_state* state[most_lanes];
  const float* ready[most_lanes] = {};
  int lane_of[most_lanes];
  const wavetable* table = nullptr;
  int made = 0;
  const interp_setting q = opcode_support::reading(sa.env);
  for (int i = 0; i < count; i++) {
    instr_instance* inst = lanes[i];
    context& c = *inst->ctx;
    take_pass_inputs(sa, inst, ASIG);   // what its audio pass starts with: the cells the call reads
    const auto cell = static_cast<std::size_t>(lp->state_cell);
    if (cell >= c.states.size() || !c.states[cell]) continue;
    const wavetable* t = c.values[static_cast<std::size_t>(lp->table_cell)].table;
    if (!t || (table && t != table)) continue;
    const int n = opcode_support::table_size(*t);
    auto& s = static_cast<kernel::osc_state&>(*c.states[cell]);
    const float freq = fv.kind == v_const ? fv.k : c.values[static_cast<std::size_t>(fv.index)].value;
    const float step = kernel::osc_increment(s, freq, sa.env.srate);
    if (!kernel::oscil_linear_case(s, n, -1, q) || !(step >= 0 && step < 1)) continue;
    table = t;
    phase[made] = s.phase;
    cycles[made] = s.cycles;
    incr[made] = step;
    out[made] = work.lanes_out.data() + static_cast<std::size_t>(made) * static_cast<std::size_t>(frames);
    state[made] = &s;
    ready[i] = out[made];
    lane_of[made] = i;
    made++;
  }
  if (made > 0) {
    kernel::oscil_lanes(phase, cycles, incr, table->data.data(), opcode_support::table_size(*table), out, made,
                        frames);
    for (int k = 0; k < made; k++) {
      state[k]->phase = phase[k];
      state[k]->cycles = cycles[k];
    }
  }

  // The section calls on those periods whose state is made (the call cannot fail then), designed as
  // their own calls design them, for all those lanes at once.
  const float* filtered[most_lanes] = {};
  if (lp->section && made > 0) {
    kernel::section_coeffs coeffs[most_lanes];
    float s1[most_lanes], s2[most_lanes];
    const float* x[most_lanes];
    float* y[most_lanes];
    kernel::section_state* sec[most_lanes];
    int lane[most_lanes];
    int filters = 0;
    float controls[5];
    const int nc = lp->section_kind->controls;
    for (int k = 0; k < made; k++) {
      const int i = lane_of[k];
      context& c = *lanes[i]->ctx;
      const auto cell = static_cast<std::size_t>(lp->section_state_cell);
      if (cell >= c.states.size() || !c.states[cell]) continue;
      auto& s = static_cast<kernel::section_state&>(*c.states[cell]);
      for (int j = 0; j < nc; j++) {
        const block_value& v = bp.values[static_cast<std::size_t>(lp->controls[j])];
        controls[j] = v.kind == v_const ? v.k : c.values[static_cast<std::size_t>(v.index)].value;
      }
      lp->section_kind->design(s, controls, sa.env.srate);
      coeffs[filters] = s.c;
      s1[filters] = s.s1;
      s2[filters] = s.s2;
      x[filters] = out[k];
      y[filters] = out[k] + static_cast<std::size_t>(most_lanes) * static_cast<std::size_t>(frames);
      sec[filters] = &s;
      lane[filters] = i;
      filters++;
    }
    kernel::section_lanes(coeffs, s1, s2, x, y, filters, frames);
    for (int f = 0; f < filters; f++) {
      sec[f]->s1 = s1[f];
      sec[f]->s2 = s2[f];
      filtered[lane[f]] = y[f];
    }
  }

  for (int i = 0; i < count; i++) {
    const ready_steps taken(lanes[i]->ctx->work->block, lp->oscil, ready[i], lp->section, filtered[i]);
    run_pass(sa, lanes[i], ASIG, true);   // its inputs were taken for the calls made ahead
  }
  return end;
}
