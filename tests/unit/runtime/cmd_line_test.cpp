// --help and the argument reader read one table; these keep them from drifting apart in either
// direction: every option the reader accepts is on a line of --help, and every option a line of
// --help names is one the reader accepts.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cmd_line.h"
#include "util/fatal.h"

namespace {

// The options named at the start of the option lines of --help ("   -x ..." and "   -h, --help ..."),
// and the two of the usage text's first lines.
std::set<std::string> options_named_by_help() {
  std::set<std::string> named = {"-orc", "-bitstream"};
  std::istringstream in(full_help_text());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("   -", 0) != 0) continue;
    const std::string names = line.substr(3, line.find(" : ") - 3);
    std::istringstream words(names);
    for (std::string w; words >> w;) {
      if (w.back() == ',') w.pop_back();
      if (w[0] == '-') named.insert(w);
    }
  }
  return named;
}

// Parses one option, given with a value when it asks for one; the exit status it ends with, -1 when it
// ends none, -2 when it is an unknown option.
int parse_status(const std::string& option, bool with_value = false) {
  std::vector<std::string> args = {"orvane", option};
  if (with_value) args.push_back("5");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  cmd_line cmd;
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    parse_cmd_line(cmd, static_cast<int>(argv.size()), argv.data());
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    status = e.status;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  if (out.find("Unknown option") != std::string::npos) return -2;
  if (!with_value && out.find("needs a value") != std::string::npos) return parse_status(option, true);
  return status;
}

TEST(CmdLine, EveryAcceptedOptionIsOnALineOfHelp) {
  const std::set<std::string> named = options_named_by_help();
  for (const cmd_option& o : cmd_options()) EXPECT_TRUE(named.count(o.shown)) << o.shown << " is not in --help";
}

TEST(CmdLine, EveryOptionOfHelpIsAccepted) {
  for (const std::string& name : options_named_by_help()) {
    const int status = parse_status(name);
    EXPECT_NE(status, -2) << name << " is shown by --help but the reader does not know it";
  }
}

TEST(CmdLine, HelpEndsWithStatusZeroAndUsageWithOne) {
  EXPECT_EQ(parse_status("-h"), 0);
  EXPECT_EQ(parse_status("--help"), 0);
  EXPECT_EQ(parse_status("-help"), 1);
}

}  // namespace
