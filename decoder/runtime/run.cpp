// The run: rates and preparation, the scheduler's set-up (startup instrument, global tables, buses and
// send instances), and one control period with the dispatch of due events.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "library/opcode_registry.h"
#include "library/tables.h"
#include "runtime/bitstream_decode.h"
#include "runtime/block_lanes.h"
#include "util/errors.h"
#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/progress.h"
#include "runtime/signals.h"
#include "semantics/semantics.h"
#include "util/format.h"

namespace {

// Expression depth, for the operand buffers; widths beyond the buffers are refused before the run.
int prepare_expr(sa_decoder& sa, expr* e, int depth) {
  // A missing operand still counts its level: a leaf entered at depth 1 gives 2, and a + b entered
  // at depth 1 gives 3.
  if (!e) return depth;
  // A width of -1 (the instance's input channels) passes this check. The limit matches the 1024
  // floats that scheduler_setup gives eval_expr for a send argument.
  if (e->width > 1024)
    runtime_error(util::strformat("Expression of width %d is wider than the 1024 values one expression may hold.",
                                      e->width));
  int d = depth;
  d = std::max(d, prepare_expr(sa, e->op1, depth + 1));
  d = std::max(d, prepare_expr(sa, e->op2, depth + 1));
  d = std::max(d, prepare_expr(sa, e->op3, depth + 1));
  if (e->args) {
    int count = 0;
    for (expr* a : *e->args) {
      d = std::max(d, prepare_expr(sa, a, depth + 1));
      // An argument as wide as the input channels has no known width yet and is counted as one
      // value.
      count += a->width < 0 ? 1 : a->width;
    }
    // The limit stays under the 256 argument records that size_workspace sets aside per level.
    if (count > 254 && e->kind != SASBF)
      runtime_error(util::strformat("Too many arguments (%d) in a call of '%s'; 254 at most.", count,
                                        e->term ? e->term->name.c_str() : ""));
  }
  return d;
}

int prepare_block(sa_decoder& sa, block* b, int depth) {
  int d = depth;
  if (!b) return d;
  for (statement* s : *b) {
    d = std::max(d, prepare_expr(sa, s->lhs, depth));
    d = std::max(d, prepare_expr(sa, s->ex, depth));
    // Parameters and nested blocks count one level deeper than the statement itself. The result is
    // the deepest level reached, not a sum over statements.
    if (s->params)
      for (expr* a : *s->params) d = std::max(d, prepare_expr(sa, a, depth + 1));
    d = std::max(d, prepare_block(sa, s->code, depth + 1));
    d = std::max(d, prepare_block(sa, s->else_code, depth + 1));
  }
  return d;
}

// What each pass start and end copies, with the controls found by their place: the standard names'
// controls come first in table order, then those of the untied imports.
void plan_passes(sa_decoder& sa, instr_plan& plan) {
  // The position in this array is also the index into plan.passes, so the two orders must agree.
  static constexpr int rates[3] = {IVAR, KSIG, ASIG};
  for (symbol* s : plan.syms) {
    for (int p = 0; p < 3; p++) {
      instr_plan::pass_io& io = plan.passes[p];
      const int rate = rates[p];
      if (s->kind == SYM_STANDARD) {
        int control = -1;
        for (int i = 0; i < standard_name_count; i++)
          if (s->name == standard_names[i].name) control = i;
        // A control-rate `dur` is copied in at all three passes; the other standard names only at
        // the pass of their own rate.
        if (control >= 0 && (s->type == rate || (s->name == "dur" && s->type == KSIG)))
          io.from_controls.push_back({s, control});
      } else if (s->kind == SYM_DECLARED) {
        // A table's type equals none of the three rates, so an imported table is listed for each
        // pass, while an exported one never reaches the export list below.
        if (s->imports && (s->type == rate || s->type == TABLE)) {
          if (s->global) {
            io.tied_imports.push_back(s);
          } else if (s->type == TABLE) {
            io.untied_tables.emplace_back(s, find_table(sa.global->sym, s->name));
          } else {
            const auto at = std::find(plan.imports_untied.begin(), plan.imports_untied.end(), s);
            // The third untied import, for example, gets control standard_name_count + 2. The
            // position in imports_untied is thus part of the control's number and must not change
            // afterwards.
            if (at != plan.imports_untied.end())
              io.from_controls.push_back({s, standard_name_count + static_cast<int>(at - plan.imports_untied.begin())});
          }
        }
        if (s->exports && s->type == rate) {
          // The controls of an instance are the standard names, then the untied imports; a name is
          // found from the back, as set_control does.
          int control = -1;
          // An export tied to a global symbol keeps -1. For an untied one, an import of the same
          // name wins over a standard name, because the second loop runs only while nothing has
          // been found.
          if (!s->global) {
            for (std::size_t i = plan.imports_untied.size(); i-- > 0 && control < 0;)
              if (plan.imports_untied[i]->name == s->name) control = standard_name_count + static_cast<int>(i);
            for (int i = standard_name_count; i-- > 0 && control < 0;)
              if (s->name == standard_names[i].name) control = i;
          }
          io.exports.push_back({s, control});
        }
      }
    }
  }
}

// The channels of a bus: those of the input for "input_bus".
int bus_width(const sa_decoder& sa, const bus* b) {
  // A width that is negative or zero gives a bus without channels, so callers can use the result
  // as a size.
  const int width = b->name == "input_bus" ? sa.inchannels : b->width;
  return width > 0 ? width : 0;
}

// Every bus an instance of the plan may send to, so that its own parts of them are made with it: the
// buses it is routed to, the output bus when a send reads it, and those its outbus statements name.
void plan_buses(sa_decoder& sa, instr_plan& plan) {
  std::vector<bool> written(sa.global->buses.size(), false);
  for (const instr_plan::route_target& r : plan.routes) written[static_cast<std::size_t>(r.bus)] = true;
  // Nested blocks are entries of their own in the store, so this flat walk also meets the outbus
  // statements inside conditional and loop bodies. Index -1 means that no such bus exists.
  for (const run_block& b : plan.records.blocks)
    for (const run_statement& s : b.items)
      if (s.kind == OUTBUS && s.bus >= 0) written[static_cast<std::size_t>(s.bus)] = true;
  // Walking the buses rather than the routes lists each bus once, even when several routes and
  // statements name it.
  for (const bus* b : sa.global->buses)
    if (b->index == sa.output_bus_index || written[static_cast<std::size_t>(b->index)])
      plan.buses_written.push_back({b->index, bus_width(sa, b)});
}

void prepare(sa_decoder& sa) {
  orchestra& orc = sa.comp.orc;
  sa.impls.assign(static_cast<std::size_t>(core_opcode_count), nullptr);
  sa.block_kernels.assign(static_cast<std::size_t>(core_opcode_count), nullptr);
  // The two arrays run parallel to core_opcodes. An opcode without a binding leaves null in both,
  // and one without a block kernel leaves null in the second.
  for (int i = 0; i < core_opcode_count; i++) {
    const opcode_binding* b = find_opcode(core_opcodes[i].name);
    sa.impls[static_cast<std::size_t>(i)] = b ? b->fn : nullptr;
    sa.block_kernels[static_cast<std::size_t>(i)] = b ? b->block : nullptr;
  }

  int depth = 0;
  sa.records = run_store{};
  symtable* const global_symbols = sa.global->sym;
  for (const send_decl* s : sa.global->sends)
    if (s->args)
      for (expr* a : *s->args) {
        // The width check in prepare_expr comes before the record is built. The record is filed
        // under its tree node, which is how it is found again when the send's instance is made.
        depth = std::max(depth, prepare_expr(sa, a, 1));
        build_root(sa, sa.records, global_symbols, a);
      }
  for (var_decl* v : sa.global->vars)
    if (v->table && v->table->args)
      for (expr* a : *v->table->args) {
        depth = std::max(depth, prepare_expr(sa, a, 1));
        build_root(sa, sa.records, global_symbols, a);
      }

  // The output bus takes the output statements when a send reads it; known before any instance starts.
  sa.output_bus_index = -1;
  // Must be settled before the loop over the instruments, since plan_buses compares each bus with
  // this index.
  for (const bus* b : sa.global->buses)
    if (b->name == "output_bus" && sa.global->output_bus_sent) sa.output_bus_index = b->index;
  sa.plans.clear();
  sa.pools.clear();
  for (instr_decl* id : orc.instrs) {
    auto plan = std::make_unique<instr_plan>();
    plan->instr = id;
    plan->storage = id->sym ? id->sym->storage : 0;
    plan->ncells = id->ncells;
    const std::size_t oi = static_cast<std::size_t>(id->order);
    // The declared order number picks the plan's slot in sa.plans, while plan->order is the
    // position in the global sequence, or the declared number itself when the sequence has no
    // entry for it.
    plan->order = oi < sa.global->instr_order.size() ? sa.global->instr_order[oi] : id->order;
    if (id->sym) {
      plan->syms = id->sym->syms;
      for (symbol* s : id->sym->syms) {
        if (s->kind == SYM_PARAM) plan->params.push_back(s);
        if (s->kind == SYM_STANDARD && s->name == "dur") plan->dur = s;
        if (s->kind == SYM_STANDARD && s->name == "MIDIctrl") plan->midictrl = s;
        // Only tables that are neither imported nor exported belong to the instance alone.
        if (s->type == TABLE && s->kind == SYM_DECLARED && !s->imports && !s->exports && s->table)
          plan->locals_tables.push_back(s);
        if (s->kind == SYM_DECLARED && s->imports && !s->global && s->type != TABLE) plan->imports_untied.push_back(s);
        if (s->table)
          for (expr* a : *s->table->args) {
            depth = std::max(depth, prepare_expr(sa, a, 1));
            build_root(sa, plan->records, id->sym, a);
          }
      }
    }
    // Needs imports_untied complete, because control numbers are derived from positions in it; it
    // therefore follows the loop over the symbols.
    plan_passes(sa, *plan);
    for (const route_membership* m : id->routes) {
      if (!m->to) continue;
      // A negative first channel is stored as channel 0.
      plan->routes.push_back({m->to->index, m->first_channel < 0 ? 0 : m->first_channel, m->broadcast});
    }
    // Widths are checked and depth measured on the syntax tree before build_code turns it into
    // records. With the tree evaluator no statement is lowered.
    depth = std::max(depth, prepare_block(sa, id->code, 1));
    plan->code = build_code(sa, plan->records, id->sym, id->code, sa.evaluator != evaluator_kind::tree);
    // Reads the routes and the outbus records, so both must be filled in by now.
    plan_buses(sa, *plan);
    if (sa.evaluator == evaluator_kind::block || sa.evaluator == evaluator_kind::native) plan->block_pass = make_block_plan(sa, *plan);
    plan->lanes = make_lanes_plan(sa, *plan);
    // Plans are indexed by declared order, so an unused number leaves a null entry, which readers
    // of sa.plans must expect.
    if (oi >= sa.plans.size()) sa.plans.resize(oi + 1);
    sa.plans[oi] = std::move(plan);
  }
  sa.pools.resize(sa.plans.size());
  // size_workspace takes the nesting from here, so it has to be stored before the call.
  sa.eval_nesting = depth;
  size_workspace(sa, *sa.worker);
}

}  // namespace

