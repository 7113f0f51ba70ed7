// A short orchestra and score rendered for a bounded number of control periods, so that evaluation,
// the opcodes and the table generators meet odd values: zero and negative sizes, NaN and infinite
// arguments, huge widths. The input is the orchestra text, a NUL byte, and the score text.
//
// Each input is rendered by the tree walk and by every other evaluator; a difference in the sound file or
// in what was printed is a fault of the other evaluator, and stops the fuzzer.
//
// Orchestras with a while loop are passed over: a loop that never ends is the orchestra's own
// meaning, not a fault, and would only stop the fuzzer on a time-out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "render_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
  const std::size_t orc_size = nul ? static_cast<std::size_t>(nul - text) : size;
  const std::string orc_text(text, orc_size);
  if (orc_text.find("while") != std::string::npos) return 0;

  static const fuzz::scratch_file orc("render.saol"), sco("render.sasl");
  orc.write(orc_text);
  if (nul) sco.write(nul + 1, size - orc_size - 1);
  cmd_line cmd;
  cmd.orc_file = orc.path();
  if (nul) cmd.sco_file = sco.path();
  const fuzz::run_result walked = fuzz::render_captured(cmd, evaluator_kind::tree);
  for (const evaluator_kind e : fuzz::other_evaluators)
    if (!(fuzz::render_captured(cmd, e) == walked)) {
      std::fprintf(stderr, "evaluator %d differs from the tree walk\n", static_cast<int>(e));
      std::abort();
    }
  return 0;
}
