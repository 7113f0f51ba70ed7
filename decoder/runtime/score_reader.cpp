#include "runtime/score_reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "util/errors.h"
#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"
#include "util/decimal.h"
#include "util/format.h"

namespace {

std::vector<std::string> split_words(const std::string& line) {
  // A comment starts at two slashes anywhere before the last character.
  std::size_t end = line.size();
  for (std::size_t i = 0; i + 1 < line.size(); i++)
    if (line[i] == '/' && line[i + 1] == '/') {
      end = i;
      break;
    }
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < end; i++) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '*') {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

double score_number(const std::string& w, bool* ok) { return util::leading_decimal(w, ok); }

bool parse_score_line(sa_decoder&, const std::string& line, score_event& e) {
  const std::vector<std::string> t = split_words(line);
  const std::size_t n = t.size();
  if (n < 2) return false;
  auto num = [&](std::size_t i) { return i < n ? static_cast<float>(score_number(t[i])) : 0.0f; };
  auto word = [&](std::size_t i) { return i < n ? t[i] : std::string(); };
  // Times stay as the text gives them, to the double: a float would move a late event off its period.
  auto at = [&](std::size_t i) { return i < n ? score_number(t[i]) : 0.0; };

  if (n > 2 && (t[1] == "control" || t[2] == "control")) {
    e = new_event(EV_CONTROL, at(0));
    if (t[1] == "control") {
      e.name = word(2);
      e.pfields[0] = num(3);
    } else {
      e.label = t[1];
      e.has_label = true;
      e.name = word(3);
      e.pfields[0] = num(4);
    }
    e.npf = 1;
  } else if (t[1] == "tempo") {
    e = new_event(EV_TEMPO, at(0));
    bool ok = false;
    const double tempo = n > 2 ? score_number(t[2], &ok) : 0;
    // A tempo of zero or less would send every later event to infinity and the run would never end.
    if (!ok || !(tempo > 0)) runtime_error("Bad tempo value in score.");
    e.pfields[0] = static_cast<float>(tempo);
  } else if (t[1] == "table") {
    e = new_event(EV_TABLE, at(0));
    e.name = word(2);
    e.label = word(3);
    e.has_label = n > 3;
    e.pfields.assign(n > 4 ? n - 4 : 1, 0.0f);
    e.npf = n > 4 ? static_cast<int>(n - 4) : 0;
    for (std::size_t i = 4; i < n; i++) {
      bool ok = false;
      const double v = score_number(t[i], &ok);
      if (!ok) {
        if (i != 5) runtime_error("Bad numeric value in score.");
        e.text = t[i];
        e.has_text = true;
      }
      e.pfields[i - 4] = ok ? static_cast<float>(v) : 0.0f;
    }
  } else if (t[1] == "end") {
    e = new_event(EV_END, at(0));
  } else {
    // An instrument line, with an optional label: "a1: 0 tone 1" or "a1 : 0 tone 1".
    std::size_t f = 0;
    std::string label;
    bool has_label = false;
    if (t[0].back() == ':') {
      label = t[0].substr(0, t[0].size() - 1);
      has_label = true;
      f = 1;
    } else if (t[1] == ":") {
      label = t[0];
      has_label = true;
      f = 2;
    }
    e = new_event(EV_INSTR, at(f));
    e.label = label;
    e.has_label = has_label;
    e.name = word(f + 1);
    // A line without a duration runs the note until it is turned off, like a negative one.
    e.dur = f + 2 < n ? num(f + 2) : -1.0f;
    const std::size_t first = f + 3;
    if (n > first) {
      e.pfields.assign(n - first, 0.0f);
      for (std::size_t i = first; i < n; i++) e.pfields[i - first] = num(i);
      e.npf = static_cast<int>(n - first);
    }
  }
  return true;
}

int read_score(sa_decoder& sa, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) runtime_error(util::strformat("Couldn't open score file '%s' for read.", path.c_str()));
  int count = 0;
  std::string line;
  bool more = true;
  while (more) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\0' && c != '\n' && c != '\r') line += static_cast<char>(c);
    more = c != EOF;
    score_event e;
    bool made = false;
    try {
      made = parse_score_line(sa, line, e);
    } catch (...) {
      std::fclose(f);
      throw;
    }
    if (made) {
      add_event(*sa.sched, std::move(e));
      count++;
    }
  }
  std::fclose(f);
  util::print(sa.out(), "Read %d score events.\n", count);
  return count;
}