void size_workspace(const sa_decoder& sa, workspace& w) {
  // Three operand buffers per level, and room for the statements' own buffers.
  const auto levels = static_cast<std::size_t>(sa.eval_nesting + 4);
  // At nesting 3 there are 7 levels, hence 7 * 4 * 1024 = 28672 operand floats and 7 * 256 = 1792
  // argument records.
  w.eval.operands.assign(levels * 4 * 1024, 0.0f);
  w.eval.operand_top = 0;
  w.eval.args.assign(levels * 256, arg_record{});
  w.eval.arg_top = 0;
  // Only the block and native evaluators make block passes; the plans of the others add nothing
  // here.
  for (const auto& plan : sa.plans)
    if (plan && plan->block_pass) fit_workspace(w.block, *plan->block_pass);
}

namespace {

// Takes the event's position rather than the event, because a tempo change needs what follows it.
// The event must stay in the list: run_period erases it after the return.
void dispatch(sa_decoder& sa, event_pos ev) {
  scheduler& s = *sa.sched;
  score_event& e = *ev;
  switch (e.kind) {
    case EV_END:
      // Only flags are set, so the other due events and the rest of this period are still carried
      // out.
      s.running = false;
      sa.finished = true;
      break;
    case EV_INSTR: {
      std::vector<float>& pf = s.pfields;
      event_pfields(e, pf);
      instr_instance* inst = start_instance(sa, e.name, pf.data(), static_cast<int>(pf.size()), 0, -1);
      if (inst) {
        if (e.has_label) label_instance(s, inst, e.label);
        inst->note_channel = 0;
        inst->note = 0;
      }
      break;
    }
    // The instance is only marked here. Events come before the passes, so it still runs in this
    // period with "released" set, and run_period ends it after the output if the mark still
    // stands.
    case EV_RELEASE:
      if (e.instance) {
        set_control(e.instance, "released", 0, 1.0f);
        e.instance->ending = true;
      }
      break;
    case EV_CONTROL:
      // With a label the value goes to each instance under that label, or nowhere when there is
      // none; without a label it sets a global variable.
      if (e.has_label) {
        const auto it = s.labelled.find(e.label);
        if (it != s.labelled.end())
          for (instr_instance* inst : it->second) set_control(inst, e.name, 0, e.pfields[0]);
      } else {
        set_var_by_name(*sa.global_context, e.name, 0, e.pfields[0]);
      }
      break;
    case EV_TABLE: {
      symbol* g = find_symbol(sa.global->sym, e.name);
      if (!g || (g->type != TABLE && g->type != TABLEMAP))
        runtime_error(util::strformat("No such table '%s' in global context.\n", e.name.c_str()));
      value_cell& cell = sa.global_context->values[static_cast<std::size_t>(g->slot)];
      // In a table event the label field carries the table generator's name, or "destroy".
      if (e.label == "destroy") {
        // The table goes away; whatever still holds it keeps reading the old values until its next pass.
        cell.table = nullptr;
      } else {
        std::vector<arg_record> args(static_cast<std::size_t>(e.npf));
        for (int i = 0; i < e.npf; i++) args[static_cast<std::size_t>(i)].value = e.pfields[static_cast<std::size_t>(i)];
        // The event's text always stands in for the second argument, and is dropped when there are
        // fewer than two.
        if (e.has_text && e.npf > 1) args[1].text = e.text.c_str();
        std::unique_ptr<wavetable> t = make_table(sa.env, e.label, args.data(), e.npf);
        t->name = e.name;
        // The cell only borrows the table. Moving the owning pointer into global_tables leaves the
        // table where it is, so the address stays valid.
        cell.table = t.get();
        // The old table stays allocated: an instance may still be reading it in this period.
        sa.global_tables.push_back(std::move(t));
      }
      // Reached after a replacement and after a destruction alike, so controls of this name are
      // flagged in both cases.
      for (instr_instance* inst : s.active)
        for (control& k : inst->controls)
          if (k.name == e.name) k.changed = true;
      break;
    }
    case EV_TEMPO:
      change_tempo(sa, e.pfields[0], std::next(ev));
      break;
    default:
      dispatch_midi(sa, e);
      break;
  }
}

}  // namespace

