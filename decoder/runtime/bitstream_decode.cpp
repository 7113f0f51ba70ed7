#include "runtime/bitstream_decode.h"

#include "runtime/midi_events.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audiofile/aiff_file.h"
#include "bitstream/tokens.h"
#include "util/errors.h"
#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"
#include "util/fatal.h"
#include "util/format.h"

namespace {

// Token values the orchestra writer lays out by.
constexpr int tok_open_brace = 96;
constexpr int tok_close_brace = 97;
constexpr int tok_semicolon = 100;

constexpr int tokens_per_line = 20;   // the 21st token starts a new line
constexpr int max_indent = 200;       // spaces; deeper nesting is still counted, only not drawn

// The rate of a sample that carries none: the run's sampling rate once it is known (streamed
// samples), before that the rate the decoder takes when an orchestra names none.
constexpr int default_sample_rate = 32000;

// An unpacked file named relative to the -temp folder: inside the run's own folder when there is one.
std::string unpacked_name(const sa_decoder& sa, const std::string& name) {
  return sa.stream.folder ? sa.stream.folder->name() + "/" + name : name;
}

std::string temp_path(const sa_decoder& sa, const std::string& name) {
  return sa.cmd->temp_dir + "/" + unpacked_name(sa, name);
}

// The orchestra and the score name a header sample relative to the -temp folder: the sample
// generator looks for relative names there, and a name without the -temp folder cannot be broken by
// what that folder is called (spaces, quotes, "//", a leading digit would all upset the score or
// orchestra text). The run's folder is named by mkdtemp from letters and digits only.
std::string header_sample_file(unsigned int n) { return util::strformat("samp_%u.aif", n); }
std::string header_sample_name(const sa_decoder& sa, unsigned int n) {
  return unpacked_name(sa, header_sample_file(n));
}

// A streamed sample's file, named by its symbol's text (an identifier, so it stays in the directory).
std::string streamed_sample_path(const sa_decoder& sa, unsigned int n) {
  return temp_path(sa, "samp_" + symbol_text(sa, n) + ".aif");
}

bool is_header_sample(const sa_decoder& sa, unsigned int n) {
  return std::find(sa.stream.config_samples.begin(), sa.stream.config_samples.end(), n) != sa.stream.config_samples.end();
}

// A value the text of a score could not carry (infinite, not a number) reads as 0 there; streamed
// lines get the same, so that no event lands at a time the clock never reaches.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// `v` as "%lf" (scores) or "%lg" (orchestras), or with all the digits a float needs when that form
// would read back as another value: a score or orchestra that travels through a stream keeps its
// numbers exactly.
std::string number_text(float v, bool fixed) {
  std::string s = fixed ? util::strformat("%lf", static_cast<double>(v)) : util::strformat("%lg", static_cast<double>(v));
  if (std::isfinite(v) && static_cast<float>(std::strtod(s.c_str(), nullptr)) != v)
    s = util::strformat("%.9g", static_cast<double>(v));
  return s;
}

// True when '"' + s + '"' reads back as one string constant holding s: a quote only after a
// backslash, no backslash escaping the closing quote, no line end or other control character.
bool fits_string_constant(const std::string& s) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  for (std::size_t i = 0; i < s.size(); i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (control(c) || c == '"') return false;
    if (c == '\\') {
      if (i + 1 >= s.size() || control(static_cast<unsigned char>(s[i + 1]))) return false;
      i++;
    }
  }
  return true;
}

void write_text_file(const std::string& path, const std::string& text, const char* failure) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) fatal_error(failure);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) fatal_error(failure);
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

