// Widths of expressions: operands, conditionals, calls, and the input channels (-1) carried through.
#include <string>

#include "compile.h"
#include "semantics/core_opcodes.h"

namespace {

struct width_case {
  const char* expression;
  int width;
  bool error;
};

// Each expression is the right-hand side of an expression statement in this instrument.
const char* const width_orchestra_head =
    "global { outchannels 2; send(fx; ; b); route(b, src); }\n"
    "kopcode three(ksig x) { ksig v[3]; return(v); }\n"
    "kopcode pair(ksig a, ksig b) { return(a, b); }\n"
    "instr src() { output(1, 2); }\n"
    "instr fx() {\n"
    "  ksig k, v2[2], v3[3], o[outchannels];\n"
    "  oparray three[4];\n"
    "  table t(harm, 8, 1);\n";

const width_case width_cases[] = {
    {"k + 1", 1, false},
    {"v2 + 1", 2, false},
    {"1 - v3", 3, false},
    {"v2 * v2", 2, false},
    {"v2 + v3", 3, true},
    {"o", 2, false},                      // [outchannels]
    {"input", -1, false},
    {"input * 0.5", -1, false},           // the input channels stay as they are against a scalar
    {"input + v2", 2, false},
    {"-(v3)", 3, false},
    {"!v2", 2, false},
    {"k ? v2 : v2", 2, false},
    {"v2 ? v2 : k", 2, false},
    {"v2 ? k : v3", 3, true},
    {"v3[k]", 1, false},
    {"v3[v2]", 1, true},
    {"sasbf(1, 2)", 2, false},
    {"sasbf(1)", 2, true},
    {"oscil(t, 440)", 1, false},          // core opcodes return one value
    {"max(1, v3)", 1, false},             // repeated arguments may be arrays
    {"max(v3)", 1, true},                 // a formal of width 1 may not
    {"three(k)", 3, false},               // a user opcode returns its first return's widths
    {"pair(1, 2)", 2, false},
    {"pair(v2, 1)", 2, true},
    {"three[1](k)", 3, false},
    {"three[v2](k)", 3, true},
    {"nosuch(1)", 0, true},
    {"unknown + 1", 1, true},             // an unknown name keeps no width; the scalar decides
};

TEST(width, expression_width_table) {
  for (const width_case& t : width_cases) {
    SCOPED_TRACE(t.expression);
    compiled r = compile(std::string(width_orchestra_head) + "  " + t.expression + ";\n}\n", upto::checks);
    const block* b = r.instr("fx")->code;
    ASSERT_EQ(b->size(), 1u);
    EXPECT_EQ(b->items[0]->ex->width, t.width);
    EXPECT_EQ(r.errors(), t.error) << r.messages;
  }
}

struct assign_case {
  const char* statement;
  bool error;
};

const assign_case assign_cases[] = {
    {"v2 = 1;", false},         // a scalar fills every element
    {"v2 = v2 * 2;", false},
    {"v2 = v3;", true},
    {"k = v2;", true},
    {"MIDIctrl = 1;", false},
    {"MIDIctrl[3] = 1;", false},
    {"itime = 1;", true},
    {"t = 1;", true},
    {"k = pair(1, 2);", true},
    {"v2 = pair(1, 2);", false},
};

TEST(width, assignment_table) {
  for (const assign_case& t : assign_cases) {
    SCOPED_TRACE(t.statement);
    compiled r = compile(std::string(width_orchestra_head) + "  " + t.statement + "\n}\n", upto::checks);
    EXPECT_EQ(r.errors(), t.error) << r.messages;
  }
}

TEST(width, channel_widths_of_instruments) {
  compiled r = compile(
      "global { outchannels 2; send(fx; ; b); route(b, src); }\n"
      "instr src() { ksig k; if (k) { output(1, 2, 3); } else { output(1); } }\n"
      "instr fx() { output(input); }\n"
      "instr quiet() { }\n",
      upto::checks);
  ASSERT_FALSE(r.errors()) << r.messages;
  EXPECT_EQ(r.instr("src")->outwidth, 3);   // the first output wider than 1, inside the if
  EXPECT_EQ(r.instr("fx")->inwidth, 3);
  EXPECT_EQ(r.instr("fx")->outwidth, 3);    // input counts as the channels routed into its bus
  EXPECT_EQ(r.instr("quiet")->outwidth, 0);
}

TEST(width, core_opcode_table) {
  EXPECT_EQ(core_opcode_repeat_type("min"), XSIG);
  EXPECT_EQ(core_opcode_repeat_type("oscil"), -1);
  EXPECT_EQ(core_opcode_repeat_type("nosuch"), 0);
  EXPECT_EQ(core_opcode_find("**END"), nullptr);
  EXPECT_EQ(core_opcode_count, 106);
  EXPECT_STREQ(core_opcodes[core_opcode_count].name, "**END");
  // The declared opcodes carry the rows' parameters, optional ones negated, named "<builtin>".
  compiled r = compile("", upto::checks);
  const symbol* s = find_opcode(r.global()->sym, "loscil");
  ASSERT_TRUE(s && s->opcode);
  EXPECT_EQ(s->type, AOPCODE);
  ASSERT_EQ(s->opcode->params->size(), 5u);
  EXPECT_EQ(s->opcode->params->items[0]->type, TABLE);
  EXPECT_EQ(s->opcode->params->items[4]->type, -IVAR);
  EXPECT_EQ(s->opcode->params->items[4]->name->name, "<builtin>");
  EXPECT_EQ(find_opcode(r.global()->sym, "fft")->type, SPECIALOP);
}

}  // namespace