void start_run(sa_decoder& sa) {
  orc_global* g = sa.comp.orc.global;
  sa.global = g;
  lexer& lex = sa.comp.lex;
  // The sampling rate has to be fixed first, because the default control rate is derived from it.
  if (g->srate == 0) {
    if (sa.io->in_count_files() > 0) {
      g->srate = sa.io->in_rate;
      report_warning(lex, util::strformat("No srate given, taking maximum input rate %d.", g->srate), 0);
    } else {
      g->srate = 32000;
      report_warning(lex, "No sampling rate or input specified, using 32000 Hz.", 0);
    }
  }
  if (g->krate == 0) {
    // With an srate of 80 the krate becomes 80 too, giving periods of one sample; asking for 100
    // would exceed the srate and fail the check below.
    if (g->srate < 100) {
      g->krate = g->srate;
    } else {
      g->krate = dividing_krate(g->srate, 100);
    }
    report_warning(lex, util::strformat("No krate given, defaulting to %d.", g->krate), 0);
  }
  if (g->krate > g->srate) {
    fatal_at_line(lex, util::strformat("krate %d is larger than srate %d.", g->krate, g->srate), g->krate_line);
  }
  sa.env.srate = g->srate;
  sa.env.krate = g->krate;
  // The check above keeps this quotient from becoming 0. At 44100 and 100 a period holds 441
  // samples.
  sa.env.samples_per_kcycle = g->srate / g->krate;
  sa.inchannels = g->inchannels;
  sa.outchannels = g->outchannels > 0 ? g->outchannels : 1;
  // Every output and bus channel buffers one period (every instance its output channels too): rates
  // and channel counts up to 2^31 must not turn into buffers no machine can hold.
  long long channels = sa.outchannels;
  for (const bus* b : g->buses) channels += std::max(b->name == "input_bus" ? sa.inchannels : b->width, 0);
  // The product is formed in 64 bits, so large counts cannot wrap past the limit. Two outputs and
  // one two-channel bus at 441 samples make 4 * 441 = 1764 values.
  if (channels * sa.env.samples_per_kcycle > max_period_values) {
    fatal_at_line(lex,
                  util::strformat("Control periods of %d samples on %lld channels need more than the %d values "
                                  "the buffers may hold.",
                                  sa.env.samples_per_kcycle, channels, max_period_values),
                  g->krate_line);
  }
  sa.env.interp = g->interp;

  sa.global_context = std::make_unique<context>();
  context& gc = *sa.global_context;
  gc.values.assign(static_cast<std::size_t>(g->sym ? g->sym->storage : 0), value_cell{});
  gc.symbols = g->sym;
  gc.sa = &sa;
  // The context borrows the worker's workspace, which must therefore exist before start_run is
  // called.
  gc.work = sa.worker.get();
  // Comes last because it reads sa.global, the input channel count (through bus_width) and the
  // worker.
  prepare(sa);
}

