/*
 * Gathers the orchestra's global block into one orc_global record, then checks and completes it.
 * global_block_read makes or reuses the record, and sort_global_decls files the parsed
 * declarations in it and settles the control rate. Later steps work on the same record:
 * channel_defaults fills in channel counts, make_buses turns send statements into buses, and
 * check_global_statements resolves the names in sequences, sends and routes. Their order matters,
 * since make_buses copies channel counts into bus widths and the route checks look buses up by
 * name.
 */
#include "semantics/global.h"

#include <cmath>
#include <cstdio>

#include "semantics/refs.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// The sampling rate is a multiple of the control rate, within the tolerance the rates are compared with.
bool divides(int srate, int krate) {
  const double s = srate, k = krate;
  // With 44100 and 4300 the floor gives 10, and 10 * 4300 = 43000 misses 44100 by 1100, so the
  // answer is no. krate must not be 0; the caller tests that first. A srate of 0, meaning not
  // given, passes for a positive krate.
  return std::fabs(std::floor(s / k) * k - s) <= 0.0001;
}

void set_param(compilation& c, int& field, int value, int line, const char* already) {
  // Zero doubles as "not given", so a repeat is reported when the value already held is non-zero.
  // The new value is stored either way, so the last one wins.
  if (field != 0) report_at_line(c.lex, already, line);
  field = value;
}

}  // namespace

orc_global* default_global(compilation& c) {
  if (!c.orc.global) c.orc.global = c.orc.arena.make<orc_global>();
  return c.orc.global;
}

void global_block_read(compilation& c, global_list* decls, bool iq_given) {
  if (c.orc.global)
    report_warning(c.lex, "Using multiple global blocks.", c.lex.line_number);
  else
    c.orc.global = c.orc.arena.make<orc_global>();
  c.orc.global->iq_given = iq_given;
  sort_global_decls(c, c.orc.global, decls);
}

void sort_global_decls(compilation& c, orc_global* g, const global_list* decls) {
  if (decls) {
    for (global_decl* d : *decls) {
      if (!d) continue;
      switch (d->kind) {
        case SRATE: set_param(c, g->srate, d->value, d->line, "srate value already defined (5.8.5.2.1)."); break;
        case KRATE:
          set_param(c, g->krate, d->value, d->line, "krate value already defined (5.8.5.2.2).");
          // Kept because the comparison with srate waits until the whole list is read: srate may
          // follow krate, and the message should still point at the krate line.
          g->krate_line = d->line;
          break;
        case INCHANNELS:
          set_param(c, g->inchannels, d->value, d->line, "inchannels value already defined (5.8.5.2.3).");
          break;
        case OUTCHANNELS:
          set_param(c, g->outchannels, d->value, d->line, "outchannels value already defined (5.8.5.2.4).");
          break;
        case INTERP:
          set_param(c, g->interp, d->value, d->line, "interp value already defined (5.8.5.2.5).");
          if (d->value < 0 || d->value > 1) report_at_line(c.lex, "interp value must be 0 or 1 (5.8.5.2.5).", d->line);
          break;
        case ROUTE: if (d->route) g->routes.push_back(d->route); break;
        case SEND: if (d->send) g->sends.push_back(d->send); break;
        case SEQUENCE: if (d->seq) g->sequences.push_back(d->seq); break;
        case VARDECL: if (d->vardecl) g->vars.push_back(d->vardecl); break;
        default: internal_error("Unknown global type in sort_global_decls()!\n");
      }
    }
  }
  // Printed before the control rate is settled, so the listing can show a krate that is raised
  // just below.
  if (c.verbose) print_global_info(g, *c.lex.sink);
  if (g->krate != 0 && g->srate != 0 && g->krate > g->srate) {
    // No multiple of the sampling rate lies above it: searching for one would never end.
    report_at_line(c.lex, util::strformat("krate %d is larger than srate %d.", g->krate, g->srate), g->krate_line);
  } else if (g->krate != 0 && !divides(g->srate, g->krate)) {
    g->krate = dividing_krate(g->srate, g->krate);
    report_warning(c.lex, util::strformat("Set krate to %d in order to divide srate (5.8.5.2.2).", g->krate), 0);
  }
  if (g->iq_given && g->interp == 0) report_warning(c.lex, "-iq flag ignored for interp 0.", 0);
}

int dividing_krate(int srate, int krate) {
  // Divisors pair up around the square root, so a prime rate near 2^31 costs 46341 steps, not 2^31.
  long best = srate;
  // For srate 44100 and krate 4300, d runs from 1 to 210, and d = 10 brings in its partner 4410,
  // the smallest divisor not below 4300, which is returned. best starts at srate, which divides
  // itself, so there is a result even when nothing smaller fits.
  for (long d = 1; d * d <= srate; d++) {
    if (srate % d != 0) continue;
    if (d >= krate && d < best) best = d;
    if (srate / d >= krate && srate / d < best) best = srate / d;
  }
  return static_cast<int>(best);
}