void write_orchestra(const sa_decoder& sa, const sa_orc_file& orc, const std::string& path) {
  std::string out;
  int indent = 0;
  int count = 0;
  auto new_line = [&](int extra) {
    out += '\n';
    out.append(static_cast<std::size_t>(std::min(indent, max_indent) + extra), ' ');
  };
  for (const sa_orc_token& t : orc.tokens) {
    if (++count > tokens_per_line) {
      new_line(5);
      count = 0;
    }
    switch (t.token) {
      case sa_tok::symbol:
        if (is_header_sample(sa, t.sym.sym))
          out += '"' + header_sample_name(sa, t.sym.sym) + '"';
        else
          out += symbol_text(sa, t.sym.sym) + ' ';
        break;
      case sa_tok::number: out += number_text(t.fval, false) + ' '; break;
      case sa_tok::integer:
      case sa_tok::byte: out += util::strformat("%d ", t.ival); break;
      case sa_tok::string:
        // The lexer keeps a string's text as it stands (escapes included), so a text that closes
        // the constant early cannot be escaped into one that reads back the same: it is refused.
        if (!fits_string_constant(t.str))
          fatal_error("Bitstream orchestra holds a string that cannot be written as a SAOL string constant.\n");
        out += '"' + t.str + "\" ";
        break;
      case sa_tok::end: out += '\n'; break;
      default: {
        const char* text = sa_token_text(t.token);
        if (!text) fatal_error(util::strformat("Bitstream orchestra holds token %d, which has no text.\n", t.token));
        out += text;
        out += ' ';
        if (t.token == tok_open_brace) {
          indent += 2;
          new_line(0);
        } else if (t.token == tok_close_brace) {
          indent = std::max(0, indent - 2);
          new_line(0);
          if (indent == 0) out += '\n';  // a blank line after each top-level block
        } else if (t.token == tok_semicolon) {
          new_line(0);
        }
        break;
      }
    }
  }
  write_text_file(path, out, "Couldn't write temporary orc file.\n");
}

// A generator without a name keeps its number: the table event then ends the run as an unknown
// generator would.
std::string generator_text(int tgen) {
  const char* text = sa_token_text(tgen);
  return text ? std::string(text) : util::strformat("%d", tgen);
}

void write_score_line(const sa_decoder& sa, const sa_score_line& l, std::string& out) {
  auto num = [](float v) { return number_text(v, true); };
  const std::string time = num(l.time);  // -1 for a line without time
  switch (l.kind) {
    case sa_score_line::INSTR: {
      const sa_instr_event& in = l.inst;
      if (in.has_label) out += symbol_text(sa, in.label.sym) + ": ";
      out += time + ' ' + symbol_text(sa, in.iname.sym) + ' ' + num(in.dur) + ' ';
      for (float p : in.pf) out += num(p) + ' ';
      out += '\n';
      break;
    }
    case sa_score_line::CONTROL: {
      const sa_control_event& c = l.control;
      out += time + ' ';
      if (c.has_label) out += symbol_text(sa, c.label.sym) + ' ';
      out += "control " + symbol_text(sa, c.varsym.sym) + ' ' + num(c.value) + '\n';
      break;
    }
    case sa_score_line::TABLE: {
      const sa_table_event& tb = l.table;
      out += time + " table " + symbol_text(sa, tb.tname.sym) + ' ';
      if (tb.destroy) {
        out += "destroy \n";
        break;
      }
      out += generator_text(tb.tgen) + ' ';
      for (std::size_t i = 0; i < tb.pf.size(); i++)
        out += (i == 1 && tb.refers_to_sample ? header_sample_name(sa, tb.sample.sym) : num(tb.pf[i])) + ' ';
      out += '\n';
      break;
    }
    case sa_score_line::TEMPO: out += time + " tempo " + num(l.tempo.tempo) + '\n'; break;
    case sa_score_line::END: out += time + " end\n"; break;
    default: break;
  }
}

void write_score(const sa_decoder& sa, const sa_score_file& score, const std::string& path) {
  std::string out;
  for (const sa_score_line& l : score.lines) write_score_line(sa, l, out);
  write_text_file(path, out, "Couldn't write temporary score file.\n");
}

void warn_unwritten(sa_decoder& sa, const std::string& path) {
  report_warning(sa.comp.lex, util::strformat("Couldn't write the file '%s'.", path.c_str()), 0);
}

// Reads the next access unit into next_au; at the end of the stream, or where it is damaged, there
// is none from then on.
void read_next_au(sa_decoder& sa) {
  sa.stream.next_au.reset();
  if (!sa.stream.bitstream) return;
  auto au = std::make_unique<sa_access_unit>();
  const int r = au->get(*sa.stream.bitstream);
  const char* damage = nullptr;
  if (au->end && r != -1)
    damage = "is cut short or damaged";
  else if (!au->end && !std::isfinite(au->time))
    damage = "has no valid time";
  if (au->end || damage) {
    if (damage)
      report_warning(sa.comp.lex,
                     util::strformat("An access unit of bitstream '%s' %s; the rest of the stream is ignored.",
                                     sa.stream.bitstream->name().c_str(), damage),
                     0);
    sa.stream.bitstream.reset();
    return;
  }
  sa.stream.next_au_time = float_seconds(au->time);
  sa.stream.next_au = std::move(au);
}