// Relies on start_run having set the rates, the global context and the plans.
void scheduler_setup(sa_decoder& sa) {
  sa.sched = std::make_unique<scheduler>();
  sa.sched->krate = sa.env.krate;
  output_setup(sa);

  if (symbol* st = find_instrument(sa.global->sym, "startup"); st && st->instr) {
    const float pf[1] = {-1.0f};
    // The kind keeps this instance from counting as a note, so it does not hold off the end of the
    // run.
    if (instr_instance* inst = start_instance(sa, "startup", pf, 1, 0, 0)) inst->kind = instance_kind::startup;
  }

  // Global tables, made in the global context.
  if (sa.global->sym)
    for (symbol* s : sa.global->sym->syms)
      if (s->type == TABLE && s->kind != SYM_DYNAMIC && s->table) {
        make_decl_table(*sa.global_context, s, s->table);
      }

  // Buses and the instances of send statements.
  const auto P = static_cast<std::size_t>(sa.env.samples_per_kcycle);
  // Buffers are added in the order of the bus list and fetched by bus index below, so a bus's
  // index must equal its position.
  sa.bus_bufs.clear();
  for (const bus* b : sa.global->buses) {
    const int width = bus_width(sa, b);
    sa.bus_bufs.emplace_back(static_cast<std::size_t>(width), std::vector<float>(P, 0.0f));
    if (b->name == "input_bus") {
      sa.input_bus = sa.bus_bufs.back().data();
      sa.input_bus_width = width;
    }
  }
  for (const send_decl* sd : sa.global->sends) {
    std::vector<float> pf{-1.0f};
    float tmp[1024];
    // The arguments are evaluated once, at initialization rate in the global context, and follow
    // the leading -1 in order.
    if (sd->args)
      for (expr* a : *sd->args) pf.push_back(eval_expr(*sa.global_context, tmp, a, IVAR));
    int width = 0;
    bool reads_output = false;
    std::vector<float*> inputs;
    if (sd->busses)
      for (const name_item* n : *sd->busses) {
        const bus* b = find_bus(sa.global, n->name);
        if (!b) continue;
        auto& chans = sa.bus_bufs[static_cast<std::size_t>(b->index)];
        width += static_cast<int>(chans.size());
        // Channels of several buses are joined in the order named: after a two-channel bus, the
        // next bus starts at input channel 2. The instance keeps these raw pointers, so the
        // buffers must not be reallocated during the run.
        for (auto& ch : chans) inputs.push_back(ch.data());
        if (b->name == "output_bus") reads_output = true;
      }
    const instr_decl* id = find_instr_decl(sa.comp, sd->instr);
    const int input_count = std::max(id ? id->inwidth : 0, width);
    instr_instance* inst = start_instance(sa, sd->instr, pf.data(), static_cast<int>(pf.size()), input_count, 0);
    if (!inst) continue;
    inst->kind = instance_kind::effect;
    // The buses are attached only after start_instance returns. Until then `inputs` is empty and
    // ops::input gives 0 for a valid channel.
    inst->inputs = std::move(inputs);
    inst->ctx->reads_output_bus = reads_output;
    inst->silent = !outputs_to_mix(sa, *inst);
  }
}

