// What the interpreter reads from the expanded instruments and the listings do not show: state cells,
// jump targets, presets, storage.
#include <string>
#include <vector>

#include "compile.h"

namespace {

// The core calls of an expression in the order the state cells are numbered.
void calls_in(const expr* e, std::vector<const expr*>& out) {
  if (!e) return;
  if (e->kind == OPCALL || e->kind == OPARRAY) out.push_back(e);
  if (e->kind == OPARRAY) {
    calls_in(e->op1, out);
  } else {
    calls_in(e->op1, out);
    calls_in(e->op2, out);
    calls_in(e->op3, out);
  }
  if (e->args)
    for (const expr* a : *e->args) calls_in(a, out);
}

const symbol* sym(const instr_decl* i, const std::string& name) { return find_symbol(i->sym, name); }

TEST(expand, state_cells_follow_oparrays_and_the_walk_order) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "instr a() {\n"
      "  table t(harm, 64, 1);\n"
      "  oparray oscil[3];\n"
      "  asig s;\n"
      "  ksig k;\n"
      "  if (abs(k) > 0) { s = oscil(t, sin(k)) + oscil[2](t, 220); }\n"
      "  s = oscil(t, 330);\n"
      "  output(s);\n"
      "}\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  const instr_decl* a = r.instr("a");
  EXPECT_EQ(sym(a, "oscil")->slot, 0);   // the oparray takes cells 0..2
  std::vector<const expr*> calls;
  calls_in(a->code->items[0]->ex, calls);
  calls_in(a->code->items[0]->code->items[0]->ex, calls);
  calls_in(a->code->items[1]->ex, calls);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]->state_cell, 3);   // abs: the guard before the block
  EXPECT_EQ(calls[1]->state_cell, 4);   // oscil, before its argument
  EXPECT_EQ(calls[2]->state_cell, 5);   // sin
  EXPECT_EQ(calls[3]->kind, OPARRAY);   // its cells come from the oparray
  EXPECT_EQ(calls[4]->state_cell, 6);
  EXPECT_EQ(a->ncells, 7);
}

TEST(expand, user_oparrays_leave_no_cells_and_inner_core_calls_get_their_own) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "aopcode v(ivar f) { table w(harm, 64, 1); return(oscil(w, f)); }\n"
      "instr a() { oparray v[4]; asig s; s = v[1](220) + v[3](110); output(s); }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  const instr_decl* a = r.instr("a");
  EXPECT_EQ(sym(a, "v"), nullptr);   // a user opcode's oparray is gone once expanded
  ASSERT_TRUE(sym(a, "oscil"));
  EXPECT_EQ(sym(a, "oscil")->type, OPARRAY);
  EXPECT_EQ(sym(a, "oscil")->width, 4);
  EXPECT_EQ(a->ncells, 4);
}

TEST(expand, returns_jump_back_to_the_calling_statement) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "kopcode f(ksig x) { if (x > 1) { return(1); } return(x); }\n"
      "instr a() { ksig k; k = f(k); }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  const block* b = r.instr("a")->code;
  ASSERT_EQ(b->size(), 3u);   // the if, the last return, the calling statement
  const statement* caller = b->items[2];
  EXPECT_EQ(b->items[0]->code->items[0]->jump, caller);
  EXPECT_EQ(b->items[1]->jump, caller);
  EXPECT_EQ(caller->jump, nullptr);
  EXPECT_EQ(caller->ex->term->name, "__rtn0");
  EXPECT_EQ(caller->ex->term->sym, sym(r.instr("a"), "__rtn0"));
}

