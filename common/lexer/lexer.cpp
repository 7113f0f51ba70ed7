/*
 * Matches orchestra text against words, numbers, strings and signs, one token per next_token call,
 * and prints the messages that quote its lines. lexer_reset loads the text; the reading state then
 * lives in the lexer struct, and next_token moves it forward. What is consumed on a line, comments
 * aside, gathers in current_line, which end_line files in line_table at the newline. The report
 * functions read those two back, so they can quote any line up to the one being read.
 */
#include "lexer/lexer.h"

#include <cstdio>
#include <cstring>

#include "util/errors.h"
#include "util/format.h"

namespace {

struct reserved_word {
  const char* text;
  int tok;
  bool decoder_only;  // the encoder lets these through as identifiers
};

const reserved_word reserved[] = {
    {"aopcode", AOPCODE, false},   {"asig", ASIG, false},       {"else", ELSE, false},
    {"exports", EXPORTS, false},   {"extend", EXTEND, false},   {"global", GLOBAL, false},
    {"if", IF, false},             {"imports", IMPORTS, false}, {"inchannels", INCHANNELS, false},
    {"instr", INSTR, false},       {"interp", INTERP, true},    {"iopcode", IOPCODE, false},
    {"ivar", IVAR, false},         {"kopcode", KOPCODE, false}, {"krate", KRATE, false},
    {"ksig", KSIG, false},         {"map", MAP, false},         {"oparray", OPARRAY, false},
    {"opcode", OPCODE, false},     {"outbus", OUTBUS, false},   {"outchannels", OUTCHANNELS, false},
    {"output", OUTPUT, false},     {"preset", PRESET, true},    {"return", RETURN, false},
    {"route", ROUTE, false},       {"send", SEND, false},       {"sequence", SEQUENCE, false},
    {"sasbf", SASBF, false},       {"spatialize", SPATIALIZE, false}, {"srate", SRATE, false},
    {"table", TABLE, false},       {"tablemap", TABLEMAP, false}, {"template", TEMPLATE, false},
    {"turnoff", TURNOFF, false},   {"while", WHILE, false},     {"with", WITH, false},
    {"xsig", XSIG, false},
};
static_assert(sizeof reserved / sizeof reserved[0] == 37);

struct sign {
  const char* text;
  int tok;
};

// Two-character signs first, so that the longer one wins.
const sign signs[] = {
    {"&&", AND}, {"||", OR},   {">=", GEQ}, {"<=", LEQ}, {"!=", NEQ}, {"==", EQEQ},
    {"-", MINUS}, {"*", STAR}, {"/", SLASH}, {"+", PLUS}, {">", GT},  {"<", LT},
    {"?", Q},    {":", COL},   {"(", LP},   {")", RP},   {"{", LC},   {"}", RC},
    {"[", LB},   {"]", RB},    {";", SEM},  {",", COM},  {"=", EQ},   {"!", NOT},
};

// Plain ASCII ranges, so the result does not depend on the locale, and bytes above 127 are never
// letters.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matching one token may not take more than the limit: its text plus the character that ends it.
void check_length(std::size_t len) {
  // A text of 2047 characters passes, one of 2048 is fatal. fatal_error throws, so callers check
  // before they move pos.
  if (len + 1 > max_token_length) {
    fatal_error(util::strformat("Input string too long, limit %d\n", static_cast<int>(max_token_length)));
  }
}

// The line ends: store it without its leading blanks, start the next one.
void end_line(lexer& lex) {
  std::size_t skip = lex.current_line.find_first_not_of(" \t");
  std::string stored = skip == std::string::npos ? std::string() : lex.current_line.substr(skip);
  lex.line_table.push_back(std::move(stored));
  // The table and the number grow together, so line_table.size() stays line_number - 1; line_text
  // relies on this to find the line being read.
  lex.line_number++;
  lex.current_line.clear();
  lex.column = 0;
}

// Length of the number (NUMBER) starting at p, or 0 when none starts there.
std::size_t number_length(const std::string& s, std::size_t p) {
  std::size_t i = p;
  while (i < s.size() && is_digit(s[i])) i++;
  const std::size_t digits = i - p;
  bool point = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    i++;
    while (i < s.size() && is_digit(s[i])) i++;
  }
  std::size_t exp = 0;
  // The exponent counts only when a digit follows: "1e+" yields 0 here, and the caller takes the 1
  // alone as an integer.
  if (i < s.size() && s[i] == 'e') {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
    std::size_t d = j;
    while (d < s.size() && is_digit(s[d])) d++;
    if (d > j) exp = d - i;
  }
  // "1.5e3" gives 3 + 2 = 5 and "12e5" gives 2 + 2 = 4, while plain "12" gives 0 and is left to
  // the caller as an integer.
  if (point) return i - p + exp;
  if (digits > 0 && exp > 0) return digits + exp;
  return 0;
}