// One period goes through input, due events, passes, output, removal of ended instances and the
// clock, in that order. The result is that of wavWrite, or 0 when the run is found to be over and
// no period is rendered.
int run_period(sa_decoder& sa) {
  scheduler& s = *sa.sched;
  // Comes before the end test, which looks at sa.stream.next_au.
  receive_au(sa);
  // The end: nothing but effect and startup instances, no events, no input and no access unit left.
  bool busy = false;
  for (const instr_instance* inst : s.active)
    if (inst->kind == instance_kind::note) busy = true;
  bool inputs_left = false;
  for (const input_record& r : sa.io->inputs)
    if (!r.finished) inputs_left = true;
  if (!busy && s.events.empty() && !inputs_left && !sa.stream.next_au && !sa.live_input) {
    s.running = false;
    sa.finished = true;
    return 0;
  }

  // Cleared in place, since instances hold pointers to these channels, and before anything of this
  // period is written to them.
  for (auto& b : sa.bus_bufs)
    for (auto& ch : b) std::fill(ch.begin(), ch.end(), 0.0f);
  input_step(sa);

  // Stops at the first event that is not due, which relies on the list being in time order. The
  // successor is read only after dispatch, as handling an event may change what follows it.
  for (auto it = s.events.begin(); it != s.events.end() && is_due(s, it->time);) {
    dispatch(sa, it);
    auto next = std::next(it);
    s.events.erase(it);
    it = next;
  }

  // run_passes returns the position to go on from, so the loop must not advance the iterator
  // itself.
  for (auto it = s.active.begin(); it != s.active.end();) it = run_passes(sa, it);

  const int result = wavWrite(sa);

  // The iterator moves on before end_instance, which may take the instance out of this list.
  for (auto it = s.active.begin(); it != s.active.end();) {
    instr_instance* inst = *it;
    ++it;
    if (inst->ending) end_instance(sa, inst);
  }

  // advance_clock changes s.period, so the old value is saved for the progress marks: at krate
  // 100, going from 99 to 100 completes a second.
  const std::int64_t before = s.period;
  advance_clock(s);
  progress_after_period(sa, before);
  return result;
}
