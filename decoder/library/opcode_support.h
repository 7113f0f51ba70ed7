#pragma once
// Small helpers the opcode families share: table extents, safe conversions of argument values to
// integers, the table-reading settings, and the creation of a call site's state.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "library/interpolate.h"
#include "library/opcode_api.h"
#include "library/wavetable.h"
#include "library/opcode_env.h"
#include "util/errors.h"
#include "util/rounding.h"

namespace opcode_support {

// The number of entries an opcode may read: the length, never more than the values held.
inline int table_size(const wavetable& t) {
  const auto held = static_cast<long long>(t.data.size());
  return static_cast<int>(std::clamp<long long>(t.length, 0, held));
}

// x truncated toward zero, saturated to the int range; NaN gives INT_MAX so that a bounds check rejects it.
inline int trunc_int(double x) { return util::saturating_int(x, INT_MAX); }
inline int floor_int(double x) { return trunc_int(std::floor(x)); }
// The rounding of indexes and counts: value + 0.5, truncated.
inline int round_int(double x) { return trunc_int(x + 0.5); }

// The decoder's table-reading settings.
inline interp_setting reading(const opcode_env& env) { return {env.interp, env.interp_quality}; }

// Failed allocations of a private state end the run with these reports.
inline constexpr const char* osc_alloc_failure = "Couldn't allocate space in co_opcode";   // oscillators, phasors, pluck
inline constexpr const char* other_alloc_failure = "malloc() failure in name()\n";

[[noreturn]] inline void alloc_failed(const char* message) { internal_error(message); }

// Makes the call site's state: once per call site, kept apart from the per-sample path.
template <class T>
[[gnu::noinline]] void make_state(state_slot* slot, const char* failure) {
  try {
    *slot = std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    alloc_failed(failure);
  }
}

// The call site's state of type T; `fresh` tells whether this call made it.
template <class T>
T& state_for(state_slot* slot, const char* failure, bool& fresh) {
  fresh = !*slot;
  if (fresh) [[unlikely]]
    make_state<T>(slot, failure);
  return static_cast<T&>(**slot);
}

template <class T>
T& state_for(state_slot* slot, const char* failure) {
  bool fresh;
  return state_for<T>(slot, failure, fresh);
}

}  // namespace opcode_support