// Length of the string constant starting at the double quote at p, or 0 when it is not closed.
// `scanned` tells how far the attempt looked, for the token limit.
std::size_t string_length(const std::string& s, std::size_t p, std::size_t& scanned) {
  std::size_t i = p + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      scanned = i + 1 - p;
      return i + 1 - p;
    }
    // A backslash takes the next character with it, so an escaped quote does not close the string:
    // "a\"b" measures 6 with its outer quotes. Before a newline or the end of the input it leaves
    // the string open.
    if (c == '\\') {
      if (i + 1 >= s.size() || s[i + 1] == '\n') break;
      i += 2;
    } else {
      i++;
    }
  }
  scanned = i - p;
  return 0;
}

}  // namespace

void lexer_reset(lexer& lex, std::string text) {
  // encoder_mode, errors and sink keep their settings across a reset.
  lex.input = std::move(text);
  lex.pos = 0;
  lex.token_text.clear();
  lex.value.clear();
  lex.current_line.clear();
  lex.column = 0;
  lex.line_number = 1;
  lex.line_table.clear();
}

int next_token(lexer& lex) {
  const std::string& s = lex.input;
  for (;;) {
    const std::size_t p = lex.pos;
    // A zero byte ends the input too. pos stays put, so further calls return 0 again.
    if (p >= s.size() || s[p] == '\0') {
      lex.token_text.clear();
      return 0;
    }
    const char c = s[p];
    // Text, column and pos move together here; the caret of report_at_cursor depends on column
    // matching current_line.
    auto take = [&](std::size_t len) {
      lex.token_text.assign(s, p, len);
      lex.current_line += lex.token_text;
      lex.column += len;
      lex.pos = p + len;
    };

    // Comment: up to and including the newline; the text before it is the line's text.
    if (c == '/' && p + 1 < s.size() && s[p + 1] == '/') {
      std::size_t e = s.find('\n', p);
      const std::size_t len = (e == std::string::npos ? s.size() : e + 1) - p;
      check_length(len);
      lex.token_text.assign(s, p, len);
      lex.pos = p + len;
      // A comment that ends the input without a newline leaves its line in current_line, where
      // line_text still finds it.
      if (e != std::string::npos) end_line(lex);
      continue;
    }
    if (is_letter(c)) {
      std::size_t i = p;
      while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]))) i++;
      check_length(i - p);
      take(i - p);
      for (const auto& w : reserved) {
        if (w.decoder_only && lex.encoder_mode) continue;
        if (lex.token_text == w.text) return w.tok;
      }
      // Reserved words and signs return without setting value, which then still holds an earlier
      // token's text.
      lex.value = lex.token_text;
      return IDENT;
    }
    if (is_digit(c) || c == '.') {
      std::size_t digits = 0;
      while (p + digits < s.size() && is_digit(s[p + digits])) digits++;
      const std::size_t num = number_length(s, p);
      // The longer match wins: "12.5" has num 4 against 2 digits and is a NUMBER, "12" has num 0
      // and is an INTGR. A leading point makes num at least 1, so len is never 0 and the loop
      // moves on.
      const std::size_t len = num > digits ? num : digits;
      check_length(len);
      take(len);
      lex.value = lex.token_text;
      return num > digits ? NUMBER : INTGR;
    }
    if (c == '"') {
      std::size_t scanned = 0;
      const std::size_t len = string_length(s, p, scanned);
      // Checked before the closing quote matters: an open string scanned past the limit is fatal,
      // a shorter one costs only a warning, and reading resumes right after its quote.
      check_length(scanned);
      if (len > 0) {
        take(len);
        lex.value.assign(s, p + 1, len - 2);
        if (lex.encoder_mode) lex.token_text.pop_back();
        return STRCONST;
      }
      // Not closed: the quote is an unknown character (below).
    } else {
      for (const auto& sg : signs) {
        const std::size_t n = std::strlen(sg.text);
        // compare stops at the end of the input, so a two-character sign cannot match a last
        // single character.
        if (s.compare(p, n, sg.text) == 0) {
          take(n);
          return sg.tok;
        }
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        take(1);
        continue;
      }
      if (c == '\n') {
        // Does not go through take, which would put the newline into current_line and so into the
        // stored line.
        lex.token_text = "\n";
        lex.pos = p + 1;
        end_line(lex);
        continue;
      }
    }
    // Consuming one character guarantees progress. The errors flag stays as it is, since this is
    // only a warning.
    take(1);
    lex.sink->diagnostic(lex.line_number, "Unknown character: '" + lex.token_text + "'", util::message_sink::severity::warning);
    util::print(*lex.sink, "Line %d: Unknown character: '%s'\n", lex.line_number, lex.token_text.c_str());
  }
}

