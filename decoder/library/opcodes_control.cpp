// The tempo opcodes gettempo and settempo and the dump opcodes kdump, idump and adump.
#include <cstdio>

#include "lexer/tokens.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "util/errors.h"
#include "library/opcode_env.h"

using namespace opcode_support;

namespace {

// gettempo (): the tempo in beats per minute: the scheduler's, or the MIDI file's when that was set last.
float op_gettempo(opcode_env& env, state_slot*, const arg_record*, int, int) {
  return env.host ? static_cast<float>(env.host->tempo()) : 60.0f;
}

// settempo (x): a new tempo from now on; every pending event is rescaled to it.
float op_settempo(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  const float x = arg_value(a, 1);
  if (!(x > 0)) runtime_error("Parameter to settempo() must be strictly positive.");
  if (env.host) env.host->set_tempo(x);
  return x;
}

// The dumps print a line of their arguments in their own pass only: the time, then each value.
template <int Own>
float op_dump(opcode_env& env, state_slot*, const arg_record* a, int count, int pass) {
  if (pass != Own) return 0;
  // The time as the orchestra sees it: the float of the period's start.
  const double now = env.host ? static_cast<float>(env.host->now()) : 0.0f;
  util::message_sink& out = env.host ? env.host->messages() : util::console();
  if constexpr (Own == KSIG) util::print(out, "KDUMP (%.4f): ", now);
  else if constexpr (Own == IVAR) util::print(out, "IDUMP (%.4f): ", now);
  else util::print(out, "ADUMP (%.5f): ", now);
  for (int i = 1; i <= count; ++i) util::print(out, "%.4f ", static_cast<double>(arg_value(a, i)));
  util::print(out, "\n");
  return 0;
}

}  // namespace

extern const opcode_binding control_opcodes[] = {
    {"gettempo", op_gettempo}, {"settempo", op_settempo}, {"kdump", op_dump<KSIG>},
    {"idump", op_dump<IVAR>},  {"adump", op_dump<ASIG>},  {nullptr, nullptr},
};
