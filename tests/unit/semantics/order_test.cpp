// The execution order of instruments: sequences, the startup instrument, and effects after their sources.
#include <string>
#include <vector>

#include "compile.h"

namespace {

// One row: the global statements and declared instruments that go in, and the order and error
// state that must come out.
struct order_case {
  const char* what;
  const char* global;        // global statements
  const char* instruments;   // names in declaration order, separated by spaces
  const char* order;         // expected execution order
  bool error;
};

// Instruments are declared in an order that differs from the expected one wherever a rule has to
// move something. In the "sequence(c, a)" row, c must precede a while b is unconstrained, so "a b
// c" becomes "b c a". The loop row expects an error and still a full order, so the pass must not
// drop or repeat an instrument when the constraints contradict each other.
const order_case order_cases[] = {
    {"declaration order by default", "", "a b c", "a b c", false},
    {"a sequence moves a later instrument first", "sequence(c, a);", "a b c", "b c a", false},
    {"sequences chain transitively", "sequence(c, b); sequence(b, a);", "a b c", "c b a", false},
    {"startup runs first", "", "a b startup", "startup a b", false},
    {"what is sequenced before startup stays before it", "sequence(b, startup);", "a b startup",
     "b startup a", false},
    {"a source routed to a bus runs before the effect it is sent to", "send(fx; ; bus); route(bus, src);",
     "fx src", "src fx", false},
    {"the dependency follows every bus of the effect's sends",
     "send(fx; ; b1); send(fx; ; b2); route(b2, src);", "fx other src", "other src fx", false},
    {"effects chained through buses", "send(fx1; ; b1); route(b1, src); send(fx2; ; b2); route(b2, fx1);",
     "fx2 fx1 src", "src fx1 fx2", false},
    {"an effect routed into its own bus is not ordered before itself", "send(fx; ; b); route(b, fx);", "fx a",
     "fx a", false},
    {"a sequence loop is an error; everything is still placed once", "sequence(a, b, a);", "a b c", "c a b",
     true},
};

// Writes the global block first and then one minimal instrument per name. For "a b c" the names
// start at 0, 2 and 4. The last search finds no space, so end is clamped to the text's size and
// start then passes it, which ends the loop. Names must be separated by exactly one space, or an
// empty name would be written.
std::string orchestra(const order_case& t) {
  std::string text = std::string("global { outchannels 1; ") + t.global + " }\n";
  std::string names = t.instruments;
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    text += "instr " + names.substr(start, end - start) + "() { output(1); }\n";
    start = end + 1;
  }
  return text;
}

TEST(order, execution_order_table) {
  for (const order_case& t : order_cases) {
    SCOPED_TRACE(t.what);
    // The checks alone fill in exec_order, so the later passes are not needed here.
    compiled r = compile(orchestra(t), upto::checks);
    std::string got;
    // The separator goes before every name but the first, so the joined text compares directly
    // with the row's order.
    for (const instr_decl* i : r.global()->exec_order) got += (got.empty() ? "" : " ") + i->name;
    EXPECT_EQ(got, t.order);
    EXPECT_EQ(r.errors(), t.error) << r.messages;
    // The order table gives every instrument its position in the run.
    for (std::size_t k = 0; k < r.global()->exec_order.size(); k++)
      EXPECT_EQ(r.global()->instr_order[r.global()->exec_order[k]->order], static_cast<int>(k));
  }
}

// Three buses cover the cases: "wide" places two sources side by side, "mono" takes a single
// channel, and "pair" gets sources of different widths from two separate route statements.
TEST(order, route_offsets_and_broadcast) {
  compiled r = compile(
      "global { outchannels 2; send(fx; ; wide); send(fx2; ; mono); route(wide, one, two); route(mono, one); "
      "send(fx3; ; pair); route(pair, one); route(pair, two); }\n"
      "instr one() { output(1); }\n"
      "instr two() { output(1, 2); }\n"
      "instr fx() { output(input); }\n"
      "instr fx2() { output(input); }\n"
      "instr fx3() { output(input); }\n",
      upto::checks);
  ASSERT_FALSE(r.errors()) << r.messages;
  // Finds the instrument's route into the named bus, or null when it has none; memberships without
  // a target bus are skipped. The instrument itself must exist, as the result of the lookup is
  // used unchecked.
  auto membership = [&](const char* inst, const char* bus_name) -> const route_membership* {
    for (const route_membership* m : r.instr(inst)->routes)
      if (m->to && m->to->name == bus_name) return m;
    return nullptr;
  };
  // "wide" takes one's channel and then two's two channels.
  ASSERT_TRUE(membership("two", "wide"));
  EXPECT_EQ(membership("one", "wide")->first_channel, 0);
  // Channels of one route statement are laid end to end: one fills channel 0, two starts at 1 and
  // fills 1 and 2, which gives the bus its width of 3.
  EXPECT_EQ(membership("two", "wide")->first_channel, 1);
  EXPECT_FALSE(membership("two", "wide")->broadcast);
  EXPECT_EQ(find_bus(r.global(), "wide")->width, 3);
  // A one-channel route into a two-channel bus adds its value to both channels.
  EXPECT_EQ(find_bus(r.global(), "pair")->width, 2);
  // Separate route statements both start from the bus's first channel, so the widest source sets
  // the width: 1 and 2 give 2, not 3.
  EXPECT_TRUE(membership("one", "pair")->broadcast);
  // Equal widths, one channel into one, need no broadcast.
  EXPECT_FALSE(membership("one", "mono")->broadcast);
  // An effect's input channels are the widths of the buses sent to it.
  EXPECT_EQ(r.instr("fx")->send_inchan, 3);
  EXPECT_EQ(r.instr("fx2")->send_inchan, 1);
}

// No route names output_bus and src puts out a single channel, so the expected width of 2 comes
// from outchannels and not from the sources. The effect it is sent to receives the same 2
// channels.
TEST(order, system_buses_have_the_channels_of_input_and_output) {
  compiled r = compile(
      "global { outchannels 2; send(rev; ; output_bus); }\n"
      "instr src() { output(1); }\n"
      "instr rev() { output(input); }\n",
      upto::checks);
  ASSERT_FALSE(r.errors()) << r.messages;
  EXPECT_TRUE(r.global()->output_bus_sent);
  EXPECT_EQ(find_bus(r.global(), "output_bus")->width, 2);
  EXPECT_EQ(r.instr("rev")->send_inchan, 2);
}

}  // namespace