const std::string& line_text(const lexer& lex, int line) {
  static const std::string none;
  if (line < 1) return none;
  const auto i = static_cast<std::size_t>(line - 1);
  if (i < lex.line_table.size()) return lex.line_table[i];
  if (i == lex.line_table.size()) return lex.current_line;
  return none;
}

void report_at_cursor(lexer& lex, const std::string& message) {
  lex.sink->diagnostic(lex.line_number, message, util::message_sink::severity::error);
  util::print(*lex.sink, "Line %d: %s\n", lex.line_number, message.c_str());
  util::print(*lex.sink, "%s\n", lex.current_line.c_str());
  // The caret goes under the token's first character: after "  foo" column is 5, less 3 gives 2
  // spaces. This needs current_line printed with its leading blanks, unlike line_text for finished
  // lines.
  long start = static_cast<long>(lex.column) - static_cast<long>(lex.token_text.size());
  if (start < 0) start = 0;
  if (start > 100) start = 100;
  util::print(*lex.sink, "%*s^\n", static_cast<int>(start), "");
  if (lex.errors) *lex.errors = 1;
}

void report_at_line(lexer& lex, const std::string& message, int line) {
  lex.sink->diagnostic(line, message, util::message_sink::severity::error);
  util::print(*lex.sink, "Line %d: %s\n", line, message.c_str());
  util::print(*lex.sink, "   %s\n\n", line_text(lex, line).c_str());
  if (lex.errors) *lex.errors = 1;
}

void fatal_at_line(const lexer& lex, const std::string& message, int line) {
  lex.sink->diagnostic(line, message, util::message_sink::severity::fatal);
  // The text travels in the exception for the catcher to print; printing it here as well would
  // show it twice.
  fatal_error(util::strformat("Line %d: %s\n   %s\n\n", line, message.c_str(), line_text(lex, line).c_str()));
}

void report_warning(lexer& lex, const std::string& message, int line) {
  lex.sink->diagnostic(line, message, util::message_sink::severity::warning);
  if (line != 0) {
    util::print(*lex.sink, "Warning: Line %d: %s\n", line, message.c_str());
    util::print(*lex.sink, "   %s\n\n", line_text(lex, line).c_str());
  } else {
    util::print(*lex.sink, "Warning: %s\n", message.c_str());
  }
}
