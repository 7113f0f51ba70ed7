#pragma once
// The operators of expressions: the one list of them, with the token each is written with and the
// properties that the checks, the printer, the evaluators and the dependence analysis read from here.
// What each computes is in runtime/ops.h.
#include "lexer/tokens.h"

// X(name, token, text, arity, can_fail) for each operator. `text` is how the printer shows it (a
// binary operator as the orchestra writes it; `?:` by its first sign). `can_fail`: the operator ends
// the run when its last operand is 0 (the divisor); the others never fail.
#define ORVANE_OPERATORS(X)      \
  X(add, PLUS, "+", 2, false)    \
  X(sub, MINUS, "-", 2, false)   \
  X(mul, STAR, "*", 2, false)    \
  X(div, SLASH, "/", 2, true)    \
  X(gt, GT, ">", 2, false)       \
  X(lt, LT, "<", 2, false)       \
  X(ge, GEQ, ">=", 2, false)     \
  X(le, LEQ, "<=", 2, false)     \
  X(eq, EQEQ, "==", 2, false)    \
  X(ne, NEQ, "!=", 2, false)     \
  X(and_, AND, "&&", 2, false)   \
  X(or_, OR, "||", 2, false)     \
  X(neg, UMINUS, "u- ", 1, false) \
  X(not_, NOT, "!", 1, false)    \
  X(select, Q, "?", 3, false)

#define ORVANE_OP_ENUM(name, token, text, arity, can_fail) name,
enum class operator_id { ORVANE_OPERATORS(ORVANE_OP_ENUM) };
#undef ORVANE_OP_ENUM

#define ORVANE_OP_COUNT(name, token, text, arity, can_fail) +1
inline constexpr int operator_count = 0 ORVANE_OPERATORS(ORVANE_OP_COUNT);
#undef ORVANE_OP_COUNT

struct operator_info {
  int token;
  const char* text;
  int arity;
  bool can_fail;
};

#define ORVANE_OP_INFO(name, token, text, arity, can_fail) {token, text, arity, can_fail},
inline constexpr operator_info operator_table[] = {ORVANE_OPERATORS(ORVANE_OP_INFO)};
#undef ORVANE_OP_INFO

constexpr const operator_info& info(operator_id op) { return operator_table[static_cast<int>(op)]; }

// The operator of an expression kind; false when the kind is not an operator.
inline bool operator_of(int kind, operator_id& op) {
#define ORVANE_OP_CASE(name, token, text, arity, can_fail) \
  case token:                                              \
    op = operator_id::name;                                \
    return true;
  switch (kind) {
    ORVANE_OPERATORS(ORVANE_OP_CASE)
    default: return false;
  }
#undef ORVANE_OP_CASE
}

inline bool is_operator(int kind) {
  operator_id op;
  return operator_of(kind, op);
}