void deliver(sa_decoder& sa, const sa_access_unit& au, double now) {
  for (const sa_au_event& ev : au.events) {
    switch (ev.kind) {
      case sa_au_event::SCORE: {
        score_event e = new_event(-1, ev.score.has_time ? float_seconds(finite_or_zero(ev.score.time)) : now);
        decode_score_au(sa, e, ev.score);
        if (e.kind != -1) add_event(*sa.sched, std::move(e));
        break;
      }
      case sa_au_event::MIDI: {
        score_event e = new_event(-1, now);
        if (decode_midi_au(sa, e, ev.midi)) add_event(*sa.sched, std::move(e));
        break;
      }
      case sa_au_event::SAMPLE: {
        const std::string path = streamed_sample_path(sa, ev.sample.name.sym);
        if (!write_sample_file(ev.sample, path, sa.env.srate > 0 ? sa.env.srate : default_sample_rate))
          warn_unwritten(sa, path);
        break;
      }
      default: break;
    }
  }
}

std::int16_t sample_16(float x) {
  const float v = x * 32767.0f;
  // Out of range values keep their low 16 bits; beyond what an integer holds there are none to keep.
  const std::int64_t i = std::fabs(v) < 9.0e18f ? static_cast<std::int64_t>(v) : 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(i & 0xFFFF));
}

}  // namespace

std::string symbol_text(const sa_decoder& sa, unsigned int n) {
  std::string text = sa_symbol_text(sa.stream.symbols.get(), n);
  return is_plain_identifier(text) ? text : sa_default_symbol_name(n);
}

bool write_sample_file(const sa_sample& s, const std::string& path, int default_rate) {
  std::unique_ptr<aiff_file> f = aiff_new();
  if (!f) return false;
  const int rate = s.has_srate && s.srate > 0 ? static_cast<int>(s.srate) : default_rate;
  const aiff_param params[] = {{AIFF_PARAM_KIND, 1},
                               {AIFF_PARAM_RATE, static_cast<double>(rate)},
                               {AIFF_PARAM_CHANNELS, 1},
                               {AIFF_PARAM_SAMPLE_SIZE, 16}};
  aiff_set_params(f.get(), params);
  if (aiff_open_write(f.get(), path.c_str(), -1) != AIFF_OK) return false;
  constexpr std::size_t block = 1024;
  std::int16_t buf[block];
  const std::size_t n = s.length();
  bool ok = true;
  for (std::size_t i = 0; i < n; i += block) {
    const std::size_t k = std::min(block, n - i);
    for (std::size_t j = 0; j < k; j++)
      buf[j] = s.float_samples ? sample_16(s.fsamp[i + j])
                               : static_cast<std::int16_t>(static_cast<std::uint16_t>(s.isamp[i + j] & 0xFFFF));
    if (aiff_write_frames(f.get(), buf, static_cast<int>(k)) != static_cast<int>(k)) ok = false;
  }
  return aiff_close(f.get()) == AIFF_OK && ok;
}

void unpack_bitstream(sa_decoder& sa, cmd_line& cmd) {
  sa.cmd = &cmd;
  sa.stream.config_samples.clear();
  sa.stream.symbols.reset();
  sa.stream.next_au.reset();
  sa.stream.midi_running_status = 0;
  sa.stream.bitstream = std::make_unique<Bitstream>(cmd.bit_file, BS_READ);
  sa.stream.bitstream->messages = &sa.out();
  Bitstream& bs = *sa.stream.bitstream;

  sa_config config;
  config.on_chunk = [&](int type, const sa_element& chunk) {
    switch (type) {
      case sa_config::SCORE: cmd.has_score = true; break;
      case sa_config::MIDI: cmd.has_midi = true; break;
      case sa_config::SAMPLE: {
        const auto& s = static_cast<const sa_sample&>(chunk);
        sa.stream.config_samples.push_back(s.name.sym);
        const std::string path = temp_path(sa, header_sample_file(s.name.sym));
        if (!write_sample_file(s, path, default_sample_rate)) warn_unwritten(sa, path);
        break;
      }
      case sa_config::SBF: {
        const auto& b = static_cast<const sa_sbf&>(chunk);
        util::print(sa.out(), "%d\n", static_cast<int>(b.data.size()));
        const std::string path = temp_path(sa, "temp.sbf");
        if (!write_bytes(path, b.data)) warn_unwritten(sa, path);
        cmd.has_sbank = true;
        break;
      }
      default: break;  // orchestras and the symbol table are written once the whole header is in
    }
  };
  config.get(bs);
  if (bs.ended()) fatal_error(util::strformat("Bitstream '%s' ends inside its configuration header.\n", cmd.bit_file.c_str()));

  // The symbol table may come after the chunks that use it.
  sa.stream.symbols = std::move(config.symbol_table);
  // Without an orchestra chunk there is no orchestra; one left by an earlier run must not stand in.
  if (config.orc_files.empty()) std::remove(cmd.orc_file.c_str());
  for (const sa_orc_file& orc : config.orc_files) write_orchestra(sa, orc, cmd.orc_file);
  for (const sa_score_file& score : config.score_files) write_score(sa, score, cmd.sco_file);
  for (const sa_midi_file& midi : config.midi_files)
    if (!write_bytes(cmd.midi_file, midi.data)) fatal_error("Couldn't write temporary MIDI file.\n");

  read_next_au(sa);
}

