/*
 * Parses small instruments and compares the text print_block writes for them with the expected
 * prefix form. listing carries a body from text to tree to printed text, dropping whatever the
 * parser prints. The later tests work on trees directly, setting rates and a jump by hand or
 * copying an expression built without the parser.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/parser.h"
#include "frontend/tree_build.h"
#include "case_names.h"

namespace {

// Parses an instrument whose body is `body` and prints its statements.
std::string listing(const std::string& body, int width = 1) {
  lexer lex;
  orchestra orc;
  lexer_reset(lex, "instr t() {\n" + body + "\n}\n");
  parser_state ps{lex, orc, {}, {}};
  testing::internal::CaptureStdout();
  parse_orchestra(ps);
  testing::internal::GetCapturedStdout();
  // Returned instead of reading instrs[0], which need not exist; it matches no expected listing,
  // so the case fails.
  if (orc.instrs.size() != 1) return "<parse failed>";
  // Widths are the checks' business; give every name the same width for the listing.
  struct setw {
    int w;
    // Only names and array references get the width, but the walk goes through operands and
    // arguments too: in t[i](1, 2) the call prints no width while its index prints as i (1).
    void expr_(expr* e) {
      if (!e) return;
      if (e->kind == IDENT || e->kind == ARRAYREF) e->width = w;
      expr_(e->op1), expr_(e->op2), expr_(e->op3);
      if (e->args) for (expr* a : *e->args) expr_(a);
    }
    // Null blocks and expressions end the walk, so a statement without an else branch or a
    // left-hand side, such as foo(x);, needs no case of its own.
    void block_(block* b) {
      if (!b) return;
      for (statement* s : *b) {
        expr_(s->lhs), expr_(s->ex);
        if (s->params) for (expr* a : *s->params) expr_(a);
        block_(s->code), block_(s->else_code);
      }
    }
  } w{width};
  w.block_(orc.instrs[0]->code);
  testing::internal::CaptureStdout();
  print_block(orc.instrs[0]->code);
  return testing::internal::GetCapturedStdout();
}

struct print_case {
  const char* body;
  const char* printed;
};

class printer : public testing::TestWithParam<print_case> {};

TEST_P(printer, prints_prefix_form) { EXPECT_EQ(listing(GetParam().body), GetParam().printed); }

// The printed order shows how the parser grouped the operators. In a = - b * c the minus covers
// the whole product, while in !b * c the ! takes only b. a = x ? 1 : y ? 2 : 3 groups to the left:
// the choice between 1 and y is the condition for 2 or 3. Trailing blanks count in the comparison.
INSTANTIATE_TEST_SUITE_P(
    cases, printer,
    testing::Values(
        print_case{"a = b + c * 2;", "a (1) := + b (1) * c (1) 2.00 \n"},
        print_case{"a = (b + c) * 2;", "a (1) := * + b (1) c (1) 2.00 \n"},
        print_case{"a = b ? c : -d;", "a (1) := (b (1)  ? c (1)  : u- d (1) ) \n"},
        print_case{"a = - b * c;", "a (1) := u- * b (1) c (1) \n"},
        print_case{"a = !b * c;", "a (1) := * !b (1) c (1) \n"},
        print_case{"a = x ? 1 : y ? 2 : 3;", "a (1) := ((x (1)  ? 1.00  : y (1) )  ? 2.00  : 3.00 ) \n"},
        print_case{"a = b < c == d;", "a (1) := == < b (1) c (1) d (1) \n"},
        print_case{"a[2] = t[i](1, 2) + f() + sasbf(1);",
                   "a[2.00 ] (1) := + + t[i (1) ] (1.00 , 2.00 ) f(<null list> ) sasbf(1.00 ) \n"},
        print_case{"foo(x);", "<NULL> := foo(x (1) ) \n"},
        print_case{"if (a) { }", "if ( a (1) ) { \n<null block>\n}\n"},
        print_case{"if (a) { b = 1; } else { c = 2; }",
                   "if-else ( a (1) ) { \nb (1) := 1.00 \n} else {\nc (1) := 2.00 \n}\n"},
        print_case{"while (a < 3) { a = a + 1; }", "while ( < a (1) 3.00 ) { \na (1) := + a (1) 1.00 \n}\n"},
        print_case{"instr x(0, 1, p);", "start instr [x] (0.00 , 1.00 , p (1) )\n"},
        print_case{"output(a, b);", "output ( a (1) , b (1) )\n"},
        print_case{"outbus(bus1, a);", "outbus [bus1] ( a (1) )\n"},
        print_case{"spatialize(a, 1, 2, 3);", "spatialize ( a (1) , 1.00 , 2.00 , 3.00 )\n"},
        print_case{"extend(0.5);", "extend (0.50 )\n"},
        print_case{"turnoff;", "turnoff\n"},
        print_case{"return(a);", "return ( a (1) )\n"}),
    [](const testing::TestParamInfo<print_case>& info) { return case_name(info.index, info.param.body); });

TEST(printer, empty_block_and_rate_tags) {
  EXPECT_EQ(listing(""), "<null block>\n");
  lexer lex;
  orchestra orc;
  // Parsed here rather than through listing, since the tree has to be changed before it is
  // printed; with no width pass the names show 0.
  lexer_reset(lex, "instr t() { a = 1; b = 2; c = 3; }");
  parser_state ps{lex, orc, {}, {}};
  testing::internal::CaptureStdout();
  parse_orchestra(ps);
  testing::internal::GetCapturedStdout();
  auto& code = *orc.instrs[0]->code;
  code.items[0]->rate = KSIG;
  code.items[1]->rate = SPECIALOP;
  code.items[2]->jump = code.items[0];
  testing::internal::CaptureStdout();
  print_block(&code);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{KSIG} a (0) := 1.00 \n{SPECIALOP} b (0) := 2.00 \nc (0) := 3.00  (then JUMP)\n");
}

TEST(tree_copy, copies_are_deep_and_keep_annotations) {
  tree_arena arena;
  expr* e = new_expr(arena, new_ident_expr(arena, "a", 1), new_number_expr(arena, "0.1", 1), nullptr, PLUS, 1);
  e->width = 2;
  e->rate = KSIG;
  // The copy takes the line passed in, 7, while width and rate come from the original.
  expr* c = copy_expr(arena, e, 7);
  ASSERT_NE(c, e);
  ASSERT_NE(c->op1, e->op1);
  EXPECT_EQ(c->op1->term->name, "a");
  EXPECT_EQ(c->line, 7);
  EXPECT_EQ(c->width, 2);
  EXPECT_EQ(c->rate, KSIG);
  EXPECT_FLOAT_EQ(c->op2->term->value, 0.1f);
  // Distinct expr nodes could still share a term; renaming through the copy shows that they do
  // not.
  c->op1->term->name = "b";
  EXPECT_EQ(e->op1->term->name, "a");
}

}  // namespace
