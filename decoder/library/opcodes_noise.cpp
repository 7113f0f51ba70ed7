// The random opcodes. Only the poisson pair keeps a state: its countdown.
#include "library/opcodes_noise.h"

#include "lexer/tokens.h"
#include "library/opcode_registry.h"
#include "library/opcode_support.h"
#include "library/opcode_env.h"

using namespace kernel;
using namespace opcode_support;

namespace {

float op_rand(opcode_env& env, state_slot*, const arg_record* a, int, int) { return rand_value(env.random, arg_value(a, 1)); }
float op_linrand(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  return linrand_value(env.random, arg_value(a, 1), arg_value(a, 2));
}
float op_exprand(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  return exprand_value(env.random, arg_value(a, 1));
}
float op_gaussrand(opcode_env& env, state_slot*, const arg_record* a, int, int) {
  return gaussrand_value(env.random, arg_value(a, 1), arg_value(a, 2));
}

// The countdown starts on the first call, in whatever pass that is.
template <int Own>
float poissonrand(opcode_env& env, state_slot* slot, const arg_record* a, int, int pass) {
  // The rate follows the opcode's own pass, not the pass of this call: krate for kpoissonrand,
  // srate for apoissonrand.
  const double rate = Own == KSIG ? env.krate : env.srate;
  bool fresh;
  auto& s = state_for<poisson_state>(slot, other_alloc_failure, fresh);
  // state_for sets fresh, so it has to run before this test. The first gap is drawn from the
  // argument as it stands in that first call, and the step below then runs in the same call.
  if (fresh) s.countdown = poisson_gap(env.random, rate, arg_value(a, 1));
  return poisson_step(env.random, s, rate, arg_value(a, 1), pass == Own);
}

}  // namespace

// The poisson pair needs one instance per rate, since Own selects both the rate and the pass that
// counts as its own.
extern const opcode_binding noise_opcodes[] = {
    {"irand", op_rand},
    {"krand", op_rand},
    {"arand", op_rand},
    {"ilinrand", op_linrand},
    {"klinrand", op_linrand},
    {"alinrand", op_linrand},
    {"iexprand", op_exprand},
    {"kexprand", op_exprand},
    {"aexprand", op_exprand},
    {"kpoissonrand", poissonrand<KSIG>},
    {"apoissonrand", poissonrand<ASIG>},
    {"igaussrand", op_gaussrand},
    {"kgaussrand", op_gaussrand},
    {"agaussrand", op_gaussrand},
    {nullptr, nullptr},
};
