// SASL score lines to score-line elements, for score chunks of the header and for access units.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "util/decimal.h"
#include "bitstream/tokens.h"
#include "encoder.h"

namespace {

// One line: up to a newline, a carriage return, a NUL or the end of the input. False when the input
// had nothing left at all.
bool read_line(std::istream& src, std::string& line) {
  line.clear();
  for (;;) {
    const int c = src.get();
    if (c == std::char_traits<char>::eof()) return !line.empty();
    if (c == '\n' || c == '\r' || c == '\0') return true;
    line += static_cast<char>(c);
  }
}

// Words are separated by spaces, tabs and asterisks; "//" starts a comment.
std::vector<std::string> split_words(const std::string& line) {
  const std::size_t end = line.find("//");
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < line.size() && i < end; i++) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '*') {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

double leading_number(const std::string& w, bool* ok = nullptr) { return util::leading_decimal(w, ok); }

float pfield(const std::string& w) {
  bool ok = false;
  const double v = leading_number(w, &ok);
  if (!ok) std::printf("Bad numeric value '%s' in score line.\n", w.c_str());
  return static_cast<float>(v);
}

// Gives the names their numbers when all of them can have one; otherwise says why the line goes.
bool number_names(encoder_state& st, const std::vector<const std::string*>& names, std::vector<unsigned int>& out) {
  std::vector<std::string> texts;
  for (const std::string* n : names) texts.push_back(*n);
  if (const std::string why = symbol_refusal(st, texts); !why.empty()) {
    std::printf("%s; score line skipped.\n", why.c_str());
    st.dropped_lines++;
    return false;
  }
  out.clear();
  for (const std::string* n : names) out.push_back(static_cast<unsigned int>(find_or_add_symbol(st, *n)));
  return true;
}

// Fills `line` from the words of one line (at least two); false when the line is dropped.
bool make_line(encoder_state& st, const std::vector<std::string>& w, sa_score_line& line,
               std::unique_ptr<sa_sample>& sample) {
  const std::size_t n = w.size();
  auto num = [&](std::size_t i) { return i < n ? static_cast<float>(leading_number(w[i])) : 0.0f; };
  auto incomplete = [&]() {
    std::string text;
    for (const std::string& s : w) text += (text.empty() ? "" : " ") + s;
    std::printf("Score line '%s' is incomplete; skipped.\n", text.c_str());
    st.dropped_lines++;
    return false;
  };
  std::vector<unsigned int> syms;
  line = sa_score_line{};
  line.time = num(0);

  if (n > 2 && (w[1] == "control" || w[2] == "control")) {
    line.kind = sa_score_line::CONTROL;
    sa_control_event& c = line.control;
    const bool labelled = w[1] != "control";
    const std::size_t var = labelled ? 3 : 2;
    if (var >= n) return incomplete();
    std::vector<const std::string*> names;
    if (labelled) names.push_back(&w[1]);
    names.push_back(&w[var]);
    if (!number_names(st, names, syms)) return false;
    c.has_label = labelled;
    if (labelled) c.label.sym = syms[0];
    c.varsym.sym = syms.back();
    c.value = num(var + 1);
    return true;
  }
  if (w[1] == "tempo") {
    line.kind = sa_score_line::TEMPO;
    line.tempo.tempo = num(2);
    return true;
  }
  if (w[1] == "table") {
    line.kind = sa_score_line::TABLE;
    sa_table_event& t = line.table;
    if (n < 4) return incomplete();
    if (n - 4 > max_table_pfields) {
      std::printf("Score line with %d pfields skipped: at most %d fit.\n", static_cast<int>(n - 4),
                  static_cast<int>(max_table_pfields));
      st.dropped_lines++;
      return false;
    }
    if (!number_names(st, {&w[2]}, syms)) return false;
    t.tname.sym = syms[0];
    // A destroy line carries no generator and no pfields: the stream has a flag for it.
    if (w[3] == "destroy") {
      t.destroy = true;
      return true;
    }
    t.tgen = sa_token_value(w[3]);
    for (std::size_t i = 4; i < n; i++) {
      bool ok = false;
      const double v = leading_number(w[i], &ok);
      t.pf.push_back(static_cast<float>(v));
      if (ok) continue;
      if (i == 5) {
        std::printf("Adding sample '%s'... ", w[i].c_str());
        const int sym = build_sample(st, w[i], nullptr, &sample);
        if (sym >= 0) {
          t.refers_to_sample = true;
          t.sample.sym = static_cast<unsigned int>(sym);
        }
      } else {
        std::printf("Bad numeric value '%s' in score line.\n", w[i].c_str());
      }
    }
    return true;
  }
  if (w[1] == "end") {
    line.kind = sa_score_line::END;
    return true;
  }

  // An instrument line, labelled "a1: 0 tone 1" or "a1 : 0 tone 1", or unlabelled "0 tone 1".
  line.kind = sa_score_line::INSTR;
  sa_instr_event& e = line.inst;
  std::size_t f = 0;
  std::string label;
  if (w[0].back() == ':') {
    label = w[0].substr(0, w[0].size() - 1);
    f = 1;
  } else if (w[1] == ":") {
    label = w[0];
    f = 2;
  }
  if (f + 1 >= n) return incomplete();
  const std::size_t first = f + 3;
  if (n > first && n - first > max_instr_pfields) {
    std::printf("Score line with %d pfields skipped: at most %d fit.\n", static_cast<int>(n - first),
                static_cast<int>(max_instr_pfields));
    st.dropped_lines++;
    return false;
  }
  std::vector<const std::string*> names;
  if (!label.empty()) names.push_back(&label);
  names.push_back(&w[f + 1]);
  if (!number_names(st, names, syms)) return false;
  e.has_label = !label.empty();
  if (e.has_label) e.label.sym = syms[0];
  e.iname.sym = syms.back();
  line.time = num(f);
  // Without a duration the note is held until it is turned off, as the decoder reads such a line.
  e.dur = f + 2 < n ? num(f + 2) : -1.0f;
  for (std::size_t i = first; i < n; i++) e.pf.push_back(pfield(w[i]));
  return true;
}

}  // namespace

