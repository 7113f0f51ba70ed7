/*
 * Reads the choice of evaluator and the random seed from environment variables. An evaluator name
 * or seed that can't be used ends the program with a message, while an unset variable gives a
 * default.
 */
#include "runtime/evaluator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/native_eval.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

[[noreturn]] void bad_setting(const char* name, const char* value, const char* wanted) {
  fatal_error(util::strformat("Fatal: %s is '%s'; it must be %s.\n", name, value, wanted));
}

}  // namespace

evaluator_kind evaluator_from_environment() {
  const char* v = std::getenv("ORVANE_EVAL");
  // An empty value counts as unset.
  if (!v || !*v) return native_available() ? evaluator_kind::native : evaluator_kind::block;
  const std::string s = v;
  if (s == "fast") return evaluator_kind::fast;
  if (s == "tree") return evaluator_kind::tree;
  if (s == "block") return evaluator_kind::block;
  if (s == "native") {
    if (native_available()) return evaluator_kind::native;
    fatal_error("Fatal: ORVANE_EVAL is 'native', but this orvane was built without the native evaluator (LLVM).\n");
  }
  bad_setting("ORVANE_EVAL", v, "'block', 'fast', 'native' or 'tree'");
}

// True only when native is asked for by name, not when it is merely the default.
bool native_everywhere_from_environment() {
  const char* v = std::getenv("ORVANE_EVAL");
  return v && std::string(v) == "native" && native_available();
}

unsigned random_seed_from_environment() {
  const char* v = std::getenv("ORVANE_SEED");
  if (!v) return static_cast<unsigned>(std::time(nullptr));
  const char* wanted = "a whole number from 0 to 4294967295";
  // strtoull would accept leading spaces and a sign, turning -1 into a huge number, so the first
  // character must be a digit. An empty value fails here too.
  if (*v < '0' || *v > '9') bad_setting("ORVANE_SEED", v, wanted);
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || *end || n > 4294967295ULL) bad_setting("ORVANE_SEED", v, wanted);
  return static_cast<unsigned>(n);
}
