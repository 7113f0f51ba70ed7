#pragma once
// Random orchestras that compile: every variable typed and declared, every statement at a rate the
// rate rules allow, opcode arguments of the kinds their parameters want, loops that end. Byte mutation
// of a corpus seldom keeps an orchestra valid past the first edit; these reach the evaluators with
// shapes nobody wrote by hand: recurrences through one variable and cycles across statements, opcode
// state inside branches and loops, user opcodes and oparrays, tables and globals written at audio rate
// and read elsewhere, buses, writes inside `if` read before a later write, and runtime errors at a
// sample that depends on a counter.
//
// Every decision comes from a `choices`: a seeded generator for the differential test, the fuzzer's
// bytes for the fuzz target (running out of bytes makes every later choice the first one, so any
// input makes an orchestra).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz::gen {

class choices {
 public:
  virtual ~choices() = default;
  // A number in [0, n); 0 when n is 0 or 1.
  virtual unsigned below(unsigned n) = 0;
  bool percent(unsigned p) { return below(100) < p; }
};

class seeded_choices : public choices {
 public:
  explicit seeded_choices(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  unsigned below(unsigned n) override {
    if (n <= 1) return 0;
    // splitmix64: the same numbers on every platform, unlike the standard distributions
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<unsigned>(z % n);
  }

 private:
  std::uint64_t state_;
};

class byte_choices : public choices {
 public:
  byte_choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned below(unsigned n) override {
    if (n <= 1) return 0;
    unsigned v = 0;
    for (unsigned span = 1; span < n && at_ < size_; span <<= 8) v = (v << 8) | data_[at_++];
    return v % n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// Another source's choices, each kept as the byte that makes byte_choices choose the same: a seed's
// orchestra as an input of the fuzz target (every choice here is among fewer than 256).
class recording_choices : public choices {
 public:
  explicit recording_choices(choices& from) : from_(from) {}
  unsigned below(unsigned n) override {
    const unsigned v = from_.below(n);
    if (n > 1) bytes.push_back(static_cast<std::uint8_t>(v));
    return v;
  }
  std::vector<std::uint8_t> bytes;

 private:
  choices& from_;
};

struct generated {
  std::string orc, sco;
};

namespace detail {

enum : int { none = 0, irate = 1, krate = 2, arate = 3, table_param = 9 };

inline const char* rate_word(int r) { return r == irate ? "ivar" : r == krate ? "ksig" : "asig"; }

struct variable {
  std::string name;
  int rate;
  int width = 1;           // > 1: an array, read and written by element (or written whole)
  bool assignable = true;  // counters and loop counters are written in one place only
};

struct user_opcode {
  std::string name;
  int rate;
  std::vector<int> params;   // rates of the formal parameters, or table_param
};

class generator {
 public:
  explicit generator(choices& c) : c_(c) {}

  generated run() {
    const unsigned srates[] = {1000, 2000, 4000, 8000};
    const unsigned srate = srates[c_.below(4)];
    const unsigned periods[] = {4, 5, 8, 10, 20, 25, 40, 50, 1, 2};   // each divides every sampling rate
    const unsigned samples = periods[c_.below(10)];
    const unsigned kr = srate / samples;
    outchannels_ = 1 + c_.below(2);
    globals_ = c_.percent(50);
    bus_ = c_.percent(35);
    const bool second = c_.percent(35);
    second_ = second;

    std::string o = "global {\n  srate " + std::to_string(srate) + ";\n  krate " + std::to_string(kr) +
                    ";\n  outchannels " + std::to_string(outchannels_) + ";\n";
    o += "  table wave(harm, 32, 1, 0.5);\n  table store(empty, 16);\n";
    if (globals_) o += "  ksig gk;\n  asig ga;\n";
    if (bus_) o += "  send(fx; 0.5; mix);\n  route(mix, a" + std::string(second ? ", b" : "") + ");\n";
    o += "}\n";

    const unsigned nops = c_.below(3);
    for (unsigned i = 0; i < nops; i++) o += opcode_decl(i);
    o += instrument("a", true);
    if (second) o += instrument("b", false);
    if (bus_) o += c_.percent(50) ? effect() : instrument("fx", false, true);

    const unsigned duration_periods = 3 + c_.below(6);
    const double dur = static_cast<double>(duration_periods) / kr;
    std::string s = "0 a " + number(dur) + "\n";
    // More notes of a, later and of other lengths (instance state; voices run side by side, one ending
    // before the others).
    if (c_.percent(35))
      for (unsigned k = 0, more = 1 + c_.below(4); k < more; k++)
        s += number(1.0 / kr * (1 + c_.below(3))) + " a " + number(static_cast<double>(1 + c_.below(duration_periods)) / kr) + "\n";
    if (second) s += number(1.0 / kr * c_.below(2)) + " b " + number(dur) + "\n";
    s += number(dur + 1.0 / kr) + " end\n";
    return {o, s};
  }

 private:
  choices& c_;
  unsigned outchannels_ = 1;
  bool globals_ = false, bus_ = false, second_ = false;
  std::vector<std::string> tables_;      // the tables the current scope sees
  std::vector<user_opcode> ops_;
  std::vector<std::string> oparrays_;   // user opcodes that have an oparray of 2 in the current instrument
  std::vector<variable> vars_;
  std::string kcount_, acount_;          // the counters of the current instrument (empty in opcodes)
  int guard_ = none;                     // the rate of the enclosing guard, none at the top
  int scope_rate_ = arate;               // the fastest rate a statement may have here
  int nest_ = 0;                         // depth of if/while
  int loops_ = 0;
  std::vector<std::pair<std::string, int>> declared_loops_;   // loop counters of the current scope
  std::string text_;
  int indent_ = 1;

  static std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }

  // The pieces in order. Their choices are then made left to right, which the operands of `+` do not
  // promise (compilers order them differently), and a seed must make one orchestra everywhere.
  static std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
  }

  void line(const std::string& s) { text_ += std::string(2 * static_cast<std::size_t>(indent_), ' ') + s + "\n"; }

  template <class T>
  const T& pick(const std::vector<T>& v) { return v[c_.below(static_cast<unsigned>(v.size()))]; }

  std::string constant() {
    static const char* k[] = {"0", "1", "0.5", "-0.25", "2", "0.1", "-1", "3", "0.75", "0.01"};
    return k[c_.below(10)];
  }

  // A variable readable at `rate` (its own rate no faster), or none.
  const variable* readable(int rate, bool arrays) {
    std::vector<const variable*> v;
    for (const variable& x : vars_)
      if (x.rate <= rate && (arrays || x.width == 1)) v.push_back(&x);
    return v.empty() ? nullptr : v[c_.below(static_cast<unsigned>(v.size()))];
  }

  // An index of an array of `width` that stays inside it: a constant, or a counter folded into the range.
  std::string safe_index(int width, int rate) {
    if (c_.percent(50) || !calls_ok(rate)) return std::to_string(c_.below(static_cast<unsigned>(width)));
    const std::string& counter = rate >= arate && !acount_.empty() && c_.percent(60) ? acount_ : kcount_;
    if (counter.empty() || rate < krate) return std::to_string(c_.below(static_cast<unsigned>(width)));
    return "int(frac(" + counter + " * " + number(0.13 + 0.1 * c_.below(5)) + ") * " + std::to_string(width) + ")";
  }

  std::string leaf(int rate) {
    const unsigned k = c_.below(10);
    if (k < 2) return constant();
    const variable* v = readable(rate, k == 9);
    if (!v) return constant();
    if (v->width > 1) return v->name + "[" + safe_index(v->width, rate) + "]";
    return v->name;
  }

  // Whether an opcode of fixed rate `r` may be called in an expression of at most `rate` here: no
  // faster than the expression, and no slower than an enclosing guard.
  bool fixed_ok(int r, int rate) const { return r <= rate && (guard_ == none || r >= guard_); }
  // Inside a guard every call takes at least the guard's rate, so an expression slower than the guard
  // (an argument for a slower parameter) may call nothing.
  bool calls_ok(int rate) const { return guard_ == none || guard_ <= rate; }

  std::string audio_arg(int depth) { return expr(arate, depth + 1); }
  std::string control_arg(int depth) { return c_.percent(60) ? constant() : expr(krate, depth + 1); }
  std::string cutoff() {
    static const char* f[] = {"50", "120", "300", "1000"};
    if (!kcount_.empty() && calls_ok(krate) && c_.percent(30)) return "100 + 20 * frac(" + kcount_ + " * 0.3)";
    return f[c_.below(4)];
  }

  // The calls that take a table: an opcode's body sees none.
  static bool uses_table(int kind) { return kind == 0 || kind == 14 || kind == 17; }

  std::string core_call(int rate, int depth) {
    struct entry {
      int rate;   // none: the call has the rate of its arguments
      int kind;
    };
    static const entry all[] = {
        {arate, 0}, {arate, 1}, {arate, 2}, {arate, 3}, {arate, 4}, {arate, 5}, {arate, 6}, {arate, 7},
        {arate, 8}, {arate, 9}, {arate, 10}, {krate, 11}, {krate, 12}, {krate, 13}, {krate, 14},
        {krate, 15}, {irate, 16}, {none, 17}, {none, 18}, {none, 19}, {none, 20}, {none, 21}, {none, 22},
        {none, 23}, {arate, 24}};
    std::vector<int> ok;
    for (const entry& e : all)
      if ((e.rate == none || fixed_ok(e.rate, rate)) && (!tables_.empty() || !uses_table(e.kind))) ok.push_back(e.kind);
    switch (pick(ok)) {
      case 0:
        return cat({"oscil(", pick(tables_), ", ", c_.percent(70) ? number(20 + 10 * c_.below(20)) : control_arg(depth), ")"});
      case 1: return "aphasor(" + number(15 + 13 * c_.below(9)) + ")";
      case 2: return cat({"lopass(", audio_arg(depth), ", ", cutoff(), ")"});
      case 3: return cat({"hipass(", audio_arg(depth), ", ", cutoff(), ")"});
      case 4: return cat({"delay(", audio_arg(depth), ", ", number(0.002 * (1 + c_.below(8))), ")"});
      case 5: return "delay1(" + audio_arg(depth) + ")";
      case 6: return cat({"comb(", audio_arg(depth), ", ", number(0.003 * (1 + c_.below(4))), ", 0.5)"});
      case 7: return cat({"allpass(", audio_arg(depth), ", ", number(0.004 * (1 + c_.below(3))), ", 0.3)"});
      case 8: return cat({"bandpass(", audio_arg(depth), ", ", cutoff(), ", 50)"});
      case 9: return "upsamp(" + expr(krate, depth + 1) + ")";
      case 10: return cat({"aline(", constant(), ", 0.01, ", constant(), ", 2, ", constant(), ")"});
      case 11: return cat({"kline(", constant(), ", 0.02, ", constant(), ", 2, ", constant(), ")"});
      case 12: return "kphasor(" + number(5 + 7 * c_.below(5)) + ")";
      case 13: return "port(" + expr(krate, depth + 1) + ", 0.02)";
      case 14: return cat({"koscil(", pick(tables_), ", ", number(3 + 4 * c_.below(5)), ")"});
      case 15: return "krand(" + constant() + ")";
      case 16: return "irand(" + constant() + ")";
      case 17: return cat({"tableread(", pick(tables_), ", ", safe_index(16, rate), ")"});   // 16: the shorter table
      case 18: {
        static const char* f[] = {"sin", "cos", "abs", "int", "frac", "floor", "sgn"};
        return cat({f[c_.below(7)], "(", expr(rate, depth + 1), ")"});
      }
      case 19: return cat({c_.percent(50) ? "min(" : "max(", expr(rate, depth + 1), ", ", expr(rate, depth + 1), ")"});
      case 20: return "sqrt(abs(" + expr(rate, depth + 1) + "))";
      case 21: return rate >= krate ? cat({"samphold(", expr(rate, depth + 1), ", ", expr(krate, depth + 1), ")"})
                                    : "abs(" + expr(rate, depth + 1) + ")";
      case 22:   // the divisor never reaches 0
        return cat({"(", expr(rate, depth + 1), " / (1.5 + abs(", expr(rate, depth + 1), ")))"});
      case 23:
        return cat({"(", expr(rate, depth + 1), " ? ", expr(rate, depth + 1), " : ", expr(rate, depth + 1), ")"});
      default: return cat({"gain(", audio_arg(depth), ", ", constant(), ")"});
    }
  }

  std::string user_call(int rate, int depth) {
    std::vector<const user_opcode*> ok;
    for (const user_opcode& u : ops_)
      if (fixed_ok(u.rate, rate) && (!tables_.empty() || u.params.empty() || u.params[0] != table_param)) ok.push_back(&u);
    if (ok.empty()) return core_call(rate, depth);
    const user_opcode& u = *ok[c_.below(static_cast<unsigned>(ok.size()))];
    std::string call = u.name;
    bool arrayed = false;
    for (const std::string& n : oparrays_) arrayed |= n == u.name;
    // An oparray's index may not be faster than the opcode; it stays inside the oparray's 2.
    if (arrayed && c_.percent(70)) call += "[" + safe_index(2, u.rate) + "]";
    call += "(";
    for (std::size_t i = 0; i < u.params.size(); i++) {
      if (i) call += ", ";
      call += u.params[i] == table_param ? pick(tables_) : expr(u.params[i], depth + 1);
    }
    return call + ")";
  }

  std::string expr(int rate, int depth = 0) {
    if (depth > 3) return leaf(rate);
    const unsigned k = c_.below(calls_ok(rate) ? 20 : 13);
    if (k < 6) return leaf(rate);
    switch (k) {
      case 6: {
        const std::string x = leaf(rate);
        return x[0] == '-' ? "-(" + x + ")" : "-" + x;
      }
      case 7: return "!(" + expr(rate, depth + 1) + ")";
      case 8:
      case 9: return cat({"(", expr(rate, depth + 1), " + ", expr(rate, depth + 1), ")"});
      case 10: return cat({"(", expr(rate, depth + 1), " - ", expr(rate, depth + 1), ")"});
      case 11: return cat({"(", expr(rate, depth + 1), " * ", expr(rate, depth + 1), ")"});
      case 12: {
        static const char* cmp[] = {" > ", " < ", " >= ", " <= ", " == ", " != ", " && ", " || "};
        return cat({"(", expr(rate, depth + 1), cmp[c_.below(8)], expr(rate, depth + 1), ")"});
      }
      case 13:
      case 14: return user_call(rate, depth);
      default: return core_call(rate, depth);
    }
  }

  // A guard that changes from sample to sample (or period to period) at `rate`.
  std::string guard(int rate) {
    if (rate >= arate && !acount_.empty() && c_.percent(50))
      return "frac(" + acount_ + " * " + number(0.1 + 0.07 * c_.below(6)) + ") > 0.5";
    if (rate >= krate && !kcount_.empty() && c_.percent(40))
      return "frac(" + kcount_ + " * " + number(0.3 + 0.1 * c_.below(4)) + ") > 0.4";
    return cat({expr(rate, 1), c_.percent(50) ? " > 0" : " < 0.3"});
  }

  const variable* assignable(int rate) {
    std::vector<const variable*> v;
    for (const variable& x : vars_)
      if (x.rate == rate && x.assignable) v.push_back(&x);
    return v.empty() ? nullptr : v[c_.below(static_cast<unsigned>(v.size()))];
  }

  // A rate for a statement here: inside a guard the guard's, else any up to the scope's.
  int statement_rate() {
    if (guard_ != none) return guard_;
    const unsigned k = c_.below(10);
    int r = k < 1 ? irate : k < 4 ? krate : arate;
    return r > scope_rate_ ? scope_rate_ : r;
  }

  void assignment(int rate) {
    const variable* v = assignable(rate);
    if (!v) return;
    std::string lhs = v->name;
    if (v->width > 1 && c_.percent(80)) lhs += "[" + safe_index(v->width, rate) + "]";
    // A recurrence through the variable itself now and then; left to chance otherwise.
    std::string rhs = c_.percent(25) && v->width == 1
                          ? cat({v->name, " * ", number(0.3 + 0.2 * c_.below(4)), " + ", expr(rate, 1)})
                          : expr(rate);
    line(lhs + " = " + rhs + ";");
  }

  // Two or three one-pole recurrences in a row, each on an audio variable of its own, their inputs
  // anything (another of them now and then): side by side where nothing ties them.
  void recurrences() {
    std::vector<const variable*> done;
    const unsigned count = 2 + c_.below(2);
    for (unsigned i = 0; i < count; i++) {
      const variable* v = assignable(arate);
      if (!v || v->width != 1) return;
      bool again = false;
      for (const variable* d : done) again = again || d == v;
      if (again) continue;
      done.push_back(v);
      line(cat({v->name, " = ", v->name, " + ", number(0.1 + 0.2 * c_.below(4)), " * (", expr(arate, 1), " - ", v->name, ");"}));
    }
  }

  void statement(int rate) {
    const unsigned k = c_.below(20);
    if (k < 11 || nest_ > 1) return assignment(rate);
    if (k < 13 && rate >= krate && !tables_.empty()) {
      line(cat({"tablewrite(", pick(tables_), ", ", safe_index(16, rate), ", ", expr(rate, 1), ");"}));
      return;
    }
    if (k < 17) return conditional(rate);
    if (k < 19 && rate >= krate) return loop(rate);
    return assignment(rate);
  }

  void block(int rate, unsigned count) {
    indent_++;
    for (unsigned i = 0; i < count; i++) statement(rate);
    indent_--;
  }

  void conditional(int rate) {
    const int was = guard_;
    line("if (" + guard(rate) + ") {");
    guard_ = rate;
    nest_++;
    block(rate, 1 + c_.below(3));
    if (c_.percent(40)) {
      line("} else {");
      block(rate, 1 + c_.below(2));
    }
    nest_--;
    guard_ = was;
    line("}");
  }

  // A loop that ends: its own counter, counted up to at most 3.
  void loop(int rate) {
    const std::string n = "w" + std::to_string(loops_++);
    vars_.push_back({n, rate, 1, false});
    declared_loops_.push_back({n, rate});
    line(n + " = 0;");
    const int was = guard_;
    line("while (" + n + " < " + std::to_string(1 + c_.below(3)) + ") {");
    guard_ = rate;
    nest_++;
    indent_++;
    line(n + " = " + n + " + 1;");
    indent_--;
    block(rate, 1 + c_.below(2));
    nest_--;
    guard_ = was;
    line("}");
  }

  // The shape whose old value must survive: written in a branch, read, and written again later in
  // the same audio pass, so the sample a branch skips keeps the value of the previous sample's last write.
  void write_in_branch_then_read() {
    const variable* y = assignable(arate);
    const variable* z = assignable(arate);
    if (!y || !z || y == z || y->width > 1 || z->width > 1) return assignment(arate);
    const int was = guard_;
    // Mostly a guard that changes within the period, so that some samples skip the write.
    const std::string g = c_.percent(60) ? cat({"frac(", acount_, " * ", number(0.15 + 0.1 * c_.below(6)), ") > 0.5"})
                                         : guard(arate);
    line("if (" + g + ") {");
    guard_ = arate;
    indent_++;
    line(y->name + " = " + expr(arate, 1) + ";");
    indent_--;
    guard_ = was;
    line("}");
    line(z->name + " = " + y->name + " * 0.5 + " + expr(arate, 2) + ";");
    if (c_.percent(50)) assignment(arate);
    if (c_.percent(50)) line(y->name + " = " + expr(arate, 1) + ";");
    else line(cat({y->name, " = ", y->name, " * ", number(0.2 + 0.2 * c_.below(4)), " + ", expr(arate, 2), ";"}));
  }

  // An audio variable set from values that hold for the whole period: one value spread over the
  // variable's samples, among statements that vary from sample to sample.
  void steady_audio() {
    const variable* v = assignable(arate);
    if (!v) return;
    const std::string lhs = v->width > 1 && c_.percent(30) ? v->name + "[" + safe_index(v->width, krate) + "]" : v->name;
    if (c_.percent(40)) return line(lhs + " = " + expr(krate, 1) + ";");
    // One operation on steady operands: no call, so nothing makes a value per sample.
    const std::string x = leaf(krate), y = leaf(krate);
    switch (c_.below(5)) {
      case 0: return line(lhs + " = -" + (x[0] == '-' ? "(" + x + ")" : x) + ";");
      case 1: return line(lhs + " = !" + x + ";");
      case 2: return line(lhs + " = " + x + " * " + y + ";");
      case 3: return line(lhs + " = " + x + " - " + y + ";");
      default: return line(lhs + " = " + x + " > " + y + " ? " + x + " : " + y + ";");
    }
  }

  // A runtime error at a sample or period that depends on a counter, now and then.
  void failing() {
    const variable* v = assignable(arate);
    if (!v || acount_.empty()) return;
    const variable* arr = nullptr;
    for (const variable& x : vars_)
      if (x.width > 1) arr = &x;
    const unsigned when = 3 + c_.below(60);
    const std::string lhs = v->width > 1 ? v->name + "[0]" : v->name;
    const std::string late = std::to_string(1 + c_.below(12));   // how slowly the index grows
    switch (arr ? c_.below(6) : c_.below(3)) {
      case 0: line(lhs + " = 1 / (" + std::to_string(when) + " - " + acount_ + ");"); break;
      case 1: line(lhs + " = " + expr(arate, 2) + " / (" + std::to_string(when / 4 + 1) + " - " + kcount_ + ");"); break;
      case 2:
        line(cat({"tablewrite(store, ", acount_, " / ", std::to_string(1 + c_.below(5)), ", ", expr(arate, 2), ");"}));
        break;
      case 3: line(lhs + " = " + arr->name + "[int(" + acount_ + " / " + late + ")];"); break;
      case 4:   // written out of bounds, at the array's own rate
        line(arr->name + "[int(" + (arr->rate == arate ? acount_ : kcount_) + " / " + late + ")] = " + expr(arr->rate, 2) + ";");
        break;
      default: {
        const variable* k = arr->rate == krate ? assignable(krate) : nullptr;
        if (k) line((k->width > 1 ? k->name + "[0]" : k->name) + " = " + arr->name + "[int(" + kcount_ + " / 2)];");
        break;
      }
    }
  }

  // Declarations of the locals, one line each, and the variables they make readable.
  void declare_locals(int fastest, std::string& decls) {
    static const int rates[] = {irate, krate, arate};
    for (int r : rates) {
      if (r > fastest) break;
      const unsigned n = r == irate ? 1 + c_.below(2) : 2 + c_.below(3);
      std::string names;
      for (unsigned i = 0; i < n; i++) {
        const std::string name = (r == irate ? "i" : r == krate ? "k" : "a") + std::to_string(i);
        vars_.push_back({name, r});
        names += (i ? ", " : "") + name;
      }
      decls += std::string(rate_word(r)) + " " + names + ";\n";
    }
    if (fastest >= krate && c_.percent(60)) {
      const int r = fastest >= arate && c_.percent(60) ? arate : krate;
      const std::string name = r == arate ? "arr" : "karr";
      vars_.push_back({name, r, 4});
      decls += std::string(rate_word(r)) + " " + name + "[4];\n";
    }
  }

  static std::string indented(const std::string& lines) {
    std::string out;
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      out += "  " + lines.substr(at, end - at + 1);
      at = end + 1;
    }
    return out;
  }

