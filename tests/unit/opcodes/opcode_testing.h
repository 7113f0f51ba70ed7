#pragma once
// What the opcode tests share: an environment with chosen rates (test_host.h), call sites that go through the calling
// protocol (looked up by name, with their own state slot), tables made by hand, and the capture of the
// message a run-time error prints.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lexer/tokens.h"
#include "library/opcode_registry.h"
#include "library/wavetable.h"
#include "test_host.h"
#include "util/fatal.h"
#include "util/format.h"

// An argument: a value or a table.
inline arg_record val(float v) { return arg_record{v, nullptr, nullptr}; }
inline arg_record tab(wavetable* t) { return arg_record{0, nullptr, t}; }

// One opcode call expression: the implementation found by name and the call site's private state.
struct call_site {
  opcode_fn fn;
  state_slot slot;
  explicit call_site(const char* name) : fn(find_opcode_impl(name)) { EXPECT_NE(fn, nullptr) << name; }
  float operator()(opcode_env& ops, const std::vector<arg_record>& args, int pass) {
    return fn(ops, &slot, args.data(), static_cast<int>(args.size()), pass);
  }
};

// A stateless opcode called once.
inline float call(opcode_env& ops, const char* name, const std::vector<arg_record>& args, int pass = KSIG) {
  call_site site(name);
  return site(ops, args, pass);
}

inline wavetable table_of(const std::vector<float>& values) {
  wavetable t;
  t.data = values;
  t.length = static_cast<int>(values.size());
  t.name = "t";
  return t;
}

// One cycle of a sine in n entries, as the harm generator makes it from one partial.
inline wavetable sine_table(int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2 * std::numbers::pi * i / n));
  return table_of(v);
}

// Runs f, which must end the run with status 1; gives what it printed, with a note when it did not.
template <class F>
std::string error_text(F&& f) {
  testing::internal::CaptureStdout();
  std::string note = "<returned>";
  try {
    f();
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    note = e.status == 1 ? "" : "<status " + std::to_string(e.status) + ">";
  }
  return testing::internal::GetCapturedStdout() + note;
}

inline std::string runtime_error_line(const std::string& message) { return "Runtime error: " + message + "\n"; }
