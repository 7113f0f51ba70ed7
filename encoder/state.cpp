// The run state shared by the converters: the symbol list and the queue of access units.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "encoder.h"
#include "util/format.h"

// A source is listed once, in order of first report, however many of its parts fail.
void leave_out(encoder_state& st, const std::string& source) {
  if (std::find(st.left_out.begin(), st.left_out.end(), source) == st.left_out.end()) st.left_out.push_back(source);
}

bool open_source(encoder_state& st, const std::string& name, std::ifstream& f) {
  std::error_code ec;
  // Opening a directory for reading can succeed on some platforms and then look like an empty
  // file. If the check itself fails it yields false, and the open decides.
  if (!std::filesystem::is_directory(name, ec)) f.open(name, std::ios::binary);
  if (f.is_open()) return true;
  std::printf("Couldn't open file '%s'.\n", name.c_str());
  leave_out(st, name);
  return false;
}

// A symbol's number is its index in `symbols`, so list and map must grow together. A full list
// still answers for known names.
int find_or_add_symbol(encoder_state& st, const std::string& text) {
  if (auto it = st.symbol_numbers.find(text); it != st.symbol_numbers.end()) return it->second;
  if (st.symbols.size() >= max_symbols) return -1;
  st.symbols.emplace_back(text);
  const int n = static_cast<int>(st.symbols.size() - 1);
  st.symbol_numbers.emplace(text, n);
  return n;
}

std::string symbol_refusal(const encoder_state& st, const std::vector<std::string>& names) {
  // A set, so a repeated new name takes one place: with one place left, {x, x} fits and {x, y} is
  // refused.
  std::set<std::string> fresh;
  for (const std::string& n : names) {
    if (n.size() > sa_sym_name::max_length)
      return util::strformat("Name '%s' is longer than %d characters", n.c_str(),
                             static_cast<int>(sa_sym_name::max_length));
    if (!st.symbol_numbers.count(n)) fresh.insert(n);
  }
  if (st.symbols.size() + fresh.size() > max_symbols)
    return util::strformat("More than %d names", static_cast<int>(max_symbols));
  return "";
}

// The standard heap keeps its greatest element in front, so ordering by "later" puts the earliest
// unit there; equal times leave in push order.
bool au_queue::later(const entry& a, const entry& b) {
  if (a.unit.time != b.unit.time) return a.unit.time > b.unit.time;
  return a.seq > b.seq;
}

void au_queue::push(sa_access_unit unit) {
  heap_.push_back(entry{next_seq_++, std::move(unit)});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

sa_access_unit au_queue::pop() {
  // Moves the earliest entry to the back; the queue must not be empty.
  std::pop_heap(heap_.begin(), heap_.end(), later);
  sa_access_unit unit = std::move(heap_.back().unit);
  heap_.pop_back();
  return unit;
}
