#pragma once
// The orchestra parser: an LALR(1) parser generated from grammar.y that builds the syntax tree while it
// reads. Global blocks and templates are handed to the semantic passes through hooks the moment they
// are reduced, so that this layer does not depend on them.
#include <deque>
#include <functional>
#include <string>

#include "frontend/tree.h"
#include "lexer/lexer.h"

struct parse_hooks {
  // A global block was reduced; `line` is the line the parser has reached.
  std::function<void(global_list*)> global_block;
  // A template was reduced; it is to be made into instruments at once.
  std::function<void(template_decl*)> template_decl_read;
};

struct parser_state {
  lexer& lex;
  orchestra& orc;
  parse_hooks hooks;
  std::deque<std::string> texts;   // token texts handed through the value stack
};

// Parses the whole input of `ps.lex` into `ps.orc`. Returns 0 when the input was accepted and 1 when
// parsing had to stop. Syntax errors are reported as they are met and set the lexer's errors flag.
int parse_orchestra(parser_state& ps);
