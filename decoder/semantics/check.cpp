// check_orchestra: the declaration pass over the whole tree, driving the global, reference and width
// steps in their fixed order, and ending with storage.
#include "semantics/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/refs.h"
#include "semantics/routing.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"

void check_orchestra(compilation& c) {
  tree_arena& a = c.orc.arena;
  orc_global* g = default_global(c);
  reset_check_budget(c);

  channel_defaults(c, g);
  // The core opcodes enter the new global table before any name from the orchestra, so later
  // declarations meet symbols that are already taken.
  g->sym = new_symtable(a, false);
  declare_core_opcodes(a, g->sym);
  declare_vars(c, g->sym, g->vars, true);
  make_buses(c, g);

  for (std::size_t i = 0; i < c.orc.instrs.size(); i++) {
    instr_decl* inst = c.orc.instrs[i];
    inst->order = static_cast<int>(i);
    symbol* s = add_symbol(a, g->sym, inst->name, INSTR);
    if (s->type == INSTR && !s->instr) s->instr = inst;   // a second instrument of that name finds the first
  }

  check_tables(c, g->sym, g->vars);
  check_global_statements(c, g);
  order_instruments(c, g);

  for (instr_decl* inst : c.orc.instrs) {
    inst->sym = new_symtable(a, true);
    declare_names(c, inst->sym, inst->params, IVAR, false, false, SYM_PARAM, false);
    declare_vars(c, inst->sym, inst->vars, false);
  }
  // Every opcode name is entered here, before the first instrument or opcode body is checked, so a
  // body may call an opcode that is declared further down.
  for (opcode_decl* op : c.orc.opcodes) {
    op->sym = new_symtable(a, true);
    symbol* s = add_symbol(a, g->sym, op->name, op->optype);
    // Only a free symbol of the same kind takes this declaration: a name already held by a core
    // opcode, an instrument or an earlier opcode keeps its first owner.
    if (!s->opcode && !s->instr && s->type == op->optype) s->opcode = op;
    declare_opcode_params(c, op->sym, op->params);
    declare_vars(c, op->sym, op->vars, false);
  }

  for (instr_decl* inst : c.orc.instrs) {
    check_tables(c, inst->sym, decl_vector(inst->vars));
    check_block(c, inst->sym, inst->code);
  }

  determine_output_width(c, g);
  compute_bus_widths(c, g);
  count_send_inputs(c, g);
  compute_route_offsets(c, g);

  for (opcode_decl* op : c.orc.opcodes) {
    check_tables(c, op->sym, decl_vector(op->vars));
    check_block(c, op->sym, op->code);
  }

  // Storage comes last, once all tables and bodies have been checked: the globals first, with no
  // instrument, then each instrument's own table.
  assign_storage(c, nullptr, g->sym);
  for (instr_decl* inst : c.orc.instrs) assign_storage(c, inst, inst->sym);
}
