#pragma once
// The one conversion of a float value to an int that every index, count and size goes through. Values
// beyond the int range saturate, so no argument can make the conversion undefined; what NaN gives is
// the caller's choice (INT_MAX fails every bounds check, 0 reads as "no size").
#include <climits>

namespace util {

// x truncated toward zero and saturated; NaN gives `if_nan`.
inline int saturating_int(double x, int if_nan) {
  if (x != x) return if_nan;
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  return static_cast<int>(x);
}

}  // namespace util
