#pragma once
// The token table of orchestra chunks, and the texts of symbol numbers.
//
// Words and signs of SAOL travel as one 8-bit token each; both programs hold the same 212 rows. The
// order of the rows matters where a text or a value appears twice: a lookup by text takes the first
// row with that text (so buzz encodes as the table generator, 124), a lookup by value the first row
// with that value (so 124 and the opcode's 181 both decode to buzz). gettune, settune and ftsetsr
// have two identical rows each.
#include <array>
#include <string>
#include <string_view>

struct sa_token_row {
  const char* text;
  int value;
};

inline constexpr int sa_token_rows = 212;
extern const std::array<sa_token_row, sa_token_rows> sa_token_table;

// Tokens with a payload; they have no row in the table.
namespace sa_tok {
inline constexpr int symbol = 240;   // a 16-bit symbol number follows
inline constexpr int number = 241;   // a float follows
inline constexpr int integer = 242;  // a 32-bit integer follows
inline constexpr int string = 243;   // an 8-bit length and that many characters follow
inline constexpr int byte = 244;     // an 8-bit integer follows
inline constexpr int end = 255;      // end of orchestra; nothing follows
}  // namespace sa_tok

// Value of the first row whose text equals `text` (case-sensitive), or -1.
int sa_token_value(std::string_view text);
// Text of the first row with `value`, or nullptr when no row has it.
const char* sa_token_text(int value);

// The name a symbol number has when no symbol table names it: "_sym_%d".
std::string sa_default_symbol_name(unsigned int number);

// True when `text` reads back as one SAOL identifier: a letter or underscore, then letters, digits
// and underscores, and not a reserved word. Symbol texts from a stream that fail this must not reach
// orchestra, score or file-name text as they stand.
bool is_plain_identifier(std::string_view text);
