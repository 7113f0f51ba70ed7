#pragma once
// The decimal number a word of a score starts with: optional white space, sign, digits, point, digits
// and exponent, up to the first character that does not fit. No hexadecimal, no inf or nan: score
// words are plain decimal text. `ok` tells whether the word starts with a number at all; a word that
// does not reads as 0.
#include <cctype>
#include <cstdlib>
#include <string>

namespace util {

inline double leading_decimal(const std::string& w, bool* ok = nullptr) {
  std::size_t i = 0;
  while (i < w.size() && std::isspace(static_cast<unsigned char>(w[i]))) i++;
  const std::size_t start = i;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
  std::size_t digits = 0;
  while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) i++, digits++;
  if (i < w.size() && w[i] == '.') {
    i++;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) i++, digits++;
  }
  if (ok) *ok = digits > 0;
  if (digits == 0) return 0;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < w.size() && (w[j] == '+' || w[j] == '-')) j++;
    std::size_t k = j;
    while (k < w.size() && std::isdigit(static_cast<unsigned char>(w[k]))) k++;
    if (k > j) i = k;
  }
  return std::strtod(w.substr(start, i - start).c_str(), nullptr);
}

}  // namespace util
