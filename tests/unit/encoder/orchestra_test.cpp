// Orchestra text to stream tokens, and the symbol numbers the names get.
#include "bitstream/tokens.h"
#include "encoder_testing.h"

namespace {

// One token cut down to its number and a single comparable value, so a whole token list can be
// checked with one ==. String tokens get value 0 here, so the tests that care about their text
// read str themselves.
struct tok {
  int token;
  double value = 0;  // symbol number, integer or float value
  bool operator==(const tok&) const = default;
};

// Lets a failed comparison print a token as {240, 1} instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const tok& t) { return os << "{" << t.token << ", " << t.value << "}"; }

// Takes the value from the field that the token's kind fills: the symbol number, fval or ival. A
// refused orchestra and an empty one both give an empty list, so a test that must tell them apart
// has to check the optional itself.
std::vector<tok> tokens_of(const std::optional<sa_orc_file>& orc) {
  std::vector<tok> out;
  if (!orc) return out;
  for (const sa_orc_token& t : orc->tokens) {
    switch (t.token) {
      case sa_tok::symbol: out.push_back({t.token, static_cast<double>(t.sym.sym)}); break;
      case sa_tok::number: out.push_back({t.token, t.fval}); break;
      case sa_tok::integer:
      case sa_tok::byte: out.push_back({t.token, static_cast<double>(t.ival)}); break;
      // Reserved words, signs and strings have no number to compare, so value keeps its default of
      // 0.
      default: out.push_back({t.token}); break;
    }
  }
  return out;
}

// Each call gets a fresh lexer, but the symbol numbers live in st. Two calls with the same state
// therefore go on with the same numbering, while a new state starts again at 0.
std::optional<sa_orc_file> tokenize(encoder_state& st, const std::string& text) {
  lexer lex;
  lex.encoder_mode = true;
  lexer_reset(lex, text);
  return tokenize_orchestra(st, lex);
}

// Names share the token number 240 and are told apart by their symbol number, given in order of
// appearance: a gets 0, x gets 1. The keyword and the signs take no symbol number, hence a table
// of exactly two.
TEST(Tokenize, InstrumentHeader) {
  test_state t;
  const auto orc = tokenize(t.st, "instr a(x) { }");
  EXPECT_EQ(tokens_of(orc), (std::vector<tok>{{10}, {240, 0}, {94}, {240, 1}, {95}, {96}, {97}}));
  ASSERT_EQ(t.st.symbols.size(), 2u);
  EXPECT_EQ(t.st.symbols[0].name, "a");
  EXPECT_EQ(t.st.symbols[1].name, "x");
}

// The number rows pin down where one token kind gives way to the next: 255 is still a byte (244),
// 256 is an integer (242), and 2. is a float (241) although its value is whole. A minus sign stays
// a token of its own, so -1 becomes 86 and then the byte 1. An integer too large for 32 bits is
// held at 2147483647.
TEST(Tokenize, WordsNumbersAndSigns) {
  struct row {
    const char* text;
    std::vector<tok> want;
  };
  const row rows[] = {
      {"buzz", {{124}}},  // the table generator's row comes first
      {"oscil", {{169}}},
      {"idump", {{246}}},
      {"k_rate", {{48}}},
      {"interp", {{36}}},
      {"preset", {{37}}},
      {"inGroup", {{240, 0}}},  // the table spells it ingroup
      {"255", {{244, 255}}},
      {"256", {{242, 256}}},
      {"0", {{244, 0}}},
      {"-1", {{86}, {244, 1}}},
      {"1.5", {{241, 1.5}}},
      {"2.", {{241, 2}}},
      {"1e3", {{241, 1000}}},
      {"99999999999", {{242, 2147483647}}},
      {"a && b || !c", {{240, 0}, {80}, {240, 1}, {81}, {103}, {240, 2}}},
      {"x[2] = y >= 3 ? 1 : 0;", {{240, 0}, {98}, {244, 2}, {99}, {102}, {240, 1}, {82}, {244, 3}, {92}, {244, 1}, {93}, {244, 0}, {100}}},
      {"// only a comment\n", {}},
  };
  for (const row& r : rows) {
    // With one state for all rows, the names in later rows would not start at 0 again.
    test_state t;
    EXPECT_EQ(tokens_of(tokenize(t.st, r.text)), r.want) << r.text;
  }
}

// Every reserved word and sign, as the lexer returns it, maps to the token table's value of its text.
TEST(Tokenize, LexerTokenMapAgreesWithTheTokenTable) {
  lexer lex;
  lex.encoder_mode = true;
  lexer_reset(lex,
              "aopcode asig else exports extend global if imports inchannels instr iopcode ivar kopcode krate ksig "
              "map oparray opcode outbus outchannels output return route send sequence sasbf spatialize srate "
              "table tablemap template turnoff while with xsig && || >= <= != == - * / + > < ? : ( ) { } [ ] ; , = !");
  int count = 0;
  // next_token returns 0 at the end of the text. token_text still holds the spelling of the token
  // just returned, which is the key for the table lookup below.
  for (int t; (t = next_token(lex)) != 0; count++) {
    ASSERT_GT(t, STRCONST) << lex.token_text;
    EXPECT_EQ(lexer_token_value(t), sa_token_value(lex.token_text)) << lex.token_text;
  }
  // The text holds 35 words and 24 signs. Without the count, a lexer that stopped early would
  // leave the rest unchecked and the test would still pass.
  EXPECT_EQ(count, 59);  // and interp, preset, which this lexer leaves to the token table
}

// The second orchestra meets b again under its old number 1, and only c takes a new one, 2.
TEST(Tokenize, NamesKeepTheirNumbersOverTheRun) {
  test_state t;
  EXPECT_EQ(tokens_of(tokenize(t.st, "a b a")), (std::vector<tok>{{240, 0}, {240, 1}, {240, 0}}));
  EXPECT_EQ(tokens_of(tokenize(t.st, "c b")), (std::vector<tok>{{240, 2}, {240, 1}}));
  // A score added later finds the orchestra's numbers.
  std::istringstream score("0 b 1\n");
  sa_score_line line;
  std::unique_ptr<sa_sample> sample;
  ASSERT_EQ(parse_score_line(t.st, score, line, sample), 1);
  EXPECT_EQ(line.inst.iname.sym, 1u);
}

// Asks about each string in turn and checks both outcomes: refused strings stay string tokens, an
// accepted sound file turns into a symbol token that names a sample.
TEST(Tokenize, StringsStayStringsUnlessASoundFileIsTaken) {
  scratch_dir dir;
  sox_aiff(dir / "tone.aiff", {1, 2, 3}, 1, 16);
  const std::string text = "x = \"" + (dir / "tone.aiff") + "\"; y = \"no\\\"pe\"; z = \"\";";

  // Two answers for three questions. The third question finds the input used up, and the string is
  // kept just as after a plain no.
  test_state no("n\nno\n");
  std::optional<sa_orc_file> orc;
  std::string out = printed([&] { orc = tokenize(no.st, text); });
  EXPECT_EQ(out, "Incorporate sound file '" + (dir / "tone.aiff") + "'? Incorporate sound file 'no\\\"pe'? " +
                     "Incorporate sound file ''? ");
  ASSERT_TRUE(orc);
  // Each of the three assignments gives four tokens (name, =, string, ;), so the strings sit at 2,
  // 6 and 10.
  ASSERT_EQ(orc->tokens.size(), 12u);
  EXPECT_EQ(orc->tokens[2].token, sa_tok::string);
  EXPECT_EQ(orc->tokens[2].str, dir / "tone.aiff");
  EXPECT_EQ(orc->tokens[6].str, "no\\\"pe");  // the characters between the quotes, as written
  EXPECT_EQ(orc->tokens[10].token, sa_tok::string);
  EXPECT_EQ(orc->tokens[10].str, "");

  // Answered yes, the file becomes the sample _sym_samp_0, whose chunk is written at once.
  scratch_dir out_dir;
  const std::string stream = out_dir / "s.mp4sa";
  {
    Bitstream bs(stream, BS_WRITE);
    test_state yes("yes\nn\nn\n");
    // The sample chunk is written while the text is being tokenized, so the stream has to be
    // attached before the call.
    yes.st.out = &bs;
    out = printed([&] { orc = tokenize(yes.st, text); });
    EXPECT_EQ(out.substr(0, out.find("Incorporate sound file 'no")),
              "Incorporate sound file '" + (dir / "tone.aiff") + "'? Read 3 samples.\n");
    ASSERT_TRUE(orc);
    EXPECT_EQ(orc->tokens[2].token, sa_tok::symbol);
    EXPECT_EQ(yes.st.symbols[orc->tokens[2].sym.sym].name, "_sym_samp_0");
    // The end mark and finish complete the stream, and the enclosing block destroys the Bitstream
    // before read_back opens the same file.
    sa_config::put_end(bs);
    bs.finish();
  }
  const read_stream r = read_back(stream);
  // Only the sample is in the stream: tokenizing returns the orchestra to the caller and does not
  // write it.
  ASSERT_EQ(r.chunk_types, std::vector<int>{sa_config::SAMPLE});
  EXPECT_EQ(r.config.samples[0].isamp, (std::vector<int>{1, 2, 3}));
  // The token and the sample chunk must carry the same symbol number, since that number is all
  // that links them.
  EXPECT_EQ(r.config.samples[0].name.sym, orc->tokens[2].sym.sym);
}

// A yes that cannot be carried out does not refuse the orchestra. The token falls back to a string
// with the file name as written.
TEST(Tokenize, SoundFileThatCannotBeReadStaysAString) {
  test_state t("y\n");
  std::optional<sa_orc_file> orc;
  const std::string out = printed([&] { orc = tokenize(t.st, "\"missing.aiff\""); });
  EXPECT_EQ(out, "Incorporate sound file 'missing.aiff'? Couldn't open file 'missing.aiff'.\nNo such file or directory.\n");
  ASSERT_TRUE(orc);
  EXPECT_EQ(orc->tokens[0].token, sa_tok::string);
  EXPECT_EQ(orc->tokens[0].str, "missing.aiff");
}

TEST(Tokenize, OrchestrasTheStreamCannotCarryAreRefused) {
  {
    test_state t;
    std::optional<sa_orc_file> orc;
    // The first name has exactly 15 characters and is allowed, the second has 16. The good name
    // comes first, so the empty symbol table below shows that no name is numbered until all have
    // passed.
    const std::string out = printed([&] { orc = tokenize(t.st, "instr fifteen_chars_k() { sixteen_chars_no = 1; }"); });
    EXPECT_FALSE(orc);
    EXPECT_EQ(out, "Name 'sixteen_chars_no' is longer than 15 characters; orchestra not added.\n");
    EXPECT_TRUE(t.st.symbols.empty());  // nothing numbered for a refused orchestra
  }
  {
    test_state t;
    std::string text;
    // Each semicolon is one token, which puts this text exactly at the limit. The extra one
    // further down takes it to 65536.
    for (std::size_t i = 0; i < max_orc_tokens; i++) text += ";";
    EXPECT_TRUE(tokenize(t.st, text));
    std::optional<sa_orc_file> orc;
    const std::string out = printed([&] { orc = tokenize(t.st, text + ";"); });
    EXPECT_FALSE(orc);
    EXPECT_EQ(out, "The orchestra has 65536 tokens, more than the 65535 a stream can carry; orchestra not added.\n");
  }
  {
    test_state t;
    // Leaves a single free place in the symbol table.
    for (std::size_t i = 0; i + 1 < max_symbols; i++) find_or_add_symbol(t.st, "n" + std::to_string(i));
    EXPECT_TRUE(tokenize(t.st, "last n0"));  // one new name still fits
    std::optional<sa_orc_file> orc;
    // n1 already has a number and needs no place. The new name one_more is what makes this text
    // fail.
    const std::string out = printed([&] { orc = tokenize(t.st, "n1 one_more"); });
    EXPECT_FALSE(orc);
    EXPECT_EQ(out, "More than 65535 names; orchestra not added.\n");
    EXPECT_EQ(find_or_add_symbol(t.st, "one_more"), -1);
  }
}

}  // namespace
