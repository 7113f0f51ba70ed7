#pragma once
// One generated orchestra rendered as the fuzz target and the differential test both render it: in
// floats without clipping, so that a difference in the last bit of a sample shows in the bytes.
#include "fuzz_support.h"
#include "generated/orchestra_generator.h"
#include "render_harness.h"

namespace fuzz::gen {

inline run_result render_generated(const generated& g, evaluator_kind evaluator, const render_limits& limits = {}) {
  static const scratch_file orc("generated.saol"), sco("generated.sasl");
  orc.write(g.orc);
  sco.write(g.sco);
  cmd_line cmd;
  cmd.orc_file = orc.path();
  cmd.sco_file = sco.path();
  cmd.ofmt = 3;
  cmd.noclip = true;
  return render_captured(cmd, evaluator, limits);
}

}  // namespace fuzz::gen
