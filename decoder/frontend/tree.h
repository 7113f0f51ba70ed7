#pragma once
// The syntax tree of an orchestra. The parser builds it; the checking passes annotate it; the expansion
// copies and rewrites it. The run-time keeps its own records beside it. Token numbers (lexer/tokens.h)
// serve as node kinds, declaration types and rates throughout.
//
// Every record is owned by the orchestra's arena and lives as long as the orchestra; pointers between
// records only observe. Lists keep the order in which their items were appended.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lexer/tokens.h"

struct symbol;             // the checks' symbol records
struct symtable;
struct orc_global;         // global parameters, buses and routing
struct route_membership;
struct core_opcode_entry;  // a row of the core opcode table

struct tree_node {
  virtual ~tree_node() = default;
};

template <class T>
struct node_list : tree_node {
  std::vector<T*> items;
  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  void add(T* item) { items.push_back(item); }
};

struct expr;
struct statement;
using exprlist = node_list<expr>;
using block = node_list<statement>;

// kind IDENT: name; NUMBER: value; STRCONST: text (without the quotes).
struct terminal : tree_node {
  int kind = 0;
  std::string name;
  float value = 0;
  std::string text;
  symbol* sym = nullptr;  // what the name resolves to
};
using terminal_list = node_list<terminal>;

// Expression kinds and the fields they use:
//   IDENT      term (the name)             NUMBER  term (the value)      STRCONST  term (the text)
//   ARRAYREF   term, op1 = index           OPCALL  term (opcode name), args
//   OPARRAY    term (oparray name), op1 = index, args                    SASBF     args
//   Q          op1 ? op2 : op3             LEQ GEQ NEQ EQEQ GT LT AND OR PLUS MINUS STAR SLASH: op1, op2
//   NOT UMINUS LP (parentheses)            op1
struct expr : tree_node {
  expr* op1 = nullptr;
  expr* op2 = nullptr;
  expr* op3 = nullptr;
  int rate = 0;
  exprlist* args = nullptr;
  terminal* term = nullptr;
  int kind = 0;
  int line = 0;
  int argc = 0;                             // argument count, set by the width checks
  const core_opcode_entry* co = nullptr;    // the core opcode called
  symbol* opsym = nullptr;                  // global symbol of the called opcode or oparray
  symbol* oparray_sym = nullptr;            // the oparray of an OPARRAY call
  int state_cell = 0;                       // the call site's state slot
  std::string rtn_name;                     // return variable of an expanded user-opcode call
  int width = 0;                            // number of elements; -1: the instance's input channels
};

// Statement kinds: EQ (lhs = ex, or the expression statement ex when lhs is empty), IF (ex, code),
// ELSE (ex, code, else_code), WHILE (ex, code), INSTR (iname, params), OUTPUT and SPATIALIZE (params),
// OUTBUS (bus, params), EXTEND (ex), TURNOFF, RETURN (params).
struct statement : tree_node {
  int kind = 0;
  int rate = 0;
  block* code = nullptr;
  block* else_code = nullptr;
  expr* lhs = nullptr;
  expr* ex = nullptr;
  exprlist* params = nullptr;
  statement* jump = nullptr;   // where execution continues after this statement, when set
  std::string iname;
  std::string bus;
  int line = 0;
};

// width: a count; -1 as many as the input channels; -2 as many as the output channels.
struct name_item : tree_node {
  std::string name;
  int width = 1;
  int line = 0;
};
using name_list = node_list<name_item>;

struct table_decl : tree_node {
  std::string name;
  std::string gen;
  exprlist* args = nullptr;   // may hold STRCONST expressions
  int line = 0;
};

// type IVAR, KSIG, ASIG, TABLE, OPARRAY, XSIG or TABLEMAP. A table declaration has `table`; a tablemap
// has `tablemap_name` and the tables in `names`.
struct var_decl : tree_node {
  int type = 0;
  name_list* names = nullptr;
  table_decl* table = nullptr;
  std::string tablemap_name;
  int line = 0;
  bool imports = false;
  bool exports = false;
};
using var_decl_list = node_list<var_decl>;

struct param_decl : tree_node {
  int type = 0;
  name_item* name = nullptr;
  int line = 0;
};
using param_list = node_list<param_decl>;

struct instr_decl : tree_node {
  std::string name;
  name_list* params = nullptr;
  var_decl_list* vars = nullptr;
  block* code = nullptr;
  symtable* sym = nullptr;
  std::vector<route_membership*> routes;
  terminal_list* presets = nullptr;   // NUMBER terminals, or none
  int outwidth = 0;
  int ncells = 0;                     // opcode state cells
  int send_inchan = 0;                // input channels received through sends
  int inwidth = 0;
  int order = 0;                      // position in declaration order
  int line = 0;
};

struct opcode_decl : tree_node {
  int optype = 0;                     // AOPCODE, KOPCODE, IOPCODE, OPCODE (or SPECIALOP for core rows)
  int rate = 0;
  std::string name;
  param_list* params = nullptr;
  var_decl_list* vars = nullptr;
  block* code = nullptr;
  symtable* sym = nullptr;
  int minrate = 0;
  int rtn_width = -1;
  int line = 0;
};

using map_block = node_list<terminal_list>;

struct template_decl : tree_node {
  name_list* names = nullptr;
  name_list* params = nullptr;
  name_list* mapvars = nullptr;
  map_block* maps = nullptr;
  var_decl_list* vars = nullptr;
  block* code = nullptr;
  map_block* presetmap = nullptr;   // only in the form with preset
  int line = 0;
};

struct route_decl : tree_node {
  std::string bus;
  name_list* instrs = nullptr;
};

struct send_decl : tree_node {
  std::string instr;
  exprlist* args = nullptr;
  name_list* busses = nullptr;
  int zero = 0;
};

struct sequence_decl : tree_node {
  name_list* instrs = nullptr;
};

// kind SRATE, KRATE, INCHANNELS, OUTCHANNELS, INTERP (value), ROUTE, SEND, SEQUENCE or VARDECL.
struct global_decl : tree_node {
  int kind = 0;
  int value = 0;
  int line = 0;
  var_decl* vardecl = nullptr;
  route_decl* route = nullptr;
  send_decl* send = nullptr;
  sequence_decl* seq = nullptr;
};
using global_list = node_list<global_decl>;

// Owns every record of one orchestra.
struct tree_arena {
  std::vector<std::unique_ptr<tree_node>> nodes;

  template <class T>
  T* make() {
    auto p = std::make_unique<T>();
    T* raw = p.get();
    nodes.push_back(std::move(p));
    return raw;
  }
  // Adopts a record made elsewhere (the checks' own records that hang off the tree).
  template <class T>
  T* adopt(std::unique_ptr<T> p) {
    T* raw = p.get();
    nodes.push_back(std::move(p));
    return raw;
  }
};

struct orchestra {
  orc_global* global = nullptr;        // none until a global block is read or start-up supplies one
  std::vector<instr_decl*> instrs;
  std::vector<opcode_decl*> opcodes;
  tree_arena arena;
};
