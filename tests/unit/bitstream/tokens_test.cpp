// The token table: both lookups, the repeated rows, and the texts of symbol numbers.
#include <set>
#include <string>

#include "bitstream/elements.h"
#include "bitstream/tokens.h"
#include "gtest/gtest.h"

// Pins down the mapping between token numbers and their texts, then the naming of symbols and the
// check for plain identifiers. The table is walked row by row for its size and its repeats, while
// sa_token_value and sa_token_text are tried on chosen entries and then chained over the whole
// table. Repeated rows are what make the two directions differ, so several tests turn on which row
// a lookup picks. The tests share no state and can run in any order.
TEST(tokens, table_has_212_rows_and_209_values) {
  EXPECT_EQ(sa_token_table.size(), 212u);
  std::set<int> values;
  for (const sa_token_row& row : sa_token_table) values.insert(row.value);
  // Three fewer than the rows: gettune, settune and ftsetsr each fill two rows with one value. The
  // two buzz rows have different values, so both count here.
  EXPECT_EQ(values.size(), 209u);
}

TEST(tokens, lookups_by_text) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"aopcode", 1},   {"preset", 37},      {"interp", 36},     {"instr", 10},     {"xsig", 35},
      {"k_rate", 48},   {"ingroup", 58},     {"itime", 70},      {"channel", 72},   {"startup", 75},
      {"&&", 80},       {"-", 86},           {",", 101},         {"!", 103},        {"sample", 111},
      {"polynomial", 118}, {"window", 120},  {"buzz", 124},      {"empty", 126},    {"int", 128},
      {"aline", 174},   {"kexpon", 176},     {"oscil", 169},     {"gettune", 225},  {"settune", 226},
      {"ftsr", 227},    {"ftsetsr", 228},    {"speedt", 232},    {"idump", 246},    {"adump", 248},
      {"listenerDirection", 64},
      // not in the table: case matters, no partial matches, no payload names
      {"inGroup", -1},  {"Instr", -1},       {"osc", -1},        {"oscill", -1},    {"", -1},
      {"symbol", -1},
  };
  // An unknown text gives -1, the empty string included.
  for (const auto& c : cases) EXPECT_EQ(sa_token_value(c.text), c.value) << c.text;
}

TEST(tokens, lookups_by_value) {
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {1, "aopcode"}, {37, "preset"}, {58, "ingroup"}, {93, ":"},       {101, ","},
      {111, "sample"}, {124, "buzz"}, {181, "buzz"},   {169, "oscil"},   {225, "gettune"},
      {228, "ftsetsr"}, {248, "adump"},
  };
  for (const auto& c : cases) {
    const char* text = sa_token_text(c.value);
    // A null text ends the whole test here, so later cases are not tried.
    ASSERT_NE(text, nullptr) << c.value;
    EXPECT_STREQ(text, c.text) << c.value;
  }
  // Gaps between the table's values as well as numbers beyond its ends. The -1 is also what a
  // failed text lookup returns, so passing that on gives null.
  for (int v : {0, 38, 47, 69, 71, 76, 104, 110, 119, 127, 175, 233, 240, 241, 242, 243, 244, 245, 249, 255, 256, -1})
    EXPECT_EQ(sa_token_text(v), nullptr) << v;
}

TEST(tokens, first_row_wins_for_repeated_texts) {
  // buzz: the generator row comes first, so the text encodes as 124 and both values decode to buzz.
  int buzz_rows = 0;
  for (const sa_token_row& row : sa_token_table)
    if (std::string(row.text) == "buzz") ++buzz_rows;
  EXPECT_EQ(buzz_rows, 2);
  EXPECT_EQ(sa_token_value("buzz"), 124);
  for (const char* twice : {"gettune", "settune", "ftsetsr"}) {
    int rows = 0;
    for (const sa_token_row& row : sa_token_table)
      if (std::string(row.text) == twice) {
        ++rows;
        // Both rows carry the same value, so which one the search meets first makes no difference,
        // unlike buzz.
        EXPECT_EQ(row.value, sa_token_value(twice));
      }
    EXPECT_EQ(rows, 2) << twice;
  }
}

TEST(tokens, every_row_round_trips_through_both_lookups) {
  for (const sa_token_row& row : sa_token_table) {
    const int value = sa_token_value(row.text);
    ASSERT_NE(value, -1) << row.text;
    EXPECT_STREQ(sa_token_text(value), row.text);
    // Row 181 is buzz again: its text encodes as 124, which still decodes to buzz, so the text
    // survives but the number does not.
    if (row.value != 181) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
}

// These token numbers have no fixed text, so a caller must handle them before using sa_token_text
// and its null.
TEST(tokens, payload_tokens_are_outside_the_table) {
  for (int v : {sa_tok::symbol, sa_tok::number, sa_tok::integer, sa_tok::string, sa_tok::byte, sa_tok::end})
    EXPECT_EQ(sa_token_text(v), nullptr);
}

TEST(tokens, symbol_names_without_table) {
  EXPECT_EQ(sa_default_symbol_name(0), "_sym_0");
  EXPECT_EQ(sa_default_symbol_name(65535), "_sym_65535");
  // A null table is allowed and gives the default name.
  EXPECT_EQ(sa_symbol_text(nullptr, 12), "_sym_12");
}

TEST(tokens, symbol_names_from_table) {
  sa_symbol_table table;
  table.names = {sa_sym_name("tone"), sa_sym_name("amp")};
  EXPECT_EQ(sa_symbol_text(&table, 0), "tone");
  EXPECT_EQ(sa_symbol_text(&table, 1), "amp");
  // Two names cover symbols 0 and 1. Number 2 is past the end, so text_of gives null and
  // sa_symbol_text falls back to the default name.
  EXPECT_EQ(sa_symbol_text(&table, 2), "_sym_2");
  EXPECT_EQ(table.text_of(2), nullptr);
}

// Being in the token table does not rule a name out: oscil passes, while instr and preset fail.
// Case counts, so Instr passes.
TEST(tokens, plain_identifiers) {
  for (const char* yes : {"a", "_", "tone", "_sym_3", "Instr", "instr1", "if_", "x9", "oscil", "inGroup"})
    EXPECT_TRUE(is_plain_identifier(yes)) << yes;
  for (const char* no : {"", "9a", "a b", "a-b", "../x", "a/b", "x\"", "a\n", "é", "instr", "if", "preset",
                         "interp", "table", "sasbf", "\\x"})
    EXPECT_FALSE(is_plain_identifier(no)) << no;
}
