// Orchestra text through the lexer, the parser and the semantic passes, as start-up runs them (the
// -verbose listings included), without rendering.
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/compilation.h"
#include "frontend/parser.h"
#include "fuzz_support.h"
#include "semantics/semantics.h"
#include "util/fatal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  auto comp = std::make_unique<compilation>();
  comp->verbose = true;
  lexer_reset(comp->lex, std::string(reinterpret_cast<const char*>(data), size));
  compilation& c = *comp;
  parse_hooks hooks;
  hooks.global_block = [&c](global_list* decls) { global_block_read(c, decls, false); };
  hooks.template_decl_read = [&c](template_decl* t) { expand_template(c, t); };
  parser_state ps{c.lex, c.orc, std::move(hooks), {}};
  try {
    parse_orchestra(ps);
    default_global(c)->given_inchannels = 0;
    check_orchestra(c);
    rate_checking(c);
    expand_instruments(c);
  } catch (const util::exit_status&) {
  }
  return 0;
}
