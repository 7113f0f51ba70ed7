// Arithmetic, pitch conversion and table access, called through the protocol by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/opcodes_math.h"
#include "opcode_testing.h"

namespace {

// One call by opcode name and the result it should give. A tol of 0 demands the exact value, which
// suits results a float can hold, such as 0.25 or 440; a result like 8.09 has no exact float and
// needs a small tolerance.
struct value_case {
  const char* name;
  std::vector<float> args;
  double want;
  double tol;
};

// The failure text prints c.args[0], so every case needs at least one argument. That is why the
// gettune row below passes a 0, although the opcode is also called with none.
void expect_values(opcode_env& ops, const std::vector<value_case>& cases) {
  for (const value_case& c : cases) {
    std::vector<arg_record> args;
    for (float v : c.args) args.push_back(val(v));
    for (int pass : {IVAR, KSIG, ASIG})   // stateless: the same value in every pass
      EXPECT_NEAR(call(ops, c.name, args, pass), c.want, c.tol) << c.name << "(" << c.args[0] << ") pass " << pass;
  }
}

// The decibel pair puts amplitude 1 at 90 dB: dbamp of 10 is 90 + 20 log10(10) = 110, and ampdb of
// 70 is 10 to the power (70 - 90) / 20 = 0.1. int cuts toward zero and frac keeps the sign, so
// -2.7 splits into -2 and -0.7, whereas floor takes -2.5 down to -3.
TEST(MathOpcodes, Values) {
  test_env env;
  expect_values(env.ops, {
                            {"int", {-2.7f}, -2, 0},
                            {"int", {2.7f}, 2, 0},
                            {"frac", {-2.7f}, -0.7, 1e-6},
                            {"frac", {3.25f}, 0.25, 0},
                            {"dbamp", {1}, 90, 0},
                            {"dbamp", {10}, 110, 1e-5},
                            {"ampdb", {90}, 1, 0},
                            {"ampdb", {70}, 0.1, 1e-7},
                            {"abs", {-3.5f}, 3.5, 0},
                            {"sgn", {0}, 0, 0},
                            {"sgn", {-0.1f}, -1, 0},
                            {"sgn", {7}, 1, 0},
                            {"exp", {1}, 2.7182818, 1e-6},
                            {"log", {1}, 0, 0},
                            {"sqrt", {2.25f}, 1.5, 0},
                            {"sin", {1.5707964f}, 1, 1e-7},
                            {"cos", {0}, 1, 0},
                            {"atan", {1}, 0.7853982, 1e-7},
                            {"pow", {2, 10}, 1024, 0},
                            {"pow", {9, 0.5f}, 3, 0},
                            {"log10", {1000}, 3, 1e-6},
                            {"asin", {1}, 1.5707964, 1e-7},
                            {"acos", {1}, 0, 0},
                            {"floor", {-2.5f}, -3, 0},
                            {"ceil", {-2.5f}, -2, 0},
                            {"min", {3, -1, 2, -0.5f}, -1, 0},
                            {"max", {3, -1, 7, -0.5f}, 7, 0},
                            {"max", {-4}, -4, 0},
                        });
}

// Arguments outside the domain raise no runtime error here: infinity or NaN comes back as the
// value, and the calling score has to cope with it.
TEST(MathOpcodes, OutOfDomainGivesTheFloatingPointResult) {
  test_env env;
  EXPECT_TRUE(std::isinf(call(env.ops, "log", {val(0)})));
  EXPECT_TRUE(std::isnan(call(env.ops, "sqrt", {val(-1)})));
  EXPECT_TRUE(std::isnan(call(env.ops, "asin", {val(2)})));
}

// Besides Hz there are three notations, and A at 440 Hz reads 8.75, 8.09 and 69 in them: octave
// with a decimal fraction, octave with the semitone in hundredths, and MIDI note. Octave 8 starts
// at note 60, so 8.09 is 60 + 9 = 69 and 8 + 9 / 12 = 8.75. Likewise note 54 is 8 - 6 / 12 = 7.5,
// and 7.25 is 3 semitones above 7, written 7.03.
TEST(PitchOpcodes, ValuesAtTheDefaultTuning) {
  test_env env;
  expect_values(env.ops, {
                            {"cpsoct", {8.75f}, 440, 0},
                            {"cpspch", {8.09f}, 440, 0},
                            {"cpsmidi", {69}, 440, 0},
                            {"octcps", {440}, 8.75, 0},
                            {"midicps", {440}, 69, 0},
                            {"octpch", {8.15f}, 8, 0},   // pitch class 15 is out of range: 0
                            {"octpch", {8.09f}, 8.75, 1e-6},
                            {"octpch", {-7.03f}, -7, 0},  // truncated octave; a negative class counts as 0
                            {"midipch", {8.00f}, 60, 0},
                            {"midipch", {8.09f}, 69, 0},
                            {"pchmidi", {61}, 8.01, 1e-6},
                            {"pchmidi", {59}, 7.11, 1e-6},
                            {"octmidi", {72}, 9, 0},
                            {"octmidi", {54}, 7.5, 1e-6},
                            {"midioct", {8.75f}, 69, 0},
                            {"pchoct", {8.5f}, 8.06, 1e-6},
                            {"pchoct", {7.25f}, 7.03, 1e-6},
                            {"pchcps", {440}, 8.09, 1e-6},
                            {"cpspch", {7.09f}, 220, 1e-4},
                            {"cpsmidi", {81}, 880, 1e-3},
                            {"cpsoct", {9.75f}, 880, 0},
                            {"gettune", {0}, 440, 0},
                        });
}

// midicps and pchcps take a note only once its frequency is reached, so 439.99 already falls to
// 68. midioct rounds to the nearest note instead: 8.0416 × 12 - 36 = 60.4992 gives 60. The
// expected values hold the results of float arithmetic, so computing in another precision or order
// can change these rows.
TEST(PitchOpcodes, AroundSemitoneBoundaries) {
  test_env env;
  // The floors make each conversion step at its boundary; the float constants decide a few of them.
  expect_values(env.ops, {
                            {"midicps", {466.17f}, 70, 0},   // A# is 466.1638 Hz
                            {"midicps", {466.16f}, 69, 0},
                            {"midicps", {439.99f}, 68, 0},
                            {"midioct", {8.0416f}, 60, 0},   // 60.4992 rounds down
                            {"midioct", {8.0417f}, 61, 0},   // 60.5004 rounds up
                            {"octpch", {7.11f}, 7 + 11 / 12.0, 1e-6},
                            {"octpch", {8.11f}, 8 + 10 / 12.0, 1e-6},   // 8.11 as a float lies below 8.11
                            {"octpch", {8.07f}, 8 + 6 / 12.0, 1e-6},    // likewise 8.07
                            {"pchcps", {466.17f}, 8.10, 1e-6},
                            {"pchcps", {466.16f}, 8.09, 1e-6},
                            {"pchmidi", {72}, 9, 1e-6},
                            {"pchmidi", {48}, 6.12, 1e-6},   // 12 × 0.083333336 exceeds 1: one octave lower
                        });
}

// The tuning is state of the opcode environment, kept in env.ops.tuning, so it carries over from
// one call to the next. A new test_env starts again at 440.
TEST(PitchOpcodes, SettuneRetunesEveryLaterConversion) {
  test_env env;
  EXPECT_EQ(call(env.ops, "settune", {val(442)}), 442);
  EXPECT_EQ(call(env.ops, "gettune", {}), 442);
  EXPECT_EQ(call(env.ops, "cpsmidi", {val(69)}), 442);
  EXPECT_EQ(call(env.ops, "cpsoct", {val(8.75f)}), 442);
  EXPECT_EQ(call(env.ops, "midicps", {val(442)}), 69);
  // NaN is in the list because it compares false with everything: a check written as "x <= 0 is an
  // error" would let it through.
  for (float bad : {0.0f, -440.0f, NAN})
    EXPECT_EQ(error_text([&] { call(env.ops, "settune", {val(bad)}); }),
              runtime_error_line("Global pitch must be positive."));
  // The rejected values must leave the last good tuning in place.
  EXPECT_EQ(env.ops.tuning, 442);
}

TEST(TableOpcodes, QueriesAndSetters) {
  test_env env;
  // The opcodes receive the table by address, so the setters below change t itself and its fields
  // can be checked directly.
  wavetable t = table_of({0, 10, 20, 30});
  t.srate = 22050;
  t.loop_start = 1;
  t.loop_end = 3;
  t.base_freq = 261.5f;
  opcode_env& ops = env.ops;
  EXPECT_EQ(call(ops, "ftlen", {tab(&t)}), 4);
  EXPECT_EQ(call(ops, "ftloop", {tab(&t)}), 1);
  EXPECT_EQ(call(ops, "ftloopend", {tab(&t)}), 3);
  EXPECT_EQ(call(ops, "ftsr", {tab(&t)}), 22050);
  EXPECT_EQ(call(ops, "ftbasecps", {tab(&t)}), 261.5f);

  EXPECT_EQ(call(ops, "ftsetloop", {tab(&t), val(4)}), 4);   // the length itself is accepted
  EXPECT_EQ(t.loop_start, 4);
  // The setter returns its argument as given, while the table stores the rounded index: 1.5
  // becomes 2, and 2.4 in ftsetend also becomes 2.
  EXPECT_EQ(call(ops, "ftsetloop", {tab(&t), val(1.5f)}), 1.5f);
  EXPECT_EQ(t.loop_start, 2);
  EXPECT_EQ(call(ops, "ftsetend", {tab(&t), val(2.4f)}), 2.4f);
  EXPECT_EQ(t.loop_end, 2);
  EXPECT_EQ(call(ops, "ftsetbase", {tab(&t), val(110)}), 110);
  EXPECT_EQ(t.base_freq, 110);
  // The sampling rate is cut, not rounded: 8000.9 is stored as 8000.
  EXPECT_EQ(call(ops, "ftsetsr", {tab(&t), val(8000.9f)}), 8000.9f);
  EXPECT_EQ(t.srate, 8000);
}

TEST(TableOpcodes, MessagesWithoutATable) {
  test_env env;
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"ftlen", "Table not created yet in ftlen()."},
      {"ftloop", "Table not created yet in ftloop()."},
      {"ftloopend", "Table not created yet in ftloop()."},
      {"ftsr", "Table not created yet in ftloop()."},
      {"ftbasecps", "Dynamic wavetable must be filled before it is used by ftbasecps()."},
      {"ftsetloop", "Dynamic wavetable must be filled before it is used by ftsetloop()."},
      {"ftsetend", "Dynamic wavetable must be filled before it is used by ftsetend()."},
      {"ftsetbase", "Dynamic wavetable must be filled before it is used by ftsetbase()."},
      {"ftsetsr", "Dynamic wavetable must be filled before it is used by ftsetsr()."},
      {"tableread", "Dynamic wavetable must be filled before it is used by tableread()."},
      {"tablewrite", "Dynamic wavetable must be filled before it is used by tablewrite()."},
  };
  // All opcodes get the same three arguments, as many as tablewrite takes. The numbers are
  // harmless 1s, so the null table is the only thing left to complain about.
  for (const auto& c : cases)
    EXPECT_EQ(error_text([&] { call(env.ops, c.name, {tab(nullptr), val(1), val(1)}); }),
              runtime_error_line(c.message))
        << c.name;
}

