#pragma once
// Small questions about tree nodes that several passes ask.
#include <string>

#include "frontend/compilation.h"
#include "frontend/operators.h"
#include "semantics/global.h"

// The name of an identifier, array, call or oparray node; "" for others.
inline const std::string& name_of(const expr* e) {
  static const std::string none;
  return e && e->term ? e->term->name : none;
}

inline symtable* global_table(const compilation& c) { return c.orc.global ? c.orc.global->sym : nullptr; }
