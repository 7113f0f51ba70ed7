// The block programs of an instrument's audio pass as planned before the run: the buffers a pass needs
// once the results of its steps share places by liveness, and the chunk length.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"

namespace {

// The decoder prepared for `orchestra` (one instrument), up to the point where the run begins.
std::unique_ptr<sa_decoder> prepared(const std::string& orchestra, int chunk = 0) {
  const auto dir = std::filesystem::temp_directory_path() / ("block_plan_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "orc.saol") << orchestra;
  std::ofstream(dir / "sco.sasl") << "0 x 1\n1 end\n";
  static cmd_line cmd;
  cmd = cmd_line{};
  cmd.orc_file = (dir / "orc.saol").string();
  cmd.sco_file = (dir / "sco.sasl").string();
  auto sa = std::make_unique<sa_decoder>();
  start_decoder(*sa, cmd);
  sa->evaluator = evaluator_kind::block;
  sa->block_chunk = chunk;
  start_run(*sa);
  std::filesystem::remove_all(dir);
  return sa;
}

const block_pass_plan& audio_plan(const sa_decoder& sa) {
  for (const auto& p : sa.plans)
    if (p && p->block_pass) return *p->block_pass;
  ADD_FAILURE() << "no block plan";
  static const block_pass_plan none;
  return none;
}

// Two variables shared between statements keep a buffer each for the pass; the intermediate results
// of `b` need three places at most at once (two sums' operands and the sum), and the output's two
// fit into those.
const char* const chain =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr x() {\n"
    "  asig a, b;\n"
    "  a = 1;\n"
    "  b = (a * 2 + a * 3) + a * 4;\n"
    "  output(b * 0.5 + a);\n"
    "}\n";

TEST(BlockPlan, ResultsShareBuffersOnceTheyAreDead) {
  const auto sa = prepared(chain);
  const block_pass_plan& p = audio_plan(*sa);
  ASSERT_EQ(p.units.size(), 3u);
  for (const block_unit& u : p.units) EXPECT_FALSE(u.per_sample);
  EXPECT_EQ(p.finals.size(), 2u);   // a and b
  EXPECT_EQ(p.nbuffers, 2 + 3);
}

TEST(BlockPlan, ChunkIsThePeriodUnlessSetShorter) {
  EXPECT_EQ(audio_plan(*prepared(chain)).chunk, 10);
  EXPECT_EQ(audio_plan(*prepared(chain, 3)).chunk, 3);
  EXPECT_EQ(audio_plan(*prepared(chain, 50)).chunk, 10);
}

}  // namespace