TEST(TableOpcodes, SetterChecks) {
  test_env env;
  wavetable t = table_of({0, 10, 20, 30});
  // With four entries a loop point may be from 0 to 4, the length included, so 4.5, -0.5 and 5 lie
  // just outside. NaN has to be refused as well, though it is neither below 0 nor above 4.
  const struct {
    const char* name;
    float x;
    const char* message;
  } cases[] = {
      {"ftsetloop", 4.5f, "Loop start out of bounds in ftsetloop()."},
      {"ftsetloop", -0.5f, "Loop start out of bounds in ftsetloop()."},
      {"ftsetloop", NAN, "Loop start out of bounds in ftsetloop()."},
      {"ftsetend", 5, "Loop end out of bounds in ftsetloop()."},
      {"ftsetbase", 0, "Base frequency must be positive in ftsetbase()."},
      {"ftsetsr", -1, "Sampling rate must be positive in ftsetsr()."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text([&] { call(env.ops, c.name, {tab(&t), val(c.x)}); }), runtime_error_line(c.message))
        << c.name << " " << c.x;
}

TEST(TableOpcodes, TablereadInterpolatesInsideTheTable) {
  test_env env;
  wavetable t = table_of({0, 10, 20, 30});
  // Halfway between entries 2 and 3: (20 + 30) / 2 = 25.
  EXPECT_NEAR(call(env.ops, "tableread", {tab(&t), val(2.5f)}), 25, 1e-5);
  EXPECT_EQ(call(env.ops, "tableread", {tab(&t), val(3)}), 30);
  // Switches the kind of interpolation for later reads. At a whole index the entry itself must
  // still come back, so the comparison is exact.
  env.ops.interp = 1;
  EXPECT_EQ(call(env.ops, "tableread", {tab(&t), val(1)}), 10);
  // The interpolate function wraps such positions round to the other end, but tableread refuses
  // them. The limit is the length, so 4.0 is already outside.
  for (float x : {4.0f, -0.25f})
    EXPECT_EQ(error_text([&] { call(env.ops, "tableread", {tab(&t), val(x)}); }),
              runtime_error_line(util::strformat("tableread out of bounds (index = %.2f, length = 4)", x)));
}

TEST(TableOpcodes, TablewriteRoundsItsIndex) {
  test_env env;
  wavetable t = table_of({0, 10, 20, 30});
  // 2.6 rounds to entry 3. The opcode returns 0, not the value written.
  EXPECT_EQ(call(env.ops, "tablewrite", {tab(&t), val(2.6f), val(-7)}), 0);
  // Comparing the whole table also shows that no other entry was touched.
  EXPECT_EQ(t.data, (std::vector<float>{0, 10, 20, -7}));
  call(env.ops, "tablewrite", {tab(&t), val(-0.4f), val(5)});   // rounds to 0
  EXPECT_EQ(t.data[0], 5);
  // 3.5 rounds up to 4, which is the length and so outside; the message shows the index before
  // rounding.
  EXPECT_EQ(error_text([&] { call(env.ops, "tablewrite", {tab(&t), val(3.5f), val(1)}); }),
            runtime_error_line("tableread out of bounds (index = 3.50, length = 4)"));
  // The index in the message is the rounded one. It fits adding 0.5 and cutting toward zero: -2
  // gives -1.5 and then -1, as -0.4 gave 0.1 and then 0 above.
  EXPECT_EQ(error_text([&] { call(env.ops, "tablewrite", {tab(&t), val(-2), val(1)}); }),
            runtime_error_line("Table index out of bounds: 't', index -1, max 4."));
}

TEST(Registry, FindsEveryFamilyByExactName) {
  // The names are drawn from different groups of opcodes, so a group that is not registered shows
  // up here as a null.
  for (const char* name : {"int", "tablewrite", "oscil", "grain", "kline", "port", "irand", "agaussrand"})
    EXPECT_NE(find_opcode_impl(name), nullptr) << name;
  // The lookup respects case and needs the whole name: osc does not find oscil. An unknown name
  // gives a null pointer and not an error, so callers have to test for it.
  for (const char* name : {"**END", "Oscil", "osc", ""}) EXPECT_EQ(find_opcode_impl(name), nullptr) << name;
}

}  // namespace
