// A SASL score read into the event list and played on a fixed orchestra for a few control periods,
// so that every kind of score line is also dispatched: instrument notes with odd durations and
// p-fields, labelled and global controls, table events with any generator and arguments, tempo, end.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "render_harness.h"
#include "score/score_orchestra.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  static const fuzz::scratch_file orc("score.saol", fuzz::score_orchestra);
  static const fuzz::scratch_file sco("score.sasl");
  sco.write(data, size);
  fuzz::render(orc.path(), &sco.path(), nullptr);
  return 0;
}
