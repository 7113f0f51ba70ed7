#pragma once
// The binary operators of expressions: the one list of them, with the token each is written with.
// The checks and every evaluator take an expression's operator from here; what each means is in
// runtime/ops.h.
#include "lexer/tokens.h"

// X(name, token, text) for each operator; text is how the orchestra writes it.
#define ORVANE_BINARY_OPS(X) \
  X(add, PLUS, "+")          \
  X(sub, MINUS, "-")         \
  X(mul, STAR, "*")          \
  X(div, SLASH, "/")         \
  X(gt, GT, ">")             \
  X(lt, LT, "<")             \
  X(ge, GEQ, ">=")           \
  X(le, LEQ, "<=")           \
  X(eq, EQEQ, "==")          \
  X(ne, NEQ, "!=")           \
  X(and_, AND, "&&")         \
  X(or_, OR, "||")

#define ORVANE_OP_ENUM(name, token, text) name,
enum class binary_op { ORVANE_BINARY_OPS(ORVANE_OP_ENUM) };
#undef ORVANE_OP_ENUM

// The operator of an expression kind; false when the kind is not a binary operator.
inline bool binary_op_of(int kind, binary_op& op) {
#define ORVANE_OP_CASE(name, token, text) \
  case token:                       \
    op = binary_op::name;           \
    return true;
  switch (kind) {
    ORVANE_BINARY_OPS(ORVANE_OP_CASE)
    default: return false;
  }
#undef ORVANE_OP_CASE
}

// How the orchestra writes the operator.
inline const char* binary_op_text(binary_op op) {
#define ORVANE_OP_TEXT(name, token, text) \
  case binary_op::name: return text;
  switch (op) { ORVANE_BINARY_OPS(ORVANE_OP_TEXT) }
#undef ORVANE_OP_TEXT
  return "";
}

inline bool is_binary_operator(int kind) {
  binary_op op;
  return binary_op_of(kind, op);
}
