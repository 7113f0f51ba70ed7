#pragma once
// How a device or port is named on the command line: its number in the listing, or a part of its name
// (the first whose name contains it, in any case).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

// True when the text is a listing number.
inline bool is_device_number(const std::string& choice) {
  return !choice.empty() && choice.size() < 9 &&
         std::all_of(choice.begin(), choice.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The index of the device the text names, or -1.
inline int choose_device(const std::vector<std::string>& names, const std::string& choice) {
  if (is_device_number(choice)) {
    const int n = std::stoi(choice);
    return n < static_cast<int>(names.size()) ? n : -1;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string want = lower(choice);
  for (std::size_t i = 0; i < names.size(); i++)
    if (lower(names[i]).find(want) != std::string::npos) return static_cast<int>(i);
  return -1;
}