  std::string loop_decls() {
    std::string out;
    for (const auto& [name, rate] : declared_loops_) out += "  " + std::string(rate_word(rate)) + " " + name + ";\n";
    return out;
  }

  std::string opcode_decl(unsigned index) {
    const int rates[] = {arate, arate, krate, irate};
    user_opcode u{"op" + std::to_string(index), rates[c_.below(4)], {}};
    vars_.clear();
    declared_loops_.clear();
    kcount_.clear();
    acount_.clear();
    oparrays_.clear();
    loops_ = 0;
    scope_rate_ = u.rate;
    tables_.clear();
    std::string head = std::string(u.rate == arate ? "aopcode " : u.rate == krate ? "kopcode " : "iopcode ") + u.name + "(";
    if (u.rate != irate && c_.percent(30)) {   // a table passed in, which the body reads and writes
      u.params.push_back(table_param);
      tables_ = {"t"};
      head += "table t, ";
    }
    const unsigned nparams = 1 + c_.below(3);
    for (unsigned i = 0; i < nparams; i++) {
      const int r = u.rate == irate ? irate : c_.percent(60) ? u.rate : krate;
      const std::string p = "x" + std::to_string(i);
      u.params.push_back(r);
      vars_.push_back({p, r, 1, false});
      head += (i ? ", " : "") + std::string(rate_word(r)) + " " + p;
    }
    head += ") {\n";
    std::string decls;
    declare_locals(u.rate, decls);
    text_.clear();
    indent_ = 1;
    const unsigned n = 1 + c_.below(4);
    for (unsigned i = 0; i < n; i++) statement(statement_rate());
    if (c_.percent(30)) {   // an early return, from inside a branch
      line("if (" + guard(u.rate) + ") {");
      const int was = guard_;
      guard_ = u.rate;
      indent_++;
      line("return(" + expr(u.rate, 1) + ");");
      indent_--;
      guard_ = was;
      line("}");
      if (c_.percent(50)) statement(statement_rate());
    }
    // Opcode state: the locals keep their values from call to call.
    line("return(" + expr(u.rate, 1) + ");");
    ops_.push_back(u);
    return head + indented(decls) + loop_decls() + text_ + "}\n";
  }