TEST(expand, returns_continue_after_their_own_copy) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "kopcode f(ksig x) { if (x > 1) { return(1); } return(x); }\n"
      "instr a() { ksig k; k = f(k) + f(2); while (f(k)) { k = k - 1; } }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  const block* b = r.instr("a")->code;
  // if, return (first copy); by-value x, if, return (second copy); the caller; if, return; the while
  ASSERT_EQ(b->size(), 9u);
  const statement* second = b->items[2];
  const statement* caller = b->items[5];
  EXPECT_EQ(b->items[0]->code->items[0]->jump, second);   // the first copy ends, the second runs
  EXPECT_EQ(b->items[1]->jump, second);
  EXPECT_EQ(b->items[3]->code->items[0]->jump, caller);
  EXPECT_EQ(b->items[4]->jump, caller);
  // In the loop body the recomputed guard's returns go to an empty last statement: the body ends there.
  const block* body = b->items[8]->code;
  ASSERT_EQ(body->size(), 4u);   // k = k - 1; if, return; the end
  const statement* end = body->items[3];
  EXPECT_EQ(body->items[1]->code->items[0]->jump, end);
  EXPECT_EQ(body->items[2]->jump, end);
  EXPECT_EQ(end->lhs, nullptr);
  EXPECT_EQ(end->jump, nullptr);
}

TEST(expand, return_counter_runs_across_instruments) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "kopcode f(ksig x) { return(x); }\n"
      "instr a() { ksig k; k = f(k); }\n"
      "instr b() { ksig k; k = f(k) + f(1); }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  EXPECT_TRUE(sym(r.instr("a"), "__rtn0"));
  EXPECT_TRUE(sym(r.instr("b"), "__rtn1"));
  EXPECT_TRUE(sym(r.instr("b"), "__f2_x"));   // by value: a local of the call
  EXPECT_FALSE(sym(r.instr("b"), "__f1_x"));  // by reference: the caller's variable
}

TEST(expand, template_instruments_get_their_presets) {
  compiled r = compile(
      "global { outchannels 1; }\n"
      "template <a, b, c> preset <3>, <7> () map { x } with { <1>, <2>, <3> } { ksig k; k = x; }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  ASSERT_TRUE(r.instr("c"));
  ASSERT_TRUE(r.instr("a")->presets);
  EXPECT_EQ(r.instr("a")->presets->items[0]->value, 3);
  EXPECT_EQ(r.instr("b")->presets->items[0]->value, 7);
  EXPECT_EQ(r.instr("c")->presets, nullptr);
  EXPECT_EQ(r.instr("c")->code->items[0]->ex->term->value, 3);
}

TEST(expand, storage_keeps_used_variables_and_parameters) {
  compiled r = compile(
      "global { outchannels 1; ksig unused_global; }\n"
      "instr a(p, q) { ksig used[3], unused; asig s; used = p; output(s); }\n");
  ASSERT_FALSE(r.errors()) << r.messages;
  const instr_decl* a = r.instr("a");
  EXPECT_FALSE(sym(a, "unused"));
  EXPECT_FALSE(sym(a, "itime"));   // an unused standard name takes no storage
  EXPECT_EQ(sym(a, "p")->slot, 0);
  EXPECT_EQ(sym(a, "q")->slot, 1);
  EXPECT_EQ(sym(a, "used")->slot, 2);
  EXPECT_EQ(sym(a, "s")->slot, 5);
  EXPECT_EQ(a->sym->storage, 6);
  EXPECT_TRUE(find_symbol(r.global()->sym, "unused_global"));   // the global block keeps everything
}

TEST(expand, pathological_nesting_ends) {
  // Guards slower than their blocks make each level check its block again, and every call argument is
  // checked twice: at this depth the work would double forty times over without a bound.
  std::string body = "s = 1;";
  std::string call = "x";
  for (int i = 0; i < 40; i++) {
    body = "if (1) { " + body + " }";
    call = "sin(" + call + ")";
  }
  compiled r = compile("global { outchannels 1; }\ninstr a() { asig s; ksig k; " + body + " k = " + call + "; }\n");
  EXPECT_TRUE(r.errors());   // x is unknown
  EXPECT_EQ(r.instr("a")->code->items[0]->rate, ASIG);
}

}  // namespace
