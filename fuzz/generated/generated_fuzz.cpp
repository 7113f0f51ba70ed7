// Valid orchestras made from the input bytes by the generator, each rendered by the tree walk and by
// every other evaluator; a difference in the exit status, the sound file or what was printed is a fault
// of the other evaluator, and stops the fuzzer. So does an orchestra that does not compile: the
// generator promises valid ones.
//
// ORVANE_FUZZ_VERBOSE=1 prints the orchestra of each input (on standard error).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "generated/generated_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  fuzz::gen::byte_choices choices(data, size);
  const fuzz::gen::generated g = fuzz::gen::generate(choices);
  if (std::getenv("ORVANE_FUZZ_VERBOSE")) std::fprintf(stderr, "%s---\n%s", g.orc.c_str(), g.sco.c_str());
  const fuzz::run_result walked = fuzz::gen::render_generated(g, evaluator_kind::tree);
  if (!walked.end.started) {
    std::fprintf(stderr, "the generated orchestra does not compile:\n%s\n%s", g.orc.c_str(), walked.printed.c_str());
    std::abort();
  }
  for (const evaluator_kind e : fuzz::other_evaluators)
    if (!(fuzz::gen::render_generated(g, e) == walked)) {
      std::fprintf(stderr, "evaluator %d differs from the tree walk on:\n%s---\n%s", static_cast<int>(e), g.orc.c_str(),
                   g.sco.c_str());
      std::abort();
    }
  return 0;
}
