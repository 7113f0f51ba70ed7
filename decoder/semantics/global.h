#pragma once
// The orchestra's global parameters and global statements, and what is computed from them: buses,
// route memberships, the execution order of instruments and the channel widths of instruments and buses.
#include <string>
#include <vector>

#include "frontend/compilation.h"
#include "semantics/symbols.h"

// One per distinct bus name of the send statements, in order of first use.
struct bus : tree_node {
  std::string name;
  int width = 0;               // channels
  int route_width = -1;        // channels routed into it; -1 until computed
  send_decl* send = nullptr;   // the first send that names it
  int index = 0;               // position in orc_global::buses
};

// One route statement as seen from one of its instruments (a list per instrument, newest first).
struct route_membership : tree_node {
  std::vector<instr_decl*> instrs;   // the route's known instruments, in the statement's order
  bus* to = nullptr;                 // none when the bus is unknown
  int first_channel = -1;            // this instrument's first channel within the bus
  bool broadcast = false;            // the route's one value goes to every channel of the bus
  route_decl* route = nullptr;
};

struct orc_global : tree_node {
  int srate = 0;               // 0: not given (settled at the start of the run)
  int krate = 0;
  int inchannels = 0;
  int outchannels = 0;
  int interp = 0;
  int max_args = 0;            // largest argument count of any opcode call
  int storage_size = 0;        // global value cells
  std::vector<var_decl*> vars;
  std::vector<route_decl*> routes;
  std::vector<send_decl*> sends;
  std::vector<sequence_decl*> sequences;
  symtable* sym = nullptr;     // the global table
  std::vector<bus*> buses;

  // Set by start-up before the checks: the input channels the input sound files give.
  int given_inchannels = 0;
  // Set when the command line gave an interpolation quality (-iq), for the interp-0 warning.
  bool iq_given = false;

  // Execution order, computed by the checks.
  std::vector<int> instr_order;            // per instrument (by its order index): its position in the run
  std::vector<instr_decl*> exec_order;     // the instruments in the order they run
  bus* input_bus = nullptr;                // the bus "input_bus", when a send names it
  bool output_bus_sent = false;            // some send names "output_bus"

  int krate_line = 0;                      // where the last krate was given, for the krate/srate check
  int rtn_counter = 0;                     // user-opcode calls expanded so far (names their return variables)
};

// The parser's hook for a global block: makes the global record on the first block (warns on later
// ones) and merges the block into it. `iq_given`: the command line gave -iq.
void global_block_read(compilation& c, global_list* decls, bool iq_given = false);
// A global record with defaults, for an orchestra without a global block.
orc_global* default_global(compilation& c);
void sort_global_decls(compilation& c, orc_global* g, const global_list* decls);
// The smallest control rate from `krate` up that divides `srate` (0 < krate <= srate): what raising
// krate by 1 until it divides would reach, found over the divisors instead of counting up to it.
int dividing_krate(int srate, int krate);
void print_global_info(const orc_global* g, util::message_sink& out);

// The global block's steps of check_orchestra, in its order (routing's follow in routing.h).
void channel_defaults(compilation& c, orc_global* g);
void make_buses(compilation& c, orc_global* g);
void check_global_statements(compilation& c, orc_global* g);

// The bus of that name, or none.
inline bus* find_bus(const orc_global* g, const std::string& name) {
  for (bus* b : g->buses)
    if (b->name == name) return b;
  return nullptr;
}
instr_decl* find_instr_decl(const compilation& c, const std::string& name);