int parse_score_line(encoder_state& st, std::istream& src, sa_score_line& line, std::unique_ptr<sa_sample>& sample) {
  std::string text;
  for (;;) {
    sample.reset();
    if (!read_line(src, text)) return 0;
    const std::vector<std::string> words = split_words(text);
    // Blank and comment-only lines are skipped like one-word lines: real scores start with a blank
    // line, and ending the score there would lose it without a word.
    if (words.size() < 2) continue;
    if (make_line(st, words, line, sample)) return 1;
  }
}

void build_score_chunk(encoder_state& st, const std::string& name, const time_window& w, Bitstream& bs) {
  sa_score_file score;
  std::ifstream src;
  const int dropped = st.dropped_lines;
  if (open_source(st, name, src)) {
    sa_score_line line;
    std::unique_ptr<sa_sample> sample;
    bool full = false;
    while (parse_score_line(st, src, line, sample)) {
      // The sample goes into the header whether or not its line is kept.
      if (sample) sa_config::put_chunk(bs, sa_config::SAMPLE, *sample);
      if (!w.keeps(line.time)) continue;
      if (score.lines.size() == max_score_lines) {
        if (!full) std::printf("More than %d score lines; the rest are dropped.\n", static_cast<int>(max_score_lines));
        full = true;
        st.dropped_lines++;
        continue;
      }
      line.has_time = true;
      line.time = static_cast<float>(line.time + w.shift);
      score.lines.push_back(line);
    }
  }
  sa_config::put_chunk(bs, sa_config::SCORE, score);
  if (st.dropped_lines != dropped) leave_out(st, name);
}

void stream_score(encoder_state& st, const std::string& name, const time_window& w) {
  std::ifstream src;
  if (!open_source(st, name, src)) return;
  const int dropped = st.dropped_lines;
  sa_score_line line;
  std::unique_ptr<sa_sample> sample;
  while (parse_score_line(st, src, line, sample)) {
    if (!w.keeps(line.time)) continue;
    sa_access_unit au;
    au.time = static_cast<float>(line.time + w.shift);
    // The time travels as the unit's time only.
    line.has_time = false;
    line.time = -1.0f;
    au.events.emplace_back();
    au.events.back().kind = sa_au_event::SCORE;
    au.events.back().score = line;
    if (sample) {
      au.events.emplace_back();
      au.events.back().kind = sa_au_event::SAMPLE;
      au.events.back().sample = std::move(*sample);
    }
    st.queue.push(std::move(au));
  }
  if (st.dropped_lines != dropped) leave_out(st, name);
}
