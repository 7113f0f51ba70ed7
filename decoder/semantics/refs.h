#pragma once
// Reference and width checking: every name resolved to its symbol, calls checked against their
// declarations, every expression given its width (-1, the input channels, is carried through).
#include <string>

#include "frontend/compilation.h"
#include "semantics/symbols.h"

void check_sym_ref_expr(compilation& c, symtable* scope, expr* e);
void check_sym_ref_statement(compilation& c, symtable* scope, statement* s);
void check_block(compilation& c, symtable* scope, block* b);
void check_exprlist(compilation& c, symtable* scope, exprlist* l);
// Checks the arguments against the formals; the number of arguments.
int check_call_args(compilation& c, symtable* scope, exprlist* args, const param_list* formals,
                    const std::string& name, int line);
// The width of what a user opcode returns: the widths of its first return statement's values.
int opcode_return_width(compilation& c, opcode_decl* op);

// The width of a binary (or conditional) expression from its operands': the wider one, where -1 (the
// input channels) stays -1 against a scalar.
int combine_width(int a, int b);
// The declared width of an opcode's formal parameter, with "outchannels" resolved.
int formal_width(const compilation& c, const param_decl* p);

// The table declarations of one scope: generators known, arguments checked.
void check_tables(compilation& c, symtable* t, const std::vector<var_decl*>& decls);

// Resets the work bound of the checks that look at a subtree twice (start of check_orchestra).
void reset_check_budget(compilation& c);
