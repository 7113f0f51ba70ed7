#pragma once
// What the C++20 library of the WebAssembly toolchain lacks and the sources use, given under the names
// of the standard, so that the same sources build for the page unchanged. Included before every source.
#ifdef __cplusplus
#include <version>
#if !defined(__cpp_lib_bit_cast)
#include <cstring>
#include <type_traits>
namespace std {
template <class To, class From>
  requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> && is_trivially_copyable_v<From>)
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
// The shortest decimal form of a float that reads back as the same float: the fewest digits whose
// correctly rounded form round-trips, which is the value the standard's shortest form has.
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#include <charconv>
#include <cstdio>
#include <cstdlib>
namespace std {
inline to_chars_result to_chars(char* first, char* last, float value) {
  char buf[48];
  int n = 0;
  for (int digits = 1; digits <= 9; digits++) {
    n = std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(buf, nullptr) == value || value != value) break;
  }
  if (n < 0 || n > last - first) return {last, errc::value_too_large};
  std::memcpy(first, buf, static_cast<std::size_t>(n));
  return {first + n, errc()};
}
}  // namespace std
#endif
#endif
