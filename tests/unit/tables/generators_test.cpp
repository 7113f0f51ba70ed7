/*
 * Builds wavetables through the named generators and checks the entries, the lengths and the
 * messages of calls that fail. Two tables of cases do most of the work: one pairs a generator and
 * its numbers with the whole table expected, the other with the message that ends the run. Both go
 * through make with the opcode state of a test_env created inside the test, so no table or random
 * state passes from one test to the next. The later tests cover what a list of numbers cannot
 * express: bounds checks, tables as arguments, buzz against a formula, and random tables by their
 * statistics.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "table_testing.h"

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The first number in args is the size the generator is asked for, and the rest are its own
// parameters. The length of expected is checked too, so a case with size -1 also pins down the
// size the generator works out for itself.
struct gen_case {
  const char* generator;
  std::vector<float> args;
  std::vector<float> expected;  // the whole table
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// namespace of gen_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const gen_case& c, std::ostream* os) {
  *os << c.generator << "(";
  for (float a : c.args) *os << a << " ";
  *os << ")";
}

class generator_values : public testing::TestWithParam<gen_case> {};

// Both sizes are asserted before the loop because the loop indexes the data by the expected size.
// The two checks together also fix that data holds exactly length entries, with no extra one at
// the end.
TEST_P(generator_values, fill_the_table) {
  test_env env;
  const auto table = make(env.ops, GetParam().generator, values(GetParam().args));
  ASSERT_EQ(table->length, static_cast<int>(GetParam().expected.size()));
  ASSERT_EQ(table->data.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < GetParam().expected.size(); ++i)
    EXPECT_NEAR(table->data[i], GetParam().expected[i], 1e-5) << "entry " << i;
}

// With size -1 the length depends on the generator: data counts its values, step, lineseg and
// expseg take the last x plus one, while cubicseg and spline take the last x itself. So lineseg
// ending at x = 4 gives 5 entries, and spline ending at 4 gives 4. A segment leaves out its right
// end, which is why entry 4 of that lineseg is 0 and not 1. In harm the amplitudes belong to
// partials 1, 2, 3 and so on: {0.5, 0, 2} gives 0.5 - 2 = -1.5 at a quarter of the cycle.
INSTANTIATE_TEST_SUITE_P(
    cases, generator_values,
    testing::Values(
        gen_case{"data", {-1, 1, 2, 3}, {1, 2, 3}},
        gen_case{"data", {5, 1, 2}, {1, 2, 0, 0, 0}},
        gen_case{"data", {2, 1, 2, 3}, {1, 2}},
        gen_case{"data", {2.6f, 7}, {7, 0, 0}},  // sizes round half up
        gen_case{"step", {8, 0, 1, 4, 2, 8}, {1, 1, 1, 1, 2, 2, 2, 2}},
        gen_case{"step", {-1, 5, 1, 2, 3, 4}, {1, 1, 3, 3, 0}},  // x0 unused, entries after xn stay 0
        gen_case{"lineseg", {5, 0, 0, 4, 1}, {0, 0.25f, 0.5f, 0.75f, 0}},
        gen_case{"lineseg", {-1, 0, 0, 4, 1}, {0, 0.25f, 0.5f, 0.75f, 0}},
        // a zero-width segment jumps: the next line starts from its y
        gen_case{"lineseg", {6, 0, 0, 2, 1, 2, 5, 6, 1}, {0, 0.5f, 5, 4, 3, 2}},
        gen_case{"expseg", {4, 0, 1, 4, 16}, {1, 2, 4, 8}},
        gen_case{"expseg", {-1, 0, -1, 2, -4}, {-1, -2, 0}},
        // p(x) = 1 - 7/9 (x-1)^2 + 2/9 (x-1)^3, then -2 + 19/12 (x-5)^2 - 5/12 (x-5)^3
        gen_case{"cubicseg", {-1, 0, 0, 1, 1, 4, 0, 5, -2, 8, 1}, {0, 1, 4.f / 9, -1.f / 3, 0, -2, -5.f / 6, 1}},
        // x^3 / 8 on [0, 2]; then slope 1.5 at x = 2 carries into 1 + 1.5 d - d^3 / 2
        gen_case{"spline", {-1, 0, 0, 2, 1, 4, 0}, {0, 0.125f, 1, 2}},
        gen_case{"spline", {3, 0, 0, 2, 1, 4, 0}, {0, 0.125f, 1}},
        gen_case{"polynomial", {4, 0, 1, 0, 1}, {1, 0.75f, 0.5f, 0.25f}},  // entry 0 at xmax
        gen_case{"polynomial", {2, -1, 1, 1, 0, 1}, {2, 1}},
        gen_case{"window", {3, 1}, {0.06f, 0.98f, 0.06f}},
        gen_case{"window", {3, 2}, {0.5f, 1, 0.5f}},
        gen_case{"window", {5, 3}, {0, 0.5f, 1, 0.5f, 0}},
        gen_case{"window", {4, 3}, {0, 2.f / 3, 4.f / 3, 2.f / 3}},
        gen_case{"window", {3, 4}, {0.011109f, 0.606531f, 0.606531f}},
        gen_case{"window", {3, 5, 1}, {0.789848f, 1, 0.789848f}},  // 1 / I0(1) at the ends
        gen_case{"window", {3, 6}, {1, 1, 1}},
        gen_case{"window", {3, 7}, {0, 0, 0}},
        gen_case{"window", {1, 1}, {0.06f}},
        gen_case{"harm", {8, 1}, {0, 0.707107f, 1, 0.707107f, 0, -0.707107f, -1, -0.707107f}},
        gen_case{"harm", {4, 0.5f, 0, 2}, {0, -1.5f, 0, 1.5f}},
        gen_case{"harm_phase", {4, 1, pi / 2}, {1, 0, -1, 0}},
        gen_case{"harm_phase", {4, 0, 0, 1, pi / 4}, {1, -1, 1, -1}},  // the phase is scaled by the partial
        gen_case{"periodic", {4, 1, 2, 0, 0.5f, 2, 1, pi / 4, 0}, {1.5f, 1.5f, 1.5f, -2.5f}},
        gen_case{"periodic", {4, 0.5f, 1, 0, 0}, {0, 0.707107f, 1, 0.707107f}},  // f need not be whole
        gen_case{"empty", {3}, {0, 0, 0}}));

// The message is held without the prefix and the final newline, which the test adds. The two
// sample messages contain a newline of their own, so their output ends with two.
struct error_case {
  const char* generator;
  std::vector<float> args;
  const char* message;  // printed after "Runtime error: "
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.generator << ": " << c.message; }

class generator_errors : public testing::TestWithParam<error_case> {};

// The whole output is compared, so the wording, punctuation and section numbers in the cases must
// match the generators' messages character for character.
TEST_P(generator_errors, end_the_run_with_their_message) {
  test_env env;
  const std::string out = runtime_message([&] { make(env.ops, GetParam().generator, values(GetParam().args)); });
  EXPECT_EQ(out, std::string("Runtime error: ") + GetParam().message + "\n");
}

// Several cases sit just past a limit that the value cases reach: step of size 8 accepts x = 8 and
// refuses 9. A size of 0.4 rounds to 0 and counts as not given, and a y of 0 in expseg counts as a
// change of sign. The size limit is 2^26, where floats are 8 apart, so 67108872 is the first float
// above it. The size 3e9 does not fit an int and is reported as 2147483647.
INSTANTIATE_TEST_SUITE_P(
    cases, generator_errors,
    testing::Values(
        error_case{"nosuch", {1}, "Unknown table generator 'nosuch'"},
        error_case{"Harm", {1}, "Unknown table generator 'Harm'"},
        error_case{"sample", {-1}, "Bad call to 'sample' tablegen.\n"},
        error_case{"sample", {-1, 3}, "Bad call to 'sample' tablegen.\n"},  // a number, not a file name
        error_case{"data", {0, 1}, "Invalid size for generator 'data'."},
        error_case{"data", {-3, 1}, "Couldn't allocate space in new_table()."},
        error_case{"random", {0, 1, 0, 1}, "Invalid size for generator 'random'."},
        error_case{"random", {4, 1, 0}, "Need min and max for uniform random tablegen."},
        error_case{"random", {4, 2, 0}, "Need min and max for linear random tablegen."},
        error_case{"random", {4, 3}, "Need mean for exponential random tablegen."},
        error_case{"random", {4, 4, 0}, "Need mean and var for Gaussian random tablegen."},
        error_case{"random", {4, 5}, "Need mean for Poisson random tablegen."},
        error_case{"random", {4, 6, 0, 1}, "Unknown random tablegen."},
        error_case{"random", {4}, "Unknown random tablegen."},
        error_case{"step", {0, 0, 1, 4}, "Invalid size for generator 'step'."},
        error_case{"step", {8, 0}, "Not enough y-values for generator 'step'."},
        error_case{"step", {8, 0, 1}, "Not enough x-values for generator 'step'."},
        error_case{"step", {8, 0, 1, 4, 2}, "Not enough x-values for generator 'step'."},
        error_case{"step", {8, 0, 1, 4, 2, 9}, "Index out-of-bounds for generator 'step'."},
        error_case{"step", {8, 0, 1, 4, 2, 3}, "'step' x-values must be non-decreasing."},
        error_case{"lineseg", {0, 0, 0, 4, 1}, "Invalid size for generator 'lineseg'."},
        error_case{"lineseg", {5, 0, 0}, "Need at least two x-y pairs for generator 'lineseg'"},
        error_case{"lineseg", {5, 0, 0, 4}, "Not enough y-values for generator 'lineseg'"},
        error_case{"lineseg", {5, 0, 0, 6, 1}, "Index out-of-bounds for generator 'lineseg'."},
        error_case{"lineseg", {5, 0, 0, 4, 1, 2, 0}, "'lineseg' x-values must be non-decreasing."},
        error_case{"expseg", {0, 0, 1, 4, 2}, "Invalid size for generator 'expseg'."},
        error_case{"expseg", {5, 0, 1}, "Need at least two x-y pairs for generator 'expseg'"},
        error_case{"expseg", {5, 0, 1, 4, 2, 5}, "Not enough y-values for generator 'expseg'"},
        error_case{"expseg", {5, 0, 1, 6, 2}, "Index out-of-bounds for generator 'expseg'."},
        error_case{"expseg", {5, 0, 1, 4, 2, 2, 1}, "'expseg' x-values must be non-decreasing."},
        error_case{"expseg", {5, 0, 1, 4, 0}, "'expseg' y-values must all be the same sign."},
        error_case{"expseg", {5, 0, -1, 2, -2, 4, 1}, "'expseg' y-values must all be the same sign."},
        error_case{"cubicseg", {8, 1, 0, 2, 1, 4, 0, 6, -1, 8, 0}, "infl1 must be 0 for generator 'cubicseg' (5.10.8)."},
        error_case{"cubicseg", {8, 0, 0, 2, 1, 4, 0, 6}, "At least two x-values needed for generator 'cubicseg' (5.10.8)."},
        error_case{"cubicseg", {8, 0, 0, 2, 1, 4, 0, 6, -1, 8},
                   "Last value for generator 'cubicseg' must be a y-value (5.10.8)."},
        error_case{"cubicseg", {8, 0, 0, 4, 1, 4, 0, 6, -1, 8, 0},
                   "infl-values must be strictly between x-values in generator 'cubicseg' (5.10.8)."},
        error_case{"cubicseg", {20, 0, 0, 5, 1, 6, 0, 3, -1, 8, 0},
                   "x-values must be non-decreading in generatory 'cubicseg' (5.10.8)."},
        error_case{"spline", {4, 1, 0, 2, 1}, "x1 must be 0 for generator 'spline' (5.10.9)."},
        error_case{"spline", {4, 0, 0}, "At least two x-values needed for generator 'spline' (5.10.9)."},
        error_case{"spline", {4, 0, 0, 2}, "Last value for generator 'spline' must be a y-value (5.10.9)."},
        error_case{"spline", {4, 0, 0, 2, 1, 1, 0}, "x-values must be non-decreasing in generator 'spline' (5.10.9)."},
        error_case{"polynomial", {0.4f, 0, 1, 1}, "size must be given for generator 'polynomial' (5.10.10)."},
        error_case{"polynomial", {4, 0, 1}, "At least three parameters needed for generator 'polynomial' (5.10.10)."},
        error_case{"polynomial", {4, 1, 1, 1}, "Cannot use xmin = xmax in generator 'polynomial' (5.10.10."},
        error_case{"window", {0, 1}, "Invalid size for generator 'window'."},
        error_case{"window", {4}, "Must provide window type for generator 'window'."},
        error_case{"window", {4, 5}, "Must provide parameter for Kaiser window."},
        error_case{"harm", {0, 1}, "Invalid size for generator 'harm'."},
        error_case{"harm_phase", {0, 1, 0}, "Invalid size for generator 'harm_phase'."},
        error_case{"harm_phase", {4, 1, 0, 1}, "Not enough phase values for generator 'harm_phase'."},
        error_case{"periodic", {0, 1, 1, 0, 0}, "Invalid size for generator 'periodic'."},
        error_case{"periodic", {4, 1, 1, 0}, "Not enough values (4 per partial) for generator 'periodic'."},
        error_case{"buzz", {8, 1, 0}, "Not enough values for generator 'buzz'."},
        error_case{"buzz", {0, 0, 0, 0.5f}, "In generator 'harm', either nharm or size must be given (5.10.15)."},
        error_case{"empty", {0}, "Invalid size for generator 'empty'."},
        error_case{"empty", {67108872.0f}, "Table size 67108872 is larger than the 67108864 values a table may hold."},
        error_case{"harm", {3e9f, 1}, "Table size 2147483647 is larger than the 67108864 values a table may hold."}));

// Index 3 is the last of the four entries and 4 the first one refused. The "max 4" in the message
// is therefore the length, not the highest valid index. The name is set first because the message
// quotes it.
TEST(table_access, is_bounds_checked_with_the_table_name) {
  test_env env;
  auto t = new_table(4);
  t->name = "wave";
  table_set(*t, 3, 2.5f);
  EXPECT_EQ(table_get(*t, 3), 2.5f);
  EXPECT_EQ(runtime_message([&] { table_get(*t, 4); }),
            "Runtime error: Table index out of bounds: 'wave', index 4, max 4.\n");
  EXPECT_EQ(runtime_message([&] { table_set(*t, -1, 0); }),
            "Runtime error: Table index out of bounds: 'wave', index -1, max 4.\n");
}

// Names match exactly: a capital letter, a trailing space or an empty string is enough to be
// refused.
TEST(table_generator_names, are_the_sixteen) {
  for (const char* name : {"sample", "data", "random", "step", "lineseg", "expseg", "cubicseg", "spline",
                           "polynomial", "window", "harm", "harm_phase", "periodic", "buzz", "concat", "empty"})
    EXPECT_TRUE(is_table_generator(name)) << name;
  for (const char* name : {"oscil", "Harm", "harm ", "", "destroy"}) EXPECT_FALSE(is_table_generator(name)) << name;
}

TEST(concat, copies_the_tables_in_order_up_to_the_size) {
  test_env env;
  const auto a = make(env.ops, "data", values({-1, 1, 2}));
  const auto b = make(env.ops, "data", values({-1, 3, 4}));
  // Size 3 cuts the second table after its first value, -1 and 0 both take the full 2 + 2 = 4
  // entries, and 6 leaves two zeros at the end.
  struct {
    float size;
    std::vector<float> expected;
  } cases[] = {{3, {1, 2, 3}}, {-1, {1, 2, 3, 4}}, {0, {1, 2, 3, 4}}, {6, {1, 2, 3, 4, 0, 0}}};
  for (const auto& c : cases) {
    // Built by hand because two of the arguments are tables, not numbers. The records hold plain
    // pointers, so a and b must outlive the call.
    std::vector<arg_record> args(3);
    args[0].value = c.size;
    args[1].table = a.get();
    args[2].table = b.get();
    const auto t = make(env.ops, "concat", args);
    EXPECT_EQ(t->data, c.expected) << "size " << c.size;
    EXPECT_EQ(a->data, (std::vector<float>{1, 2}));  // the sources are left alone
  }
}

// buzz against the closed form of its geometric series of cosines.
TEST(buzz, matches_the_closed_form) {
  // The arguments are the size, the number of partials, the lowest partial and the rolloff. The
  // other three columns are the values in force once missing ones have been derived.
  struct {
    std::vector<float> args;
    int length, nharm, low;
  } cases[] = {
      {{16, 3, 1, 0.5f}, 16, 3, 1},
      {{0, 4, 2, 0.9f}, 12, 4, 2},     // no size: 2 low + 2 nharm
      {{16, 0, 2, -0.7f}, 16, 6, 2},   // no nharm: size / 2 - low
      {{17, -1, 2, 0.5f}, 17, 6, 2},   // size / 2 in integers
      {{8, 3, 0, 1}, 8, 3, 0},         // rolloff 1: every partial at 1, unscaled
  };
  test_env env;
  for (const auto& c : cases) {
    const auto t = make(env.ops, "buzz", values(c.args));
    ASSERT_EQ(t->length, c.length);
    const double r = c.args[3];
    // The absolute weights 1, |r|, |r|^2 and so on add up to (1 - |r|^nharm) / (1 - |r|), and the
    // scale is the inverse of that sum. With r = 0.5 and three partials the sum is 1.75, the scale
    // 4/7, and entry 0 comes out as 1. At r = 1 the quotient would be 0 / 0, so the scale is set
    // to 1.
    const double scale = r == 1 ? 1 : (1 - std::fabs(r)) / (1 - std::fabs(std::pow(r, c.nharm)));
    for (int i = 0; i < c.length; ++i) {
      const double theta = 2 * std::numbers::pi * i / c.length;
      const std::complex<double> z = r * std::polar(1.0, theta);
      // This sums r^k cos((low + 1 + k) theta) for k from 0 to nharm - 1, so low = 1 starts at the
      // second partial. At entry 0 with r = 1 the ratio would be 0 / 0; there each cosine is 1 and
      // the sum is nharm itself.
      const std::complex<double> series =
          i == 0 && r == 1 ? std::complex<double>(c.nharm)
                           : std::polar(1.0, (c.low + 1) * theta) * (1.0 - std::pow(z, c.nharm)) / (1.0 - z);
      EXPECT_NEAR(t->data[i], scale * series.real(), 1e-5) << "buzz " << c.args[0] << " entry " << i;
    }
  }
}

// A rolloff of -1 also has magnitude 1, so the usual scale would divide zero by zero although r is
// not equal to 1.
TEST(buzz, with_a_rolloff_of_minus_one_stays_finite) {
  test_env env;
  const auto t = make(env.ops, "buzz", values({8, 2, 0, -1}));
  EXPECT_NEAR(t->data[0], 0, 1e-6);  // 1 - 1, scale 1
  for (float v : t->data) EXPECT_TRUE(std::isfinite(v));
}

struct moments {
  double mean, variance, min, max;
};

// The table must not be empty, since min and max start from entry 0 and the sums are divided by
// the length.
moments measure(const wavetable& t) {
  moments m{0, 0, t.data[0], t.data[0]};
  for (float v : t.data) {
    m.mean += v;
    m.min = std::min<double>(m.min, v);
    m.max = std::max<double>(m.max, v);
  }
  // The mean has to be final before the second pass, which measures distances from it. The
  // variance is divided by the full length, not by one less.
  m.mean /= t.length;
  for (float v : t.data) m.variance += (v - m.mean) * (v - m.mean);
  m.variance /= t.length;
  return m;
}

// The fixed seed makes the draws repeatable, so the tolerances either hold on every run or fail on
// every run. The blocks draw one after another from the same generator, so adding, removing or
// reordering one changes the numbers the later blocks see.
TEST(random, distributions_have_their_range_and_moments) {
  test_env env;
  env.ops.random.reseed(7);
  constexpr float n = 40000;
  {
    const moments m = measure(*make(env.ops, "random", values({n, 1, 2, 4})));
    EXPECT_GE(m.min, 2);
    EXPECT_LE(m.max, 4);  // draws just below 1 round to max in a float
    EXPECT_NEAR(m.mean, 3, 0.02);
    // A uniform distribution has variance (max - min)^2 / 12, here 2^2 / 12.
    EXPECT_NEAR(m.variance, 4.0 / 12, 0.01);
  }
  {
    const moments m = measure(*make(env.ops, "random", values({n, 2, 1, 4})));  // density 2(x-1)/9 on [1, 4)
    EXPECT_GE(m.min, 1);
    EXPECT_LE(m.max, 4);
    // The rising density puts the mean two thirds of the way along, 1 + 2/3 * 3 = 3; uniform draws
    // on the same range would give 2.5.
    EXPECT_NEAR(m.mean, 3, 0.02);
  }
  {
    const moments m = measure(*make(env.ops, "random", values({n, 3, 0.5f})));
    EXPECT_GE(m.min, 0);
    // An exponential draw made from a logarithm could reach infinity, which the lower bound above
    // would let through.
    EXPECT_TRUE(std::isfinite(m.max));
    EXPECT_NEAR(m.mean, 0.5, 0.015);
    // The variance of an exponential distribution is its mean squared, 0.5^2.
    EXPECT_NEAR(m.variance, 0.25, 0.02);
  }
  {
    const moments m = measure(*make(env.ops, "random", values({n, 4, 1, 4})));
    EXPECT_TRUE(std::isfinite(m.min) && std::isfinite(m.max));
    EXPECT_NEAR(m.mean, 1, 0.05);
    // The last argument is the variance and not the standard deviation, which would give 16 here.
    EXPECT_NEAR(m.variance, 4, 0.15);
  }
}

// The average run follows from flooring: 1 / (e^(1/3) - 1) is about 2.53 zeros, and the closing 1
// makes it 3.53 entries for each one. Flooring is what brings this below the 4 that a mean of 3
// would suggest.
TEST(random, poisson_fills_runs_of_zeros_each_closed_by_a_one) {
  test_env env;
  env.ops.random.reseed(11);
  const auto t = make(env.ops, "random", values({40000, 5, 3}));
  int ones = 0;
  for (float v : t->data) {
    // Stops at the first stray value, since the count of ones below means nothing unless the table
    // holds only zeros and ones.
    ASSERT_TRUE(v == 0 || v == 1) << v;
    ones += v == 1;
  }
  // Runs of floor(exponential(3)) zeros average about 2.5, so one entry in about 3.5 is a 1.
  EXPECT_NEAR(static_cast<double>(t->length) / ones, 3.5, 0.1);
  // A mean of zero gives runs of no zeros.
  const auto dense = make(env.ops, "random", values({5, 5, 0}));
  EXPECT_EQ(dense->data, (std::vector<float>{1, 1, 1, 1, 1}));
}

}  // namespace
