#pragma once
// Rate checking. A rate is a token number and rates compare as numbers:
//   0 < IVAR < TABLE < KSIG < ASIG < OPARRAY < XSIG < SPECIALOP   (faster is greater).
// XSIG is a rate known only when a polymorphic opcode is called (its messages say "might be").
#include "frontend/compilation.h"
#include "semantics/symbols.h"

int block_rate(compilation& c, symtable* scope, block* b, int guard, int oprate, int slowest);
int statement_rate(compilation& c, symtable* scope, statement* s, int oprate, int slowest, int guard);
int expr_rate(compilation& c, symtable* scope, expr* e, int slowest, int guard);
int call_rate(compilation& c, symtable* scope, exprlist* args, const opcode_decl* op, expr* call, int line,
              int slowest, int guard);
void check_table_generator(compilation& c, symtable* scope, const table_decl* t);