void receive_au(sa_decoder& sa) {
  const double now = sa.sched->now;
  while (sa.stream.next_au && is_due(*sa.sched, sa.stream.next_au_time)) {
    const std::unique_ptr<sa_access_unit> au = std::move(sa.stream.next_au);
    deliver(sa, *au, now);
    read_next_au(sa);
  }
}

void decode_score_au(sa_decoder& sa, score_event& e, const sa_score_line& l) {
  e = new_event(-1, e.time);
  e.dur = 0;
  auto set_label = [&](bool has, const sa_symbol& label) {
    e.has_label = has;
    if (has) e.label = symbol_text(sa, label.sym);
  };
  auto set_pfields = [&](const std::vector<float>& pf) {
    if (pf.empty()) return;  // one zero value stays, as in every event
    e.pfields.resize(pf.size());
    std::transform(pf.begin(), pf.end(), e.pfields.begin(), finite_or_zero);
    e.npf = static_cast<int>(pf.size());
  };
  switch (l.kind) {
    case sa_score_line::INSTR:
      set_label(l.inst.has_label, l.inst.label);
      e.name = symbol_text(sa, l.inst.iname.sym);
      e.dur = finite_or_zero(l.inst.dur);
      set_pfields(l.inst.pf);
      e.kind = EV_INSTR;
      break;
    case sa_score_line::CONTROL:
      set_label(l.control.has_label, l.control.label);
      e.name = symbol_text(sa, l.control.varsym.sym);
      set_pfields({l.control.value});
      e.kind = EV_CONTROL;
      break;
    case sa_score_line::TABLE: {
      const sa_table_event& tb = l.table;
      e.kind = EV_TABLE;
      e.name = symbol_text(sa, tb.tname.sym);
      e.has_label = true;
      if (tb.destroy) {
        e.label = "destroy";
        break;
      }
      e.label = generator_text(tb.tgen);
      set_pfields(tb.pf);
      if (tb.refers_to_sample) {
        e.text = streamed_sample_path(sa, tb.sample.sym);
        e.has_text = true;
      }
      break;
    }
    case sa_score_line::END: e.kind = EV_END; break;
    case sa_score_line::TEMPO: {
      const float tempo = finite_or_zero(l.tempo.tempo);
      // As in a score file: a tempo of zero or less would send every later event to infinity.
      if (!(tempo > 0)) runtime_error("Bad tempo value in score.");
      set_pfields({tempo});
      e.kind = EV_TEMPO;
      break;
    }
    default: break;
  }
}

bool decode_midi_au(sa_decoder& sa, score_event& e, const sa_midi_event& m) {
  const std::vector<std::uint8_t>& d = m.data;
  if (d.empty()) return false;
  int status = d[0];
  std::size_t first = 1;  // index of the first data byte
  if (status == 0xF0 || status == 0xF7) return false;
  if (status < 0x80) {
    if (!sa.stream.midi_running_status) return false;
    status = sa.stream.midi_running_status;
    first = 0;
  } else if (status > 0xEF) {
    if (sa.comp.verbose) util::print(sa.out(), "Can't deal with MIDI event 0x%x.\n", static_cast<unsigned>(status));
    return false;
  } else {
    sa.stream.midi_running_status = status;
  }
  const int type = status & 0xF0;
  const bool one_byte = type == 0xC0 || type == 0xD0;
  if (d.size() < first + (one_byte ? 1 : 2)) return false;
  e = midi_channel_event(status, d[first], one_byte ? 0 : d[first + 1], e.time);
  return true;
}
