#pragma once
// The SAOL lexer: turns orchestra text into tokens, keeps the text of every line read so far for the
// messages of the later passes, and prints those messages (report_at_cursor / report_at_line /
// report_warning). The encoder runs the same lexer with `encoder_mode` set.
#include <string>
#include <vector>

#include "lexer/tokens.h"
#include "util/messages.h"

struct lexer {
  // Input. The whole orchestra is held in memory; `pos` is the next byte to match.
  std::string input;
  std::size_t pos = 0;

  bool encoder_mode = false;   // no rules for interp/preset; STRCONST text keeps its opening quote only

  std::string token_text;      // text of the token just matched
  std::string value;           // IDENT/INTGR/NUMBER text, or a string constant's text between the quotes
  std::string current_line;    // the line being read, as far as read, leading white space included
  std::size_t column = 0;      // characters of the current line consumed so far
  int line_number = 1;         // the line being read
  std::vector<std::string> line_table;  // finished lines, leading blanks removed, index line - 1

  int* errors = nullptr;       // set to 1 by the error reporters when not null
  util::message_sink* sink = &util::console();   // where the compilation's messages go
};

// The token limit: a token that takes more than this many characters (with its look-ahead) is fatal.
inline constexpr std::size_t max_token_length = 2048;

// Makes `lex` read `text` from its beginning.
void lexer_reset(lexer& lex, std::string text);

// Matches the next token and returns its number, 0 at the end of the input. White space, comments and
// unknown characters are consumed here. An over-long token prints its message and ends the program
// with status 1.
int next_token(lexer& lex);

// The text of a line as the messages quote it: a finished line without its leading blanks, the line
// being read as far as it has been read, and "" for a line that does not exist.
const std::string& line_text(const lexer& lex, int line);

// "Line %d: %s\n", the current line and a caret under the last token; sets the errors flag.
void report_at_cursor(lexer& lex, const std::string& message);
// "Line %d: %s\n" and "   %s\n\n" with the given line's text; sets the errors flag.
void report_at_line(lexer& lex, const std::string& message, int line);
// The same message, after which the program ends with status 1 (see util/errors.h).
[[noreturn]] void fatal_at_line(const lexer& lex, const std::string& message, int line);
// "Warning: Line %d: %s\n" and the line's text, or "Warning: %s\n" alone for line 0.
void report_warning(lexer& lex, const std::string& message, int line);
