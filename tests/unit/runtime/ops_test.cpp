// What an operation means, as every evaluator takes it: the operators by token, the divide-by-zero
// end, the saturating index rounding and the table-argument test.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "library/wavetable.h"
#include "runtime/ops.h"
#include "util/fatal.h"

namespace {

// Pins down single operations by calling them directly, with no orchestra or decoder. A token is
// first turned into an operator_id, which then serves both to compute a result and to look up the
// operator's arity, text, token and whether it can fail. The tests share no state, so each can run
// alone.
TEST(Ops, EveryOperatorTokenAndItsMeaning) {
  const struct {
    int token;
    float a, b, c, want;
    int arity;
  } cases[] = {
      {PLUS, 2, 3, 0, 5, 2},   {MINUS, 2, 3, 0, -1, 2}, {STAR, 2, 3, 0, 6, 2},  {SLASH, 3, 2, 0, 1.5f, 2},
      {GT, 3, 2, 0, 1, 2},     {LT, 3, 2, 0, 0, 2},     {GEQ, 2, 2, 0, 1, 2},   {LEQ, 3, 2, 0, 0, 2},
      {EQEQ, 2, 2, 0, 1, 2},   {NEQ, 2, 2, 0, 0, 2},    {AND, 2, 0, 0, 0, 2},   {OR, 0, -1, 0, 1, 2},
      {UMINUS, 2, 0, 0, -2, 1}, {NOT, 0, 0, 0, 1, 1},   {NOT, -3, 0, 0, 0, 1},  {Q, 1, 4, 5, 4, 3},
      {Q, 0, 4, 5, 5, 3},
  };
  for (const auto& c : cases) {
    operator_id op;
    // Has to stop the test on failure, because op has no value until operator_of sets one.
    ASSERT_TRUE(operator_of(c.token, op)) << c.token;
    EXPECT_EQ(ops::apply(op, c.a, c.b, c.c), c.want) << info(op).text;
    EXPECT_EQ(info(op).arity, c.arity) << info(op).text;
    EXPECT_EQ(info(op).token, c.token);
    // Only division can end the run.
    EXPECT_EQ(info(op).can_fail, c.token == SLASH) << info(op).text;
  }
  operator_id op;
  EXPECT_FALSE(operator_of(LP, op));
  EXPECT_FALSE(operator_of(OPCALL, op));
}

TEST(Ops, DivisionByZeroEndsTheRun) {
  testing::internal::CaptureStdout();
  // Stays -1 if nothing is thrown, so a division that returned would fail the status check too.
  int status = -1;
  try {
    ops::apply(operator_id::div, 1, 0);
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    status = e.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime error: Divide by zero.\n\n");
  EXPECT_EQ(status, 1);
}

// The negative rows fit adding 0.5 and dropping the fraction: -1.6 becomes -1.1 and then -1, while
// 2.5 becomes 3. NaN goes to INT_MAX, like values too large for an int.
TEST(Ops, IndexRoundsHalfUpAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float v;
    int want;
  } cases[] = {
      {0, 0},        {0.49f, 0},     {0.5f, 1},          {2.5f, 3},         {-0.4f, 0},
      {-0.6f, 0},    {-1.6f, -1},    {3e9f, INT_MAX},    {-3e9f, INT_MIN},  {nan, INT_MAX},
      {INFINITY, INT_MAX},           {-INFINITY, INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ops::index(c.v), c.want) << c.v;
  // An index already at the limit stays there when an offset is added, instead of overflowing.
  EXPECT_EQ(ops::element(INT_MAX, 3), INT_MAX);
  EXPECT_EQ(ops::element(4, 3), 7);
}

TEST(Ops, AnIdentifierPassesATableWhenItIsOneOrItsCellHoldsOne) {
  symbol table_var, plain_var, empty_table;
  table_var.type = TABLE;
  table_var.width = 1;
  plain_var.type = KSIG;
  plain_var.width = 1;
  empty_table.type = TABLE;
  empty_table.width = 0;
  wavetable t;
  const value_cell bare, holding{0, &t};
  EXPECT_TRUE(ops::passes_table(&table_var, bare));
  EXPECT_FALSE(ops::passes_table(&plain_var, bare));
  EXPECT_TRUE(ops::passes_table(&plain_var, holding));
  // A TABLE symbol of width 0 passes no table, even when the cell holds one.
  EXPECT_FALSE(ops::passes_table(&empty_table, holding));
  // Asks about the symbol alone, so plain_var gets false although a cell holding a table would
  // pass one.
  EXPECT_TRUE(ops::always_passes_table(&table_var));
  EXPECT_FALSE(ops::always_passes_table(&plain_var));
}

}  // namespace
