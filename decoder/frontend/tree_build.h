#pragma once
// Constructors of the syntax-tree records, deep copies for the expansion, and the -verbose printer.
#include <string>

#include "frontend/tree.h"
#include "util/messages.h"

// The value of an integer token's text read as a decimal number (saturating at the int range).
int decimal_value(const std::string& text);

terminal* new_terminal(tree_arena& a, int kind, const std::string& text);
expr* new_expr(tree_arena& a, expr* op1, expr* op2, expr* op3, int kind, int line);
expr* new_ident_expr(tree_arena& a, const std::string& name, int line);
expr* new_number_expr(tree_arena& a, const std::string& text, int line);
expr* new_string_expr(tree_arena& a, const std::string& text, int line);
statement* new_statement(tree_arena& a, int kind, expr* ex, block* code, int line);
name_item* new_name_item(tree_arena& a, const std::string& name, int width, int line);
var_decl* new_var_decl(tree_arena& a, int type, int tag, name_list* names, int line);
global_decl* new_global_decl(tree_arena& a, int kind, int line);
global_decl* new_rtparam(tree_arena& a, int kind, const std::string& value, int line);
instr_decl* new_instr_decl(tree_arena& a, const std::string& name, name_list* params, terminal_list* presets,
                           var_decl_list* vars, block* code, int line);
opcode_decl* new_opcode_decl(tree_arena& a, int optype, const std::string& name, param_list* params,
                             var_decl_list* vars, block* code, int line);
template_decl* new_template_decl(tree_arena& a, name_list* names, name_list* params, name_list* mapvars,
                                 map_block* maps, var_decl_list* vars, block* code, map_block* presetmap,
                                 int line);

// Deep copies; each gives none for none. `line` is the line current when the copy is made.
var_decl_list* copy_var_decls(tree_arena& a, const var_decl_list* v, int line);
name_list* copy_name_list(tree_arena& a, const name_list* n);
block* copy_block(tree_arena& a, const block* b, int line);
statement* copy_statement(tree_arena& a, const statement* s, int line);
expr* copy_expr(tree_arena& a, const expr* e, int line);
exprlist* copy_exprlist(tree_arena& a, const exprlist* l, int line);
terminal* copy_terminal(tree_arena& a, const terminal* t);
table_decl* copy_table_decl(tree_arena& a, const table_decl* t, int line);

// The orchestra printer of -verbose, on standard output of a sink.
void print_block(const block* b, util::message_sink& out = util::console());
void print_statement(const statement* s, util::message_sink& out = util::console());
void print_expr(const expr* e, util::message_sink& out = util::console());
void print_exprlist(const exprlist* l, util::message_sink& out = util::console());
