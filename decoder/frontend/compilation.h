#pragma once
// What the compiler's passes share while one orchestra is compiled: the lexer with its line table (the
// passes quote lines from it), the tree, the errors flag and the -verbose switch.
#include "frontend/tree.h"
#include "lexer/lexer.h"

struct compilation {
  lexer lex;
  orchestra orc;
  int errors = 0;      // set by every error report; start-up stops before the run when it is set
  bool verbose = false;
  // The checks' work within one statement, against absurdly nested ones (semantics/refs.cpp, rates.cpp):
  // visits since the statement began and how deep its blocks nest.
  struct check_budget {
    long visits = 0;
    int depth = 0;
  };
  check_budget refs_budget, rates_budget;

  compilation() { lex.errors = &errors; }
  compilation(const compilation&) = delete;
  compilation& operator=(const compilation&) = delete;
};
