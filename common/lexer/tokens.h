#pragma once
// Token numbers of the SAOL lexer. The parser, the syntax tree (as node kinds), the declaration types and
// the rates all share this numbering, so the values are fixed: end of input 0, the grammar's error 256,
// then 257 upwards.  ORDER TOKENS: keep in step with token_names in tokens.cpp and the grammar's %token list.

enum token : int {
  END_OF_INPUT = 0,
  ERROR_TOKEN = 256,
  IDENT = 257, INTGR, NUMBER, STRCONST, AOPCODE, ELSE, EXPORTS, EXTEND, GLOBAL, IF, IMPORTS,
  INCHANNELS, INTERP, INSTR, IOPCODE, IVAR, TABLE, KOPCODE, KRATE, KSIG, ASIG, MAP, OPARRAY,
  OPCODE, OUTBUS, OUTCHANNELS, OUTPUT, ROUTE, SEND, SEQUENCE, SRATE, TEMPLATE, TURNOFF, WHILE,
  WITH, XSIG, AND, OR, GEQ, LEQ, NEQ, EQEQ, MINUS, STAR, SPATIALIZE, SASBF, TABLEMAP, SLASH,
  PLUS, GT, LT, Q, COL, LP, RP, LC, RC, LB, RB, SEM, COM, EQ, RETURN, NOT, ARRAYREF, OPCALL,
  IMPEXP, VARDECL, NOTAG, SPECIALOP, PRESET, UNOT, UMINUS, HIGHEST
};

static_assert(STRCONST == 260 && XSIG == 292 && SPECIALOP == 326 && HIGHEST == 330);

// The token's name for listings: "IDENT" for 257 and so on, "-unknown-" for any other number.
const char* token_name(int tok);