  // `first` writes the globals; an effect (`fx`) reads what the bus brings and takes one p-field.
  std::string instrument(const std::string& name, bool first, bool effect = false) {
    vars_.clear();
    declared_loops_.clear();
    oparrays_.clear();
    loops_ = 0;
    scope_rate_ = arate;
    tables_ = {"wave", "store"};
    std::string decls = "  imports table wave;\n  imports table store;\n";
    if (globals_) {
      // One instrument writes the globals, every one reads them.
      decls += first ? "  imports exports ksig gk;\n  imports exports asig ga;\n" : "  imports ksig gk;\n  imports asig ga;\n";
      vars_.push_back({"gk", krate, 1, first});
      vars_.push_back({"ga", arate, 1, first});
    }
    if (effect) {
      vars_.push_back({"input[0]", arate, 1, false});
      vars_.push_back({"g", irate, 1, false});
    }
    std::string locals;
    declare_locals(arate, locals);
    kcount_ = "kn";
    acount_ = "an";
    vars_.push_back({kcount_, krate, 1, false});
    vars_.push_back({acount_, arate, 1, false});
    locals += "ksig kn;\nasig an;\n";
    const bool voice = name == "a" && c_.percent(50);
    if (voice) locals += "asig av;\nksig kc;\n";
    // Standard names, read only: the instance's time, rates, duration and release.
    for (const char* n : {"itime", "released"}) vars_.push_back({n, krate, 1, false});
    for (const char* n : {"k_rate", "dur"}) vars_.push_back({n, irate, 1, false});
    for (const user_opcode& u : ops_)
      if (c_.percent(40)) {
        oparrays_.push_back(u.name);
        locals += "oparray " + u.name + "[2];\n";
      }
    if (c_.percent(30)) locals += "oparray lopass[2];\n";
    decls += indented(locals);
    text_.clear();
    indent_ = 1;
    line("kn = kn + 1;");
    line("an = an + 1;");
    if (voice) {
      // A voice: an oscil at a steady frequency that the rest of the instrument reads, now and then
      // through a filter whose controls are fixed for the period (one cutoff moving every period).
      std::string osc = "oscil(wave, " + (c_.percent(70) ? number(20 + 10 * c_.below(40)) : control_arg(0)) + ")";
      if (c_.percent(50)) {
        line("kc = 150 + 400 * frac(kn * 0.37);");
        static const char* filter[] = {"lopass(%, kc)", "hipass(%, kc)", "bandpass(%, kc, 120)", "bandstop(%, 900, kc)",
                                       "biquad(%, 0.2, 0.3, 0.2, -0.4, 0.1)", "lopass(%, 700)"};
        const std::string f = filter[c_.below(6)];
        osc = f.substr(0, f.find('%')) + osc + f.substr(f.find('%') + 1);
      }
      line("av = " + osc + ";");
      vars_.push_back({"av", arate, 1, false});
    }
    const unsigned n = voice && c_.percent(60) ? c_.below(3) : 3 + c_.below(8);   // now and then little but the voice
    for (unsigned i = 0; i < n; i++) {
      const unsigned k = c_.below(22);
      if (k < 4) write_in_branch_then_read();
      else if (k == 4 && c_.percent(35)) failing();
      else if (k == 5 && decls.find("lopass[2]") != std::string::npos)
        line(cat({pick_audio_name(), " = lopass[", safe_index(2, arate), "](", expr(arate, 2), ", ", cutoff(), ");"}));
      else if (k >= 6 && k <= 8) steady_audio();
      else if (k == 9 && c_.percent(40)) scheduling(first);
      else if (k == 10) recurrences();
      else statement(statement_rate());
    }
    // Everything computed reaches the output, so a wrong value anywhere changes the bytes.
    std::string sum;
    for (const variable& v : vars_) {
      if (v.name == "an" || v.name == "kn" || v.name == "itime" || v.name == "released" || v.rate == irate) continue;
      sum += (sum.empty() ? "" : " + ") + (v.width > 1 ? v.name + "[" + std::to_string(c_.below(4)) + "]" : v.name) + " * 0.1";
    }
    if (sum.empty()) sum = "0";
    if (bus_ && c_.percent(30)) line("outbus(mix, " + sum + ");");
    if (outchannels_ == 2 && c_.percent(50)) line("output(" + sum + ", " + expr(arate, 1) + ");");
    else line("output(" + sum + ");");
    return "instr " + name + (effect ? "(g) {\n" : "() {\n") + decls + loop_decls() + text_ + "}\n";
  }

