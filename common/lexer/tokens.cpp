/*
 * Turns a token number into its name by indexing a table whose first entry stands for IDENT.
 */
#include "lexer/tokens.h"

namespace {
// ORDER TOKENS
const char* const token_names[] = {
    "IDENT", "INTGR", "NUMBER", "STRCONST", "AOPCODE", "ELSE", "EXPORTS", "EXTEND", "GLOBAL", "IF",
    "IMPORTS", "INCHANNELS", "INTERP", "INSTR", "IOPCODE", "IVAR", "TABLE", "KOPCODE", "KRATE",
    "KSIG", "ASIG", "MAP", "OPARRAY", "OPCODE", "OUTBUS", "OUTCHANNELS", "OUTPUT", "ROUTE", "SEND",
    "SEQUENCE", "SRATE", "TEMPLATE", "TURNOFF", "WHILE", "WITH", "XSIG", "AND", "OR", "GEQ", "LEQ",
    "NEQ", "EQEQ", "MINUS", "STAR", "SPATIALIZE", "SASBF", "TABLEMAP", "SLASH", "PLUS", "GT", "LT",
    "Q", "COL", "LP", "RP", "LC", "RC", "LB", "RB", "SEM", "COM", "EQ", "RETURN", "NOT", "ARRAYREF",
    "OPCALL", "IMPEXP", "VARDECL", "NOTAG", "SPECIALOP", "PRESET", "UNOT", "UMINUS", "HIGHEST"};
// Both sides are 330 - 257 + 1 = 74. Only the count is compared, so two swapped names would still
// compile and be listed wrongly.
static_assert(sizeof token_names / sizeof token_names[0] == HIGHEST - IDENT + 1);
}  // namespace

const char* token_name(int tok) {
  if (tok >= IDENT && tok <= HIGHEST) return token_names[tok - IDENT];
  // 0 and 256 lie below IDENT and land here.
  return "-unknown-";
}
