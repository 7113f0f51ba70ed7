#pragma once
// Test names made from the source text of a table's case, so that they stay the same from build to
// build and can be picked with ctest -R: the case's number and its letters and digits, each run of
// anything else one underscore ("a = b + c * 2;" as case 0 is 0_a_b_c_2, "-5" as case 6 is 6_5).
#include <cctype>
#include <cstddef>
#include <string>

inline std::string case_name(std::size_t index, const std::string& text) {
  std::string name = std::to_string(index) + "_";
  for (unsigned char c : text) {
    if (std::isalnum(c))
      name += static_cast<char>(c);
    else if (name.back() != '_')
      name += '_';
    if (name.size() >= 40) break;
  }
  while (name.back() == '_') name.pop_back();
  return name;
}