void print_global_info(const orc_global* g, util::message_sink& out) {
  util::print(out, "\nGlobal orchestra information: \n");
  util::print(out, "        srate: %d\n", g->srate);
  util::print(out, "        krate: %d\n", g->krate);
  util::print(out, "   inchannels: %d\n", g->inchannels);
  util::print(out, "  outchannels: %d\n", g->outchannels);
  util::print(out, "       interp: %d\n", g->interp);
  util::print(out, "         vars: ");
  for (const var_decl* v : g->vars) {
    if (!v->names) continue;
    for (const name_item* n : *v->names)
      util::print(out, "%s %s", n->name.c_str(), v->imports || v->exports ? "+" : "");
  }
  util::print(out, "\n       routes: ");
  for (const route_decl* r : g->routes) {
    if (!r->instrs) continue;
    for (const name_item* n : *r->instrs) util::print(out, "%s -> |%s| ", n->name.c_str(), r->bus.c_str());
  }
  util::print(out, "\n        sends: ");
  for (const send_decl* s : g->sends) util::print(out, "%s ", s->instr.c_str());
  util::print(out, "\n       busses: ");
  for (const send_decl* s : g->sends) {
    if (!s->busses) continue;
    for (const name_item* n : *s->busses) util::print(out, "%s ", n->name.c_str());
  }
  util::print(out, "\n         seqs: ");
  bool first_seq = true;
  for (const sequence_decl* q : g->sequences) {
    if (!first_seq) util::print(out, "; ");
    first_seq = false;
    bool first = true;
    if (q->instrs) {
      for (const name_item* n : *q->instrs) {
        util::print(out, "%s%s", first ? "" : " < ", n->name.c_str());
        first = false;
      }
    }
  }
  util::print(out, "\n");
}

void channel_defaults(compilation& c, orc_global* g) {
  const int given = g->given_inchannels;
  // An orchestra that names no input count takes what is given, so neither warning below applies
  // to it.
  if (g->inchannels == 0) g->inchannels = given;
  if (g->inchannels > given) {
    report_warning(c.lex,
                   util::strformat("Orchestra wants %d input channel(s); only %d given.  Rest will be zero (5.8.5.2.3).",
                                   g->inchannels, given),
                   0);
  } else if (g->inchannels < given) {
    report_warning(c.lex,
                   util::strformat("%d channels of input given; orchestra only wants %d.\n"
                                   "         Ignoring extra channel(s) (5.8.5.2.3).",
                                   given, g->inchannels),
                   0);
  }
  if (g->outchannels == 0) {
    // Has to be settled before make_buses, which copies it as the width of output_bus.
    g->outchannels = 1;
    report_warning(c.lex, "No outchannels given; defaulting to 1 (5.8.5.2.4).\n", 0);
  }
}

instr_decl* find_instr_decl(const compilation& c, const std::string& name) {
  const symtable* gt = c.orc.global ? c.orc.global->sym : nullptr;
  const symbol* s = find_instrument(gt, name);
  return s ? s->instr : nullptr;
}

void make_buses(compilation& c, orc_global* g) {
  if (g->sends.empty()) return;
  for (send_decl* s : g->sends) {
    if (!s->busses) continue;
    for (const name_item* n : *s->busses) {
      // A bus named by several sends gets one record, tied to the first of them. If the names come
      // as a, b, a, then a has index 0, b has index 1 and the third mention is skipped.
      if (find_bus(g, n->name)) continue;
      bus* b = c.orc.arena.make<bus>();
      b->name = n->name;
      b->send = s;
      b->index = static_cast<int>(g->buses.size());
      // These two names have a width known in advance. Other buses start at 0 and get theirs from
      // an outbus statement in check_sym_ref_statement.
      if (b->name == "input_bus") {
        b->width = g->given_inchannels;
        g->input_bus = b;
      } else if (b->name == "output_bus") {
        b->width = g->outchannels;
      }
      g->buses.push_back(b);
    }
  }
  g->output_bus_sent = find_bus(g, "output_bus") != nullptr;
}

void check_global_statements(compilation& c, orc_global* g) {
  auto check_names = [&](const name_list* names) {
    if (!names) return;
    for (const name_item* n : *names)
      if (!find_instr_decl(c, n->name))
        report_at_line(c.lex, util::strformat("'%s': unknown instrument for route/sequence.", n->name.c_str()),
                       n->line);
  };
  for (const sequence_decl* q : g->sequences) check_names(q->instrs);
  for (send_decl* s : g->sends) {
    check_exprlist(c, g->sym, s->args);
    if (!find_instr_decl(c, s->instr))
      report_at_cursor(c.lex, util::strformat("'%s': unknown instrument.", s->instr.c_str()));
  }
  for (route_decl* r : g->routes) {
    bus* b = find_bus(g, r->bus);
    // An unknown bus is reported, but the memberships below are still built with an empty `to`, so
    // code that walks them has to allow for that.
    if (!b) report_at_cursor(c.lex, util::strformat("'%s': unknown bus.", r->bus.c_str()));
    check_names(r->instrs);
    std::vector<instr_decl*> members;
    if (r->instrs)
      for (const name_item* n : *r->instrs)
        if (instr_decl* i = find_instr_decl(c, n->name)) members.push_back(i);
    for (instr_decl* i : members) {
      route_membership* m = c.orc.arena.make<route_membership>();
      // Each record holds its own copy of the member list, from which unknown names were left out
      // above.
      m->instrs = members;
      m->to = b;
      m->route = r;
      // Inserting at the front gives the newest-first order stated in the header.
      i->routes.insert(i->routes.begin(), m);
    }
  }
}
