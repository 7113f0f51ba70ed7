#pragma once
// The semantic passes of the compiler, in the order start-up runs them. Each reports what it finds
// through the lexer's reporters (which set the errors flag) and goes on.
#include "frontend/compilation.h"
#include "semantics/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/symbols.h"
#include "semantics/table_generator_names.h"   // is_table_generator

// The parser's hook for a template: makes its instruments at once.
void expand_template(compilation& c, template_decl* t);

// Declarations, routing, reference and width checks, storage (needs the global record).
void check_orchestra(compilation& c);
// The rates of opcodes, statements and expressions.
void rate_checking(compilation& c);
// User-opcode calls expanded in line, storage and state cells, per instrument (with -verbose listings).
void expand_instruments(compilation& c);

