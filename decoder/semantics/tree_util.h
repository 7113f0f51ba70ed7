#pragma once
// Small questions about tree nodes that several passes ask.
#include <string>

#include "frontend/compilation.h"
#include "semantics/global.h"

// The name of an identifier, array, call or oparray node; "" for others.
inline const std::string& name_of(const expr* e) {
  static const std::string none;
  return e && e->term ? e->term->name : none;
}

inline bool is_binary_operator(int kind) {
  switch (kind) {
    case AND: case OR: case GEQ: case LEQ: case NEQ: case EQEQ: case MINUS: case STAR: case SLASH:
    case PLUS: case GT: case LT:
      return true;
    default:
      return false;
  }
}

inline symtable* global_table(const compilation& c) { return c.orc.global ? c.orc.global->sym : nullptr; }
