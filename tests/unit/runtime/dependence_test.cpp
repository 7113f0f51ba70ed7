// The order the block evaluator runs an instrument's audio-rate statements in: which statements must
// stay together sample by sample, and which may each run for a whole period, in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dependence.h"

namespace {

// A statement reading and writing cells; `sure` is the cell it assigns at every sample (-1: none).
statement_access cells(std::vector<int> reads, std::vector<int> writes, int sure = -1) {
  statement_access a;
  a.reads = std::move(reads);
  a.writes = std::move(writes);
  a.sure_write = sure;
  return a;
}

statement_access shared(unsigned reads, unsigned writes) {
  statement_access a;
  a.shared_reads = reads;
  a.shared_writes = writes;
  return a;
}

// A statement reading and changing tables or arrays, each by its number (0: any of its kind).
statement_access things(std::vector<pass_thing> reads, std::vector<pass_thing> writes) {
  statement_access a;
  a.thing_reads = std::move(reads);
  a.thing_writes = std::move(writes);
  return a;
}
const pass_thing sine{res_tables, 1}, line{res_tables, 2}, any_table{res_tables, 0}, notes{res_arrays, 2};

// The schedule written as "0 1 [2 3]": members in run order, cyclic components in brackets.
std::string written(const std::vector<pass_component>& order) {
  std::string out;
  for (const pass_component& c : order) {
    if (!out.empty()) out += ' ';
    if (c.cyclic) out += '[';
    for (std::size_t i = 0; i < c.members.size(); i++) out += (i ? " " : "") + std::to_string(c.members[i]);
    if (c.cyclic) out += ']';
  }
  return out;
}

struct schedule_case {
  const char* what;
  std::vector<statement_access> pass;
  const char* order;
};

// Cells are small numbers; x is 1, y is 2.
const schedule_case cases[] = {
    {"independent statements keep the program order", {cells({}, {1}, 1), cells({}, {2}, 2), cells({}, {})}, "0 1 2"},
    {"a value set earlier in the sample is read later", {cells({}, {1}, 1), cells({1}, {2}, 2)}, "0 1"},
    {"a recurrence across two statements stays sample by sample",
     {cells({2}, {1}, 1), cells({1}, {2}, 2), cells({1}, {})},
     "[0 1] 2"},
    {"a statement that reads its own last value is a cycle of one", {cells({1}, {1}, 1), cells({1}, {})}, "[0] 1"},
    {"a read between two assignments sees the first", {cells({}, {1}, 1), cells({1}, {}), cells({}, {1}, 1)},
     "0 1 2"},
    {"a conditional assignment before the read leaves the previous sample's value",
     {cells({1}, {1}), cells({1}, {}), cells({}, {1}, 1)},
     "[0 1 2]"},
    {"a read before the only assignment waits for it and takes its previous sample",
     {cells({1}, {2}, 2), cells({1}, {1}, 1), cells({2}, {})},
     "[1] 0 2"},
    {"a late reader that feeds the assignment stays with it", {cells({1}, {2}, 2), cells({2}, {1}, 1)}, "[0 1]"},
    {"a cycle with a late reader and a reader after the assignment takes the assignment in",
     {cells({1, 3}, {2}, 2), cells({1}, {1}, 1), cells({1, 2}, {3}, 3)},
     "[0 1 2]"},
    {"a table written and read by two statements", {things({line}, {}), things({}, {line})}, "[0 1]"},
    {"a table written does not tie the reads of another",
     {things({sine}, {}), things({line}, {line}), things({sine}, {})},
     "0 1 2"},
    {"a table that may be any table ties with every table", {things({sine}, {}), things({}, {any_table})}, "[0 1]"},
    {"a table and an array of the same number are apart", {things({notes}, {notes}), things({line}, {line})},
     "0 1"},
    {"an array written by index and read whole", {things({notes}, {}), things({}, {notes})}, "[0 1]"},
    {"two noise opcodes share the random source", {shared(res_random, res_random), shared(res_random, res_random)},
     "[0 1]"},
    {"outputs of two statements add per sample in order", {shared(0, res_io), shared(res_io, res_io)}, "0 1"},
    {"instances and the scheduler tie with everything", {shared(res_world, res_world), cells({}, {1}, 1)}, "[0 1]"},
    {"a statement that a cycle waits for runs first",
     {shared(res_random, res_random), cells({}, {1}, 1), [] {
        statement_access a = cells({1}, {});
        a.shared_reads = a.shared_writes = res_random;
        return a;
      }()},
     "1 [0 2]"},
};

TEST(Dependence, ScheduleOfAPass) {
  for (const schedule_case& c : cases) {
    std::vector<statement_access> pass = c.pass;
    EXPECT_EQ(written(schedule_pass(pass)), c.order) << c.what;
  }
}

}  // namespace
