// Orchestra text to the tokens of an orchestra chunk. The orchestra is not parsed: each lexical
// token becomes one bitstream token, and names outside the token table become symbol numbers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bitstream/tokens.h"
#include "encoder.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

struct token_value {
  int lexer_token;
  int value;  // the token table's value of the same word or sign
};

// Reserved words and signs that the lexer returns as tokens of their own. interp and preset are not
// here: in encoder mode they reach us as identifiers, which the token table gives 36 and 37.
constexpr token_value lexer_token_map[] = {
    {AOPCODE, 1},     {ASIG, 2},         {ELSE, 3},       {EXPORTS, 4},     {EXTEND, 5},  {GLOBAL, 6},
    {IF, 7},          {IMPORTS, 8},      {INCHANNELS, 9}, {INSTR, 10},      {INTERP, 36}, {IOPCODE, 11},
    {IVAR, 12},       {KOPCODE, 13},     {KRATE, 14},     {KSIG, 15},       {MAP, 16},    {OPARRAY, 17},
    {OPCODE, 18},     {OUTBUS, 19},      {OUTCHANNELS, 20}, {OUTPUT, 21},   {PRESET, 37}, {RETURN, 22},
    {ROUTE, 23},      {SEND, 24},        {SEQUENCE, 25},  {SASBF, 26},      {SPATIALIZE, 27}, {SRATE, 28},
    {TABLE, 29},      {TABLEMAP, 30},    {TEMPLATE, 31},  {TURNOFF, 32},    {WHILE, 33},  {WITH, 34},
    {XSIG, 35},       {AND, 80},         {OR, 81},        {GEQ, 82},        {LEQ, 83},    {NEQ, 84},
    {EQEQ, 85},       {MINUS, 86},       {STAR, 87},      {SLASH, 88},      {PLUS, 89},   {GT, 90},
    {LT, 91},         {Q, 92},           {COL, 93},       {LP, 94},         {RP, 95},     {LC, 96},
    {RC, 97},         {LB, 98},          {RB, 99},        {SEM, 100},       {COM, 101},   {EQ, 102},
    {NOT, 103},
};
static_assert(sizeof lexer_token_map / sizeof lexer_token_map[0] == 61);

struct lexed {
  int tok;
  std::string text;  // for STRCONST without its opening quote
};

sa_orc_token make_token(int token) {
  sa_orc_token t;
  t.token = token;
  return t;
}

// A decimal integer literal; the lexer's literals have no sign. Beyond 32 bits the value is cut to
// the largest the stream's field holds.
int integer_value(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return v > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<int>(v);
}

// A string constant: a sound file the user wants carried along becomes that sample's symbol;
// otherwise (or when it cannot be read) it stays a string.
sa_orc_token string_token(encoder_state& st, const std::string& text) {
  std::printf("Incorporate sound file '%s'? ", text.c_str());
  if (st.answers->yes()) {
    const int sym = build_sample(st, text, st.out, nullptr);
    if (sym >= 0) {
      sa_orc_token t = make_token(sa_tok::symbol);
      t.sym.sym = static_cast<unsigned int>(sym);
      return t;
    }
  }
  sa_orc_token t = make_token(sa_tok::string);
  t.str = text.substr(0, sa_orc_token::max_string);
  return t;
}

}  // namespace

int lexer_token_value(int lexer_token) {
  for (const token_value& row : lexer_token_map)
    if (row.lexer_token == lexer_token) return row.value;
  return -1;
}

std::optional<sa_orc_file> tokenize_orchestra(encoder_state& st, lexer& lex) {
  // The whole orchestra is lexed before anything is asked or numbered, so that one that cannot be
  // carried is refused before it has left any trace.
  std::vector<lexed> tokens;
  std::vector<std::string> names;
  for (int tok; (tok = next_token(lex)) != END_OF_INPUT;) {
    if (tok == STRCONST) {
      tokens.push_back({tok, lex.token_text.substr(1)});
      continue;
    }
    tokens.push_back({tok, lex.token_text});
    if (tok == IDENT && sa_token_value(lex.token_text) < 0) names.push_back(lex.token_text);
  }
  if (tokens.size() > max_orc_tokens) {
    std::printf("The orchestra has %d tokens, more than the %d a stream can carry; orchestra not added.\n",
                static_cast<int>(tokens.size()), static_cast<int>(max_orc_tokens));
    return std::nullopt;
  }
  if (const std::string why = symbol_refusal(st, names); !why.empty()) {
    std::printf("%s; orchestra not added.\n", why.c_str());
    return std::nullopt;
  }

  sa_orc_file orc;
  orc.tokens.reserve(tokens.size());
  for (const lexed& l : tokens) {
    switch (l.tok) {
      case IDENT: {
        const int v = sa_token_value(l.text);
        if (v >= 0) {
          orc.tokens.push_back(make_token(v));
        } else {
          sa_orc_token t = make_token(sa_tok::symbol);
          t.sym.sym = static_cast<unsigned int>(find_or_add_symbol(st, l.text));
          orc.tokens.push_back(t);
        }
        break;
      }
      case INTGR: {
        const int v = integer_value(l.text);
        sa_orc_token t = make_token(v <= 255 ? sa_tok::byte : sa_tok::integer);
        t.ival = v;
        orc.tokens.push_back(t);
        break;
      }
      case NUMBER: {
        sa_orc_token t = make_token(sa_tok::number);
        t.fval = static_cast<float>(std::strtod(l.text.c_str(), nullptr));
        orc.tokens.push_back(t);
        break;
      }
      case STRCONST: orc.tokens.push_back(string_token(st, l.text)); break;
      default: {
        const int v = lexer_token_value(l.tok);
        if (v >= 0) orc.tokens.push_back(make_token(v));
        else internal_error(util::strformat("no stream token for lexer token %d", l.tok));
        break;
      }
    }
  }
  return orc;
}
