/*
 * Compares two names by file identity where both exist and by resolved path otherwise, and ends
 * the run when the output name matches an input.
 */
#include "runtime/same_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "runtime/cmd_line.h"
#include "util/errors.h"
#include "util/format.h"

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  const bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
  if (a_exists && b_exists) {
    std::error_code e;
    const bool same = fs::equivalent(a, b, e);
    // The comparison can fail even for existing files; the resolved paths then decide.
    if (!e) return same;
  }
  // weakly_canonical accepts a path whose last parts do not exist, such as an output not yet
  // created.
  const fs::path ra = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path rb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && ra == rb;
}

void refuse_output_over_input(const cmd_line& cmd) {
  if (cmd.out_file.empty()) return;
  std::vector<const std::string*> inputs = {&cmd.orc_file, &cmd.sco_file, &cmd.midi_file, &cmd.bit_file};
  for (const std::string& in : cmd.in_files) inputs.push_back(&in);
  for (const std::string* in : inputs) {
    // Inputs that were not given are empty and skipped.
    if (in->empty() || !same_file(cmd.out_file, *in)) continue;
    fatal_error(util::strformat("Output file '%s' is the input file '%s'; writing it would destroy the input.\n",
                                cmd.out_file.c_str(), in->c_str()));
  }
}
