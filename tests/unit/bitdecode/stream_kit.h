#pragma once
// Building small bitstreams with the element classes, and a decoder set up to play them in a fresh
// temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/elements.h"
#include "bitstream/tokens.h"
#include "runtime/bitstream_decode.h"
#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"
#include "util/fatal.h"

namespace kit {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status a fatal path ended with, or -1 when none did.
template <class F>
int fatal_status(F f) {
  try {
    f();
  } catch (const util::exit_status& e) {
    util::report(e, util::console());
    return e.status;
  }
  return -1;
}

// An orchestra from words separated by spaces: words of the token table become their tokens,
// numbers with a point are floats, other numbers integers (8-bit up to 255), "@N" is symbol N, and
// every other word a symbol numbered by its first appearance in `names`.
inline sa_orc_file orc_from_words(const std::string& words, std::vector<std::string>& names) {
  sa_orc_file orc;
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    sa_orc_token t;
    if (const int v = sa_token_value(w); v >= 0) {
      t.token = v;
    } else if (w[0] == '@') {
      t.token = sa_tok::symbol;
      t.sym.sym = static_cast<unsigned>(std::stoul(w.substr(1)));
    } else if (std::isdigit(static_cast<unsigned char>(w[0]))) {
      if (w.find('.') != std::string::npos) {
        t.token = sa_tok::number;
        t.fval = std::stof(w);
      } else {
        t.ival = std::stoi(w);
        t.token = t.ival <= 255 ? sa_tok::byte : sa_tok::integer;
      }
    } else {
      auto it = std::find(names.begin(), names.end(), w);
      if (it == names.end()) it = names.insert(names.end(), w);
      t.token = sa_tok::symbol;
      t.sym.sym = static_cast<unsigned>(it - names.begin());
    }
    orc.tokens.push_back(t);
  }
  return orc;
}

inline sa_symbol_table symbol_table(const std::vector<std::string>& names) {
  sa_symbol_table t;
  for (const std::string& n : names) t.names.emplace_back(n);
  return t;
}

inline sa_score_line timed(float time) {
  sa_score_line l;
  l.has_time = true;
  l.time = time;
  return l;
}

inline sa_score_line instr_line(float time, unsigned name, float dur, std::vector<float> pf = {}) {
  sa_score_line l = timed(time);
  l.kind = sa_score_line::INSTR;
  l.inst.iname.sym = name;
  l.inst.dur = dur;
  l.inst.pf = std::move(pf);
  return l;
}

// A line of an access unit that takes the unit's time.
inline sa_score_line untimed_instr(unsigned name) {
  sa_score_line l = instr_line(0, name, 1);
  l.has_time = false;
  l.time = -1;
  return l;
}

inline sa_score_line table_line(float time, unsigned table, int tgen, std::vector<float> pf) {
  sa_score_line l = timed(time);
  l.kind = sa_score_line::TABLE;
  l.table.tname.sym = table;
  l.table.tgen = tgen;
  l.table.pf = std::move(pf);
  return l;
}

inline sa_score_line sample_table_line(float time, unsigned table, unsigned sample) {
  sa_score_line l = table_line(time, table, sa_token_value("sample"), {-1, 0});
  l.table.refers_to_sample = true;
  l.table.sample.sym = sample;
  return l;
}

inline sa_sample float_sample(unsigned name, std::vector<float> v, unsigned srate = 8000) {
  sa_sample s;
  s.name.sym = name;
  s.has_srate = srate != 0;
  s.srate = srate;
  s.float_samples = true;
  s.fsamp = std::move(v);
  return s;
}

inline sa_sample int_sample(unsigned name, std::vector<int> v, unsigned srate = 8000) {
  sa_sample s = float_sample(name, {}, srate);
  s.float_samples = false;
  s.isamp = std::move(v);
  return s;
}

inline sa_au_event score_event_of(sa_score_line l) {
  sa_au_event e;
  e.kind = sa_au_event::SCORE;
  e.score = std::move(l);
  return e;
}

inline sa_au_event midi_event_of(std::vector<std::uint8_t> bytes) {
  sa_au_event e;
  e.kind = sa_au_event::MIDI;
  e.midi.data = std::move(bytes);
  return e;
}

inline sa_au_event sample_event_of(sa_sample s) {
  sa_au_event e;
  e.kind = sa_au_event::SAMPLE;
  e.sample = std::move(s);
  return e;
}

inline sa_access_unit unit(float time, std::vector<sa_au_event> events) {
  sa_access_unit au;
  au.time = time;
  au.events = std::move(events);
  return au;
}

// A whole stream: the header's chunks in the order given, then the access units.
struct stream {
  std::vector<std::pair<int, std::function<int(Bitstream&)>>> chunks;
  std::vector<sa_access_unit> units;

  template <class T>
  stream& chunk(int type, T element) {
    chunks.emplace_back(type, [e = std::move(element)](Bitstream& bs) { return e.put(bs); });
    return *this;
  }
  stream& au(sa_access_unit u) {
    units.push_back(std::move(u));
    return *this;
  }
  // Returns the length of the header in bits.
  std::int64_t write(const fs::path& path) const {
    Bitstream bs(path.string(), BS_WRITE);
    for (const auto& [type, put] : chunks) {
      bs.putbits(1, 1);
      bs.putbits(static_cast<unsigned>(type), sa_config::chunk_type_bits);
      put(bs);
    }
    sa_config::put_end(bs);
    const std::int64_t header_bits = bs.total_bits();
    for (const sa_access_unit& u : units) u.put(bs);
    bs.finish();
    return header_bits;
  }
};

// A decoder with its options and scheduler, playing `in.mp4sa` from a fresh directory whose
// temporary directory is `temp_name` inside it.
struct player {
  fs::path root;
  cmd_line cmd;
  sa_decoder sa;

  explicit player(const std::string& temp_name = "temp") {
    char tmpl[] = "/tmp/bitdecode.XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directory(root / temp_name);
    cmd.temp_dir = (root / temp_name).string();
    cmd.bit_file = (root / "in.mp4sa").string();
    cmd.orc_file = cmd.temp_dir + "/temp.sao";
    cmd.sco_file = cmd.temp_dir + "/temp.sas";
    cmd.midi_file = cmd.temp_dir + "/temp.mid";
    sa.cmd = &cmd;
    sa.sched = std::make_unique<scheduler>();
  }
  ~player() { fs::remove_all(root); }
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  fs::path temp() const { return cmd.temp_dir; }
  std::string temp_file(const std::string& name) const { return read_file(temp() / name); }
  // Writes the stream and unpacks it; returns the fatal status, or -1 when it went through.
  int unpack(const stream& s) {
    s.write(cmd.bit_file);
    return unpack_written();
  }
  // Unpacks whatever bit_file holds.
  int unpack_written() {
    return fatal_status([&] { unpack_bitstream(sa, cmd); });
  }
  // The events delivered at a period starting at `now`, taken off the list.
  std::vector<score_event> period(float now) {
    sa.sched->now = now;
    receive_au(sa);
    std::vector<score_event> got(sa.sched->events.begin(), sa.sched->events.end());
    sa.sched->events.clear();
    return got;
  }
  // The names of the files in the temporary directory, sorted.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace kit
