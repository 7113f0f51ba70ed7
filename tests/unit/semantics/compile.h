/*
 * Takes an orchestra text through lexer, parser and semantic passes in one call and hands back the
 * resulting tree with the printed messages. The parser gets hooks that handle global blocks and
 * templates as they are read. Defaults, checks, rates and expansion then follow in that order, as
 * far as the caller asks.
 */
#pragma once
// Compiles an orchestra text through the parser and the semantic passes, with the messages captured.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frontend/parser.h"
#include "semantics/semantics.h"

struct compiled {
  // Held by pointer, so the compilation keeps its address when the result is moved.
  std::unique_ptr<compilation> comp = std::make_unique<compilation>();
  std::string messages;   // everything the passes printed

  orc_global* global() const { return comp->orc.global; }
  instr_decl* instr(const std::string& name) const {
    for (instr_decl* i : comp->orc.instrs)
      if (i->name == name) return i;
    return nullptr;
  }
  bool errors() const { return comp->errors != 0; }
};

enum class upto { checks, rates, expansion };

inline compiled compile(const std::string& text, upto last = upto::expansion) {
  compiled r;
  compilation& c = *r.comp;
  testing::internal::CaptureStdout();
  lexer_reset(c.lex, text);
  parse_hooks hooks;
  hooks.global_block = [&c](global_list* g) { global_block_read(c, g); };
  hooks.template_decl_read = [&c](template_decl* t) { expand_template(c, t); };
  parser_state ps{c.lex, c.orc, std::move(hooks), {}};
  parse_orchestra(ps);
  default_global(c);
  check_orchestra(c);
  // The stages are cumulative: expansion includes the rates pass.
  if (last != upto::checks) rate_checking(c);
  if (last == upto::expansion) expand_instruments(c);
  r.messages = testing::internal::GetCapturedStdout();
  return r;
}
