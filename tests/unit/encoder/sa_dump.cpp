// sa_dump FILE: lists an SA bitstream as text, one line per header chunk, score line and access
// unit, read with the bitstream library. The end-to-end encoder cases compare its listing.
#include <cstdio>
#include <string>

#include "bitstream/elements.h"
#include "util/fatal.h"
#include "util/format.h"

namespace {

// Each value brings its own leading space, so the result can follow a colon directly and an empty
// list adds nothing. %g keeps six significant digits, so close values may print alike.
std::string floats(const std::vector<float>& v) {
  std::string s;
  for (float f : v) s += util::strformat(" %g", f);
  return s;
}

// Symbols are listed by number, not by name. A line without a time of its own prints t=none, which
// keeps it apart from a line at time 0.
std::string line_text(const sa_score_line& l) {
  std::string s = l.has_time ? util::strformat("t=%g", l.time) : std::string("t=none");
  switch (l.kind) {
    case sa_score_line::INSTR:
      if (l.inst.has_label) s += util::strformat(" label=%u", l.inst.label.sym);
      return s + util::strformat(" instr %u dur=%g pf:", l.inst.iname.sym, l.inst.dur) + floats(l.inst.pf);
    case sa_score_line::CONTROL:
      if (l.control.has_label) s += util::strformat(" label=%u", l.control.label.sym);
      return s + util::strformat(" control %u = %g", l.control.varsym.sym, l.control.value);
    case sa_score_line::TABLE:
      s += util::strformat(" table %u", l.table.tname.sym);
      // A destroy line ends here, without generator, sample or pfields.
      if (l.table.destroy) return s + " destroy";
      s += util::strformat(" gen=%d", l.table.tgen);
      if (l.table.refers_to_sample) s += util::strformat(" sample=%u", l.table.sample.sym);
      return s + " pf:" + floats(l.table.pf);
    case sa_score_line::END: return s + " end";
    case sa_score_line::TEMPO: return s + util::strformat(" tempo %g", l.tempo.tempo);
    default: return s + util::strformat(" kind %d", l.kind);
  }
}

// float_samples decides which of the two arrays is listed, and the word float or int before the
// values tells the reader which one it was.
std::string sample_text(const sa_sample& s) {
  std::string t = util::strformat("sample %u len=%d", s.name.sym, static_cast<int>(s.length()));
  if (s.has_srate) t += util::strformat(" srate=%u", s.srate);
  t += s.float_samples ? " float:" : " int:";
  if (s.float_samples) return t + floats(s.fsamp);
  for (int v : s.isamp) t += util::strformat(" %d", v);
  return t;
}

std::string bytes_text(const std::vector<std::uint8_t>& b) {
  std::string t;
  for (std::uint8_t c : b) t += util::strformat(" %02x", c);
  return t;
}

// Set as the on_chunk callback, so it prints while the header is being read. The type number alone
// decides which class the chunk is cast to, and static_cast does not check it: a case must name
// the class that belongs to its number. A type without a case prints nothing.
void print_chunk(int type, const sa_element& chunk) {
  switch (type) {
    case sa_config::ORC: {
      std::string t;
      for (const sa_orc_token& k : static_cast<const sa_orc_file&>(chunk).tokens) {
        // The token number comes first, then a colon and the value for the kinds that have one.
        // With x as symbol 0, the text x = 1.5; lists as 240:0 102 241:1.5 100.
        t += util::strformat(" %d", k.token);
        if (k.token == 240) t += util::strformat(":%u", k.sym.sym);
        if (k.token == 241) t += util::strformat(":%g", k.fval);
        if (k.token == 242 || k.token == 244) t += util::strformat(":%d", k.ival);
        if (k.token == 243) t += ":\"" + k.str + "\"";
      }
      std::printf("orc:%s\n", t.c_str());
      break;
    }
    case sa_config::SCORE:
      std::printf("score:\n");
      for (const sa_score_line& l : static_cast<const sa_score_file&>(chunk).lines)
        std::printf("  %s\n", line_text(l).c_str());
      break;
    case sa_config::MIDI:
      // The size is cast because %d expects an int, and a size_t passed through the variable
      // arguments would not match it.
      std::printf("midi file: %d bytes\n", static_cast<int>(static_cast<const sa_midi_file&>(chunk).data.size()));
      break;
    case sa_config::SAMPLE: std::printf("%s\n", sample_text(static_cast<const sa_sample&>(chunk)).c_str()); break;
    case sa_config::SBF: std::printf("sbf:%s\n", bytes_text(static_cast<const sa_sbf&>(chunk).data).c_str()); break;
    case sa_config::SYMBOL_TABLE: {
      std::string t;
      for (const sa_sym_name& n : static_cast<const sa_symbol_table&>(chunk).names) t += " " + n.name;
      std::printf("symbols:%s\n", t.c_str());
      break;
    }
  }
}

}  // namespace

// Exits with 0 after a listing, with 2 when no file is named, and with the status of the exception
// when reading fails.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: sa_dump FILE\n");
    return 2;
  }
  try {
    Bitstream bs(argv[1], BS_READ);
    sa_config config;
    // Has to be set before get, which reads the whole header and would otherwise have nothing to
    // call.
    config.on_chunk = print_chunk;
    config.get(bs);
    std::printf("end of header\n");
    for (;;) {
      sa_access_unit au;
      // A negative result ends the listing without a word, while a unit with end set leaves a line
      // saying so. The events of such a unit are not listed.
      if (au.get(bs) < 0) break;
      if (au.end) {
        std::printf("unit cut short\n");
        break;
      }
      std::printf("unit %g\n", au.time);
      // Events are listed in the order they have in the unit, which shows whether a sample comes
      // before or after the score line that uses it.
      for (const sa_au_event& e : au.events) {
        if (e.kind == sa_au_event::SCORE) std::printf("  %s\n", line_text(e.score).c_str());
        if (e.kind == sa_au_event::MIDI) std::printf("  midi%s\n", bytes_text(e.midi.data).c_str());
        if (e.kind == sa_au_event::SAMPLE) std::printf("  %s\n", sample_text(e.sample).c_str());
      }
    }
  } catch (const util::exit_status& e) {
    // What was printed before the failure stays in the listing, and the message follows it.
    util::report(e, util::console());
    return e.status;
  }
  return 0;
}
