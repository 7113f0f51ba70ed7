// Instrument instances: creation with the initialisation pass, the control- and audio-rate passes with
// their pass start and end, variables and controls, and the end of an instance.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library/tables.h"
#include "util/errors.h"
#include "runtime/midi_events.h"
#include "runtime/native_eval.h"
#include "runtime/ops.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "semantics/semantics.h"
#include "util/format.h"

namespace {

// A negative width stands for the context's input channel count: -1 with two inputs gives 2.
int width_in(const context& c, int w) { return w < 0 ? c.input_count : w; }

// Looks by symbol first and falls back to the name when no control carries that symbol. Both
// searches run from the back, so the newest of several controls with one name wins. Returns null
// when there is none.
control* find_control(instr_instance* inst, const symbol* sym, const std::string& name) {
  if (sym)
    for (auto it = inst->controls.rbegin(); it != inst->controls.rend(); ++it)
      if (it->sym == sym) return &*it;
  for (auto it = inst->controls.rbegin(); it != inst->controls.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

// An audio-rate control gets no values: it can be found and marked changed, but writes to it store
// nothing.
void add_control(instr_instance* inst, const std::string& name, int width, int rate) {
  control k;
  k.name = name;
  k.sym = find_symbol(inst->instr->sym, name);
  k.width = width;
  if (rate != ASIG) k.values.assign(static_cast<std::size_t>(width > 0 ? width : 0), 0.0f);
  inst->controls.push_back(std::move(k));
}

// Gives the index into instr_plan::passes; a rate other than IVAR or KSIG counts as audio.
int pass_index(int rate) { return rate == IVAR ? 0 : rate == KSIG ? 1 : 2; }

// A changed control's values go into its variable's cells.
void take_control(context& c, control& k, const symbol* s) {
  // An unchanged control is left alone, so that what the instrument's code last wrote to the
  // variable survives.
  if (!k.changed) return;
  const int w = width_in(c, s->width);
  // Bounded by the control's values as well as the width, because an audio-rate control has none.
  for (int i = 0; i < w && i < static_cast<int>(k.values.size()); i++)
    c.values[static_cast<std::size_t>(s->slot + i)].value = k.values[static_cast<std::size_t>(i)];
  k.changed = false;
}

// Brings outside values into the instance's cells before a pass: changed controls first, then
// globals. Tied imports are copied at every pass start of their rate, with no changed flag to
// consult.
void pass_start(sa_decoder& sa, instr_instance* inst, int rate) {
  context& c = *inst->ctx;
  const instr_plan::pass_io& io = inst->plan->passes[pass_index(rate)];
  for (const instr_plan::control_ref& r : io.from_controls)
    take_control(c, inst->controls[static_cast<std::size_t>(r.control)], r.sym);
  const value_cell* global = sa.global_context->values.data();
  for (const symbol* s : io.tied_imports) {
    const int w = width_in(c, s->width);
    // Whole cells are copied, so a table variable takes the global's table pointer along with the
    // value.
    for (int i = 0; i < w; i++) c.values[static_cast<std::size_t>(s->slot + i)] = global[s->global->slot + i];
  }
  // The pointer is looked up afresh at each pass start, and is null when no global has the name.
  for (const auto& [local, g] : io.untied_tables)
    c.values[static_cast<std::size_t>(local->slot)].table = g ? global[g->slot].table : nullptr;
}

// Carries results out after a pass. An exported variable goes to its global when tied, otherwise
// to the instance's own control, where the next pass start that lists the control picks it up.
void pass_end(sa_decoder& sa, instr_instance* inst, int rate) {
  context& c = *inst->ctx;
  if (inst->plan->midictrl) {
    // The instance's MIDIctrl values go back to its channel, and from there to every note on it.
    const symbol* m = inst->plan->midictrl;
    // Values are rounded to the nearest whole number, so 63.6 is sent as 64. A width below 128
    // ends the loop early.
    for (int k = 0; k < 128 && k < m->width; k++)
      midi_controller(sa, c.midi_channel, k,
                      static_cast<int>(std::lround(c.values[static_cast<std::size_t>(m->slot + k)].value)));
  }
  for (const instr_plan::pass_io::export_ref& x : inst->plan->passes[pass_index(rate)].exports) {
    const symbol* s = x.sym;
    const int w = width_in(c, s->width);
    if (s->global) {
      for (int i = 0; i < w; i++)
        sa.global_context->values[static_cast<std::size_t>(s->global->slot + i)].value =
            c.values[static_cast<std::size_t>(s->slot + i)].value;
    } else if (x.control >= 0) {
      control& k = inst->controls[static_cast<std::size_t>(x.control)];
      for (int i = 0; i < w; i++)
        if (i < static_cast<int>(k.values.size())) k.values[static_cast<std::size_t>(i)] = c.values[static_cast<std::size_t>(s->slot + i)].value;
      // Written here directly, without set_control, so the flag must be raised by hand or
      // take_control would skip the new values.
      if (w > 0) k.changed = true;
    } else {
      // With no index found before the run, set_control searches by name and prints its warning
      // when that fails too.
      for (int i = 0; i < w; i++) set_control(inst, s->name, i, c.values[static_cast<std::size_t>(s->slot + i)].value);
    }
  }
}

// The instance's sends of the period go into the buses, and its parts are cleared for the next.
void add_bus_parts(sa_decoder& sa, instr_instance& inst) {
  const auto P = static_cast<std::size_t>(sa.env.samples_per_kcycle);
  for (const instr_plan::bus_written& b : inst.plan->buses_written) {
    bus_channels& part = inst.bus_parts[static_cast<std::size_t>(b.bus)];
    bus_channels& bus = sa.bus_bufs[static_cast<std::size_t>(b.bus)];
    const std::size_t n = std::min(part.size(), bus.size());
    for (std::size_t ch = 0; ch < n; ch++) {
      // The __restrict promise holds because an instance's part and the shared bus are separate
      // buffers. Clearing each sample as it is added saves a second loop and leaves the part at
      // zero for the next period.
      float* __restrict src = part[ch].data();
      float* __restrict dst = bus[ch].data();
      for (std::size_t i = 0; i < P; i++) {
        dst[i] += src[i];
        src[i] = 0;
      }
    }
  }
}

// A context as new for an instance, in the storage it had before.
void reset_context(sa_decoder& sa, context& c, symtable* t, int storage, int ncells, int input_count) {
  // The cells are all reset, while resize keeps the opcode states already there: end_instance has
  // renewed those or emptied their slots.
  c.values.assign(static_cast<std::size_t>(storage > 0 ? storage : 0), value_cell{});
  c.states.resize(static_cast<std::size_t>(ncells > 0 ? ncells : 0));
  c.symbols = t;
  c.instance = nullptr;
  c.sample = 0;
  c.input_count = input_count;
  c.midi_channel = 0;
  c.channel = -1;
  c.bank = 0;
  c.reads_output_bus = false;
  c.sa = &sa;
  c.work = sa.worker.get();
  c.local_tables.clear();
}

// An instance from the pool: a spare one, or a new one when all are running. Everything of a former
// note but the storage is gone by then (see end_instance) or set again by start_instance.
instr_instance* take_instance(instance_pool& pool) {
  // The pool owns instances through pointers, so their addresses hold while `all` grows, and the
  // scheduler and the spare list can keep raw pointers to them.
  if (pool.spare.empty()) {
    pool.all.push_back(std::make_unique<instr_instance>());
    pool.all.back()->ctx = std::make_unique<context>();
    return pool.all.back().get();
  }
  instr_instance* inst = pool.spare.back();
  pool.spare.pop_back();
  return inst;
}

}  // namespace

// Stores a value for a later pass start to take; the variable's cell is not touched here. An index
// out of range stores nothing but still marks the control changed, and an unknown name only prints
// a warning.
void set_control(instr_instance* inst, const std::string& name, int index, float value) {
  control* k = find_control(inst, nullptr, name);
  if (!k) {
    util::print(inst->ctx->sa->out(), "\nWarning: no such control '%s', or unused in instrument.\n", name.c_str());
    return;
  }
  if (index >= 0 && index < static_cast<int>(k->values.size())) k->values[static_cast<std::size_t>(index)] = value;
  k->changed = true;
}

// Resolves a variable element to its cell, checking the index against the width for this context's
// inputs. The code relies on runtime_error not returning, since it goes on to use the symbol. The
// reference is good only until c.values is reallocated.
value_cell& find_slot(context& c, const run_expr* e, int index) {
  const symbol* s = e->term ? e->term->sym : nullptr;
  if (!s) runtime_error(util::strformat("Wavetable '%s' undeclared.\n", e->term ? e->term->name.c_str() : ""));
  const int w = width_in(c, s->width);
  if (index < 0 || index >= w)
    runtime_error(util::strformat("Array '%s' out of bounds (max %d, index %d)", s->name.c_str(), w - 1, index));
  return c.values[static_cast<std::size_t>(s->slot + index)];
}

// Input channels have no cell here: they are read through ops::input at the context's current
// sample.
float read_var(context& c, const run_expr* e, int index) {
  if (e->access == var_access::input) return ops::input(c, index, c.sample);
  return find_slot(c, e, index).value;
}

// Evaluates a parsed expression by finding its run-time record, building one when the store has
// none. A context without an instance uses the decoder's own records instead of a plan's.
float eval_expr(context& c, float* out, const expr* e, int pass) {
  run_store& store = c.instance ? c.instance->plan->records : c.sa->records;
  const auto it = store.roots.find(e);
  const run_expr* r = it != store.roots.end() ? it->second : build_root(*c.sa, store, c.symbols, e);
  return eval_expr(c, out, r, pass);
}

// A symbol of kind SYM_NAME is refused just like a missing one, before its width or slot is used.
void set_var_by_name(context& c, const std::string& name, int index, float value) {
  symbol* s = find_symbol(c.symbols, name);
  if (!s || s->kind == SYM_NAME) {
    const std::string iname = c.instance ? c.instance->instr->name : std::string("<global>");
    runtime_error(util::strformat("No such variable '%s' in instrument '%s'.", name.c_str(), iname.c_str()));
  }
  const int w = width_in(c, s->width);
  if (index < 0 || index >= w)
    runtime_error(util::strformat("Array '%s' out of bounds (max %d, index %d)", s->name.c_str(), w - 1, index));
  c.values[static_cast<std::size_t>(s->slot + index)].value = value;
}

// Builds a declared table from its generator's arguments: a string constant passes its text, a
// table variable its table, and anything else is evaluated at initialisation rate to a number. The
// texts and tables are passed by pointer, not copied.
void make_decl_table(context& c, symbol* s, const table_decl* decl) {
  sa_decoder& sa = *c.sa;
  std::vector<arg_record> args;
  float tmp[1024];
  for (expr* a : *decl->args) {
    arg_record r;
    if (a->kind == STRCONST) {
      r.text = a->term->text.c_str();
    } else if (a->kind == IDENT && a->term && a->term->sym &&
               ops::passes_table(a->term->sym, c.values[static_cast<std::size_t>(a->term->sym->slot)])) {
      r.table = c.values[static_cast<std::size_t>(a->term->sym->slot)].table;
    } else {
      r.value = eval_expr(c, tmp, static_cast<const expr*>(a), IVAR);
    }
    args.push_back(r);
  }
  std::unique_ptr<wavetable> t = make_table(sa.env, decl->gen, args.data(), static_cast<int>(args.size()));
  t->name = s->name;
  // The cell holds a plain pointer while local_tables owns the table, so the pointer is taken
  // before the move. It dangles once end_instance clears local_tables, until reset_context wipes
  // the cells for the next note.
  c.values[static_cast<std::size_t>(s->slot)].table = t.get();
  c.local_tables.push_back(std::move(t));
}

// Takes an instance from the pool, sets it up and runs its initialisation pass. pf[0] is the
// duration and the parameters follow it, so an npf of 3 fills at most two of them and the rest
// stay zero. Returns null for an unknown instrument.
instr_instance* start_instance(sa_decoder& sa, const std::string& name, const float* pf, int npf, int input_count,
                               int channel) {
  symbol* isym = find_instrument(sa.global->sym, name);
  if (!isym || !isym->instr) {
    util::print(sa.out(), "Unknown instrument '%s', continuing...\n", name.c_str());
    return nullptr;
  }
  instr_decl* id = isym->instr;
  instr_plan* plan = sa.plans[static_cast<std::size_t>(id->order)].get();

  instr_instance* inst = take_instance(sa.pools[static_cast<std::size_t>(id->order)]);
  // Must be worked out before instr and input_channels are overwritten below. The same instrument
  // with the same input count has controls of the same names and widths, so they can be reused.
  const bool same_controls = inst->instr == id && inst->input_channels == input_count &&
                             inst->controls.size() == standard_name_count + plan->imports_untied.size();
  inst->instr = id;
  inst->plan = plan;
  reset_context(sa, *inst->ctx, id->sym, plan->storage, plan->ncells, input_count);
  context& c = *inst->ctx;
  // P-fields to parameters, as far as the event's values go.
  for (std::size_t i = 0; i < plan->params.size() && static_cast<int>(i) + 1 < npf; i++)
    c.values[static_cast<std::size_t>(plan->params[i]->slot)].value = pf[i + 1];
  // Splits a combined number: 130 gives channel 2 in bank 1. A channel of -1 stays -1, with bank
  // 0.
  c.channel = channel % 128;
  c.bank = channel / 128;
  c.midi_channel = 0;

  // register_inst: output buffers, the place in the active list, the release.
  const auto P = static_cast<std::size_t>(sa.env.samples_per_kcycle);
  inst->outbufs.resize(static_cast<std::size_t>(sa.outchannels));
  for (auto& b : inst->outbufs) b.assign(P, 0.0f);
  inst->bus_parts.resize(sa.global->buses.size());
  // Only the buses the plan may write get channels, cleared to a full period; add_bus_parts walks
  // the same list.
  for (const instr_plan::bus_written& b : plan->buses_written) {
    bus_channels& part = inst->bus_parts[static_cast<std::size_t>(b.bus)];
    part.resize(static_cast<std::size_t>(b.width));
    for (auto& ch : part) ch.assign(P, 0.0f);
  }
  insert_active(*sa.sched, inst);
  const float dur = npf > 0 ? pf[0] : -1.0f;
  // With dur 1 and krate 100, a note started at time 0 is released at 1 - 0.01 - 0.0001 = 0.9899,
  // just ahead of its last control period. A negative duration, or an event without p-fields, sets
  // no release.
  if (dur >= 0) add_release(*sa.sched, sa.sched->now + float_seconds(dur) - 1.0 / sa.env.krate - 0.0001, inst);

  inst->kind = instance_kind::note;
  inst->input_channels = input_count;
  inst->held = false;
  c.instance = inst;
  // Decided once per note. run_pass does not clear the output buffers of a silent instance, which
  // stay as zeroed above.
  inst->silent = !outputs_to_mix(sa, *inst);

  // Names, symbols and widths still fit, so clearing the values avoids rebuilding the list and its
  // strings.
  if (same_controls) {
    for (control& k : inst->controls) {
      std::fill(k.values.begin(), k.values.end(), 0.0f);
      k.changed = false;
    }
  } else {
    inst->controls.clear();
    // The standard names must come first and in this order, because the plan and
    // standard_itime_control address controls by index.
    for (int i = 0; i < standard_name_count; i++) {
      const standard_name& sn = standard_names[i];
      add_control(inst, sn.name, sn.width < 0 ? input_count : sn.width, sn.rate);
    }
    for (symbol* s : plan->imports_untied) add_control(inst, s->name, width_in(c, s->width), s->type);
  }
  // Going through set_control raises the changed flag, without which pass_start would not copy
  // these values into the variables.
  set_control(inst, "s_rate", 0, static_cast<float>(sa.env.srate));
  set_control(inst, "k_rate", 0, static_cast<float>(sa.env.krate));
  set_control(inst, "inchan", 0, static_cast<float>(input_count));
  set_control(inst, "outchan", 0, static_cast<float>(sa.outchannels));
  set_control(inst, "released", 0, 0.0f);
  set_control(inst, "cpuload", 0, 0.0f);
  for (symbol* s : plan->imports_untied) set_control(inst, s->name, 0, 0.0f);
  set_control(inst, "time", 0, static_cast<float>(sa.sched->now));
  set_control(inst, "dur", 0, dur);

  // The initialisation pass.
  inst->itime = 0;
  set_control(inst, "itime", 0, 0.0f);
  // Inputs come first because table arguments may read variables, and the tables are made before
  // the instrument's code, which may use them. pass_end then exports what the code computed.
  pass_start(sa, inst, IVAR);
  for (symbol* s : plan->locals_tables) make_decl_table(c, s, s->table);
  const native_control* nc = sa.evaluator == evaluator_kind::native ? native_control_of(sa, *plan, IVAR) : nullptr;
  // The tree walk runs the pass when there is no native code or when the native run returns false.
  if (!nc || !run_native_control(c, *nc, IVAR)) eval_block(c, *plan->code, IVAR);
  pass_end(sa, inst, IVAR);
  return inst;
}

// Lets a caller take the inputs ahead of the pass. It must then call run_pass with inputs_taken
// set, or they would be taken a second time.
void take_pass_inputs(sa_decoder& sa, instr_instance* inst, int rate) { pass_start(sa, inst, rate); }

// Runs one control-rate or audio-rate pass. A rate other than KSIG takes the audio branch, so
// initialisation does not belong here.
void run_pass(sa_decoder& sa, instr_instance* inst, int rate, bool inputs_taken) {
  context& c = *inst->ctx;
  if (!inputs_taken) pass_start(sa, inst, rate);
  if (rate == KSIG) {
    c.sample = 0;
    inst->periods++;
    inst->itime = static_cast<float>(static_cast<double>(inst->periods) / sa.env.krate);
    // This comes after the pass start, so the variable gets the new time at a later one. At krate
    // 100 the first pass sets the control to 0.01.
    control& it = inst->controls[standard_itime_control];
    it.values[0] = inst->itime;
    it.changed = true;
    const native_control* nc = sa.evaluator == evaluator_kind::native ? native_control_of(sa, *inst->plan, KSIG) : nullptr;
    if (!nc || !run_native_control(c, *nc, KSIG)) eval_block(c, *inst->plan->code, KSIG);
  } else {
    // Cleared at the start of each audio pass, so that nothing of the previous period is left in
    // the output.
    if (!inst->silent)
      for (auto& b : inst->outbufs) std::fill(b.begin(), b.end(), 0.0f);
    if (inst->plan->block_pass) {
      const native_pass* np = sa.evaluator == evaluator_kind::native ? native_pass_of(sa, *inst->plan) : nullptr;
      if (np) run_native_pass(c, *inst->plan->block_pass, *np);
      else run_block_pass(c, *inst->plan->block_pass);
    } else {
      // Without a block plan the statements run once per sample, and c.sample tells input reads
      // which sample of the period is meant.
      const int period = sa.env.samples_per_kcycle;
      for (int i = 0; i < period; i++) {
        c.sample = i;
        eval_block(c, *inst->plan->code, ASIG);
      }
    }
    c.sample = 0;
    // Done once per audio pass, after all its samples, since it both adds and clears the whole
    // period.
    add_bus_parts(sa, *inst);
  }
  pass_end(sa, inst, rate);
}

// Postpones the release by x seconds: one due at 2.0 with x 0.5 moves to 2.5, and the extension
// adds up over repeated calls. With no release pending, a new one is set x seconds from now.
void extend_instance(sa_decoder& sa, instr_instance* inst, float x) {
  scheduler& s = *sa.sched;
  auto old = find_event(s, inst, EV_RELEASE);
  score_event e;
  const double dx = float_seconds(x);
  if (old != s.events.end()) {
    // The old event's time and extension are read before remove_event, after which the iterator
    // may no longer be used.
    e = new_event(EV_RELEASE, old->time + dx);
    e.extension = old->extension + dx;
    remove_event(s, old);
  } else {
    e = new_event(EV_RELEASE, s.now + dx);
    e.extension = dx;
  }
  e.instance = inst;
  // An extension of one control period or less does not call off an ending already under way.
  if (x > 1.0f / sa.env.krate) inst->ending = false;
  if (inst->plan->dur) {
    control* k = find_control(inst, inst->plan->dur, "dur");
    if (k && !k->values.empty()) {
      // The control and the variable's cell are both updated, so the code sees the longer duration
      // without waiting for a changed flag.
      k->values[0] += x;
      inst->ctx->values[static_cast<std::size_t>(inst->plan->dur->slot)].value = k->values[0];
    }
  }
  add_event(s, std::move(e));
}

// Takes the instance out of the scheduler, then returns it to its instrument's pool. Its pending
// events must go, or they would reach the next note that reuses the same object. The instr field
// stays set, which lets start_instance recognise reusable controls.
void end_instance(sa_decoder& sa, instr_instance* inst) {
  scheduler& s = *sa.sched;
  remove_active(s, inst);
  unlabel_instance(s, inst);
  s.events.erase_owned_by(inst);
  // What the instance held of the run goes now, its storage stays for the next note.
  inst->label.clear();
  inst->inputs.clear();
  inst->ctx->local_tables.clear();
  // A state whose renew() succeeds is kept for the next note; the others are freed and their slots
  // left empty.
  for (state_slot& st : inst->ctx->states)
    if (st && !st->renew()) st.reset();
  inst->itime = 0;
  inst->periods = 0;
  inst->ending = false;
  inst->note_channel = 0;
  inst->note = 0;
  // Comes last, since from here take_instance may hand the instance out again.
  sa.pools[static_cast<std::size_t>(inst->instr->order)].spare.push_back(inst);
}
