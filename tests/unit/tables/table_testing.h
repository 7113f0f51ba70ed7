#pragma once
// What the table tests share: an environment to pass (test_host.h), argument lists from plain values, and the capture of
// a run-time error's message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/tables.h"
#include "test_host.h"
#include "util/fatal.h"

inline std::vector<arg_record> values(const std::vector<float>& v) {
  std::vector<arg_record> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i].value = v[i];
  return out;
}

inline std::unique_ptr<wavetable> make(opcode_env& ops, const std::string& generator,
                                       const std::vector<arg_record>& args) {
  return make_table(ops, generator, args.data(), static_cast<int>(args.size()));
}

// Runs `f`, which must end the run; returns what it printed, or a note when it returned or used a
// status other than 1.
template <class F>
std::string runtime_message(F&& f) {
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    f();
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    status = e.status;
  }
  std::string out = testing::internal::GetCapturedStdout();
  if (status != 1) out += "<status " + std::to_string(status) + ">";
  return out;
}
