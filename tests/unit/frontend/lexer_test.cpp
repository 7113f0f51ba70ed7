/*
 * Feeds short source texts to the lexer and checks the tokens, line numbers and messages that come
 * back. The table cases go through lex_all, which pulls tokens until next_token returns 0. The
 * tests after the table drive a lexer by hand where they need its mode, line table or error
 * counter, and capture stdout around the calls whose messages they compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "util/fatal.h"
#include "case_names.h"

namespace {

struct tok {
  int kind;
  std::string value;  // text carried by IDENT/INTGR/NUMBER/STRCONST, else ""
  int line;
  bool operator==(const tok&) const = default;
};

std::vector<tok> lex_all(const std::string& text, bool encoder = false) {
  lexer lex;
  lex.encoder_mode = encoder;
  lexer_reset(lex, text);
  std::vector<tok> out;
  for (int t; (t = next_token(lex)) != 0;) {
    // The other kinds get an empty text, so the expected lists do not depend on what lex.value
    // holds after an operator or keyword.
    const bool valued = t == IDENT || t == INTGR || t == NUMBER || t == STRCONST;
    out.push_back({t, valued ? lex.value : "", lex.line_number});
  }
  return out;
}

struct lex_case {
  const char* input;
  std::vector<tok> tokens;
};

class lexer_tokens : public testing::TestWithParam<lex_case> {};

TEST_P(lexer_tokens, gives_expected_tokens) {
  testing::internal::CaptureStdout();
  const auto got = lex_all(GetParam().input);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, GetParam().tokens) << "input: " << GetParam().input;
}

// The index is part of the test's name, so a case inserted in the middle renames those after it.
// It also keeps names apart when the text has no letters or digits: "/ /" is just 1.
INSTANTIATE_TEST_SUITE_P(
    cases, lexer_tokens,
    testing::Values(
        lex_case{"x//y", {{IDENT, "x", 1}}},
        lex_case{"/ /", {{SLASH, "", 1}, {SLASH, "", 1}}},
        lex_case{"/*", {{SLASH, "", 1}, {STAR, "", 1}}},
        lex_case{"1.5.3", {{NUMBER, "1.5", 1}, {NUMBER, ".3", 1}}},
        lex_case{"1..2", {{NUMBER, "1.", 1}, {NUMBER, ".2", 1}}},
        lex_case{"0x10", {{INTGR, "0", 1}, {IDENT, "x10", 1}}},
        lex_case{"-5", {{MINUS, "", 1}, {INTGR, "5", 1}}},
        lex_case{"007", {{INTGR, "007", 1}}},
        lex_case{"1e5 1e-5 1.e5 .e5 .", {{NUMBER, "1e5", 1}, {NUMBER, "1e-5", 1}, {NUMBER, "1.e5", 1},
                                         {NUMBER, ".e5", 1}, {NUMBER, ".", 1}}},
        lex_case{"1E5", {{INTGR, "1", 1}, {IDENT, "E5", 1}}},
        lex_case{"1e", {{INTGR, "1", 1}, {IDENT, "e", 1}}},
        lex_case{"\"a\\\"b\"", {{STRCONST, "a\\\"b", 1}}},
        lex_case{"\"\"", {{STRCONST, "", 1}}},
        lex_case{"instr Instr instr1 if_ interp preset",
                 {{INSTR, "", 1}, {IDENT, "Instr", 1}, {IDENT, "instr1", 1}, {IDENT, "if_", 1},
                  {INTERP, "", 1}, {PRESET, "", 1}}},
        lex_case{"&& || >= <= != == = ! < > ? :",
                 {{AND, "", 1}, {OR, "", 1}, {GEQ, "", 1}, {LEQ, "", 1}, {NEQ, "", 1}, {EQEQ, "", 1},
                  {EQ, "", 1}, {NOT, "", 1}, {LT, "", 1}, {GT, "", 1}, {Q, "", 1}, {COL, "", 1}}},
        lex_case{"a\n// c\n\nb", {{IDENT, "a", 1}, {IDENT, "b", 4}}},
        lex_case{"a & | $ b", {{IDENT, "a", 1}, {IDENT, "b", 1}}},
        lex_case{"\"open\nx", {{IDENT, "open", 1}, {IDENT, "x", 2}}},
        lex_case{"a\0b", {{IDENT, "a", 1}}},
        lex_case{"// only a comment", {}},
        lex_case{"", {}}),
    [](const testing::TestParamInfo<lex_case>& info) { return case_name(info.index, info.param.input); });

TEST(lexer, encoder_mode_lets_interp_and_preset_through_and_keeps_opening_quote) {
  lexer lex;
  // Set before lexer_reset, so the mode has to survive the reset for both words to come out as
  // IDENT; in the default mode the table expects INTERP and PRESET.
  lex.encoder_mode = true;
  lexer_reset(lex, "interp preset \"s.wav\"");
  EXPECT_EQ(next_token(lex), IDENT);
  EXPECT_EQ(next_token(lex), IDENT);
  EXPECT_EQ(next_token(lex), STRCONST);
  EXPECT_EQ(lex.token_text, "\"s.wav");
}

TEST(lexer, line_table_strips_leading_blanks_and_comments) {
  lexer lex;
  lexer_reset(lex, "  \tksig a; // note\nb\n  c");
  while (next_token(lex) != 0) {
  }
  EXPECT_EQ(line_text(lex, 1), "ksig a; ");
  EXPECT_EQ(line_text(lex, 2), "b");
  EXPECT_EQ(line_text(lex, 3), "  c");  // the line being read is shown as read
  EXPECT_EQ(line_text(lex, 9), "");
}

TEST(lexer, unknown_character_message_names_the_line) {
  testing::internal::CaptureStdout();
  lex_all("a\n  $");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 2: Unknown character: '$'\n");
}

TEST(lexer, token_limit_is_fatal) {
  // 2047 letters must still pass and 2048 is the first length refused; 5000 checks that going far
  // past the limit gives the message just once.
  for (std::size_t len : {2047u, 2048u, 5000u}) {
    testing::internal::CaptureStdout();
    bool exited = false;
    try {
      lex_all(std::string(len, 'a') + " ");
    } catch (const util::exit_status& e) {
      // Reported while stdout is still captured, so that the message ends up in out.
      util::report(e, util::console());
      exited = e.status == 1;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (len < 2048) {
      EXPECT_FALSE(exited);
    } else {
      EXPECT_TRUE(exited) << len;
      EXPECT_EQ(out, "Input string too long, limit 2048\n");
    }
  }
}

TEST(lexer, caret_sits_under_the_last_token_and_is_capped) {
  lexer lex;
  int errors = 0;
  lex.errors = &errors;
  lexer_reset(lex, "  x = 1 }");
  // The fourth token, }, starts at column 8 counting from 0, hence the eight blanks before the
  // caret below.
  for (int i = 0; i < 4; i++) next_token(lex);  // x = 1 }
  testing::internal::CaptureStdout();
  report_at_cursor(lex, "';' expected.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 1: ';' expected.\n  x = 1 }\n        ^\n");
  EXPECT_EQ(errors, 1);

  lexer_reset(lex, std::string(300, ' ') + "y");
  next_token(lex);
  testing::internal::CaptureStdout();
  report_at_cursor(lex, "m");
  const std::string out = testing::internal::GetCapturedStdout();
  // The y stands after 300 blanks, but the caret must follow exactly 100: the newline at the front
  // of the search text rules out more.
  EXPECT_NE(out.find("\n" + std::string(100, ' ') + "^\n"), std::string::npos);
}

TEST(lexer, warnings_do_not_set_errors) {
  lexer lex;
  int errors = 0;
  lex.errors = &errors;
  lexer_reset(lex, "a\nb\n");
  while (next_token(lex) != 0) {
  }
  testing::internal::CaptureStdout();
  report_warning(lex, "w", 2);
  report_warning(lex, "plain", 0);
  report_at_line(lex, "e", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Line 2: w\n   b\n\nWarning: plain\nLine 1: e\n   a\n\n");
  EXPECT_EQ(errors, 1);
}

}  // namespace