  // A statement that reaches the scheduler at a period the counter picks: the instance ends early or
  // later, or starts another.
  void scheduling(bool first) {
    const unsigned when = 1 + c_.below(6);
    const unsigned k = c_.below(3);
    line("if (kn == " + std::to_string(when) + ") {");
    indent_++;
    if (k == 0) line("turnoff;");
    else if (k == 1 || !first || !second_) line("extend(" + number(0.01 * (1 + c_.below(3))) + ");");
    else line("instr b(0, " + number(0.01 * (1 + c_.below(3))) + ");");
    indent_--;
    line("}");
  }

  std::string pick_audio_name() {
    const variable* v = assignable(arate);
    return v ? (v->width > 1 ? v->name + "[0]" : v->name) : "an";
  }

  // The instrument the bus feeds: it reads the routed sound and the globals, with state of its own.
  std::string effect() {
    std::string out = "instr fx(g) {\n  asig y, d;\n";
    if (globals_) out += "  imports ksig gk;\n  imports asig ga;\n";
    out += "  d = delay(input[0], 0.005) * g;\n";
    out += "  y = y * 0.5 + input[0] + d";
    if (globals_) out += " + ga * 0.25 + gk * 0.01";
    out += ";\n  output(y * 0.5);\n}\n";
    return out;
  }
};

}  // namespace detail

inline generated generate(choices& c) { return detail::generator(c).run(); }

}  // namespace fuzz::gen
