// The library's C++ API over the run (session.h). A performance owns a whole decoder of its own, and its
// messages go through a sink of its own, so performances share nothing and may run on different threads.
#include "orvane/orvane.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/session.h"
#include "audiofile/sound_file.h"
#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "semantics/global.h"
#include "semantics/symbols.h"
#include "util/errors.h"
#include "util/format.h"

namespace orvane {
namespace {

// The sink of one compilation or performance: the host's callback, and the diagnostics kept as records.
// While `quiet`, the printed text is dropped (a performance compiles its orchestra again, and the host
// has had those messages when it compiled).
struct api_sink final : util::message_sink {
  // May be empty, so write() tests it first: calling an empty std::function throws.
  message_callback callback;
  // Kept even while quiet, in order of arrival: checked() makes them an orchestra's warnings,
  // throw_compile() puts them in the error.
  std::vector<orvane::diagnostic> diagnostics;
  bool quiet = false;
  // Set once a fatal diagnostic is among the records, so that throw_compile() does not add the
  // same message a second time.
  bool fatal_noted = false;

  void write(util::channel c, std::string_view text) override {
    if (!quiet && callback) callback(text, c == util::channel::err);
  }
  void diagnostic(int line, std::string_view message, severity how) override {
    if (how == severity::fatal) fatal_noted = true;
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    diagnostics.push_back({line, std::string(message), how == severity::warning});
  }
};

// A message as a record: without the line ends and the "Runtime error: " that the program prints.
std::string plain(std::string m) {
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  std::size_t first = 0;
  while (first < m.size() && m[first] == '\n') first++;
  // The leading line ends must go first, as the prefix is matched only at position 0: "\nRuntime
  // error: Bad index.\n" becomes "Bad index.".
  m.erase(0, first);
  static const char prefix[] = "Runtime error: ";
  if (m.rfind(prefix, 0) == 0) m.erase(0, sizeof prefix - 1);
  return m;
}

[[noreturn]] void bad_argument(const std::string& why) { throw error(status::bad_argument, why); }

// Writes an input buffer as a float WAV file, the form the input bus reads.
void check_input(const input_buffer& b) {
  // The channel count is tested first, so the remainder never divides by zero. With 2 channels, 6
  // samples pass as 3 frames and 7 are refused; an empty buffer passes.
  if (b.channels < 1 || b.rate < 1 || b.samples.size() % static_cast<std::size_t>(b.channels) != 0)
    bad_argument("An input buffer needs a whole number of frames, one or more channels and a rate above 0.");
}

// Expects a buffer that check_input() has passed, as the frame count below divides by its
// channels.
void write_input(const input_buffer& b, const std::string& path) {
  std::unique_ptr<sound_file> f = sf_new();
  if (!f || sf_set_format(f.get(), output_sample_format(3), b.channels, b.rate) < 0 ||
      sf_open_write(f.get(), path.c_str(), SF_KIND_WAV, 0) < 0)
    throw error(status::failed, "Couldn't write the input buffer file '" + path + "'.");
  const int frames = static_cast<int>(b.samples.size() / static_cast<std::size_t>(b.channels));
  const int w = frames > 0 ? sf_write_frames(f.get(), b.samples.data(), frames) : 0;
  // The close comes first in the test, so the file is closed even after a short write; either
  // failure is then reported.
  if (sf_close(f.get()) != SF_OK || w != frames)
    throw error(status::failed, "Couldn't write the input buffer file '" + path + "'.");
}

}  // namespace

// ---- orchestra

struct orchestra::impl {
  std::string text;          // the orchestra, or
  std::string path;          // its file
  bool from_file = false;
  // Kept because perform() compiles the source again, with the same options, each time.
  options opts;
  std::vector<diagnostic> warnings;
};

// One decoder from start to end: compile(), then begin(), then render(), which pulls periods
// through next_period(). checked() stops after compile(), so the destructor also meets runs that
// never began.
struct performance::impl {
  api_sink sink;
  session run;
  // The decoder is given a pointer to this text, not a copy, so it must not change after
  // compile(). Being the performance's own, it does not depend on the orchestra staying alive.
  std::string orc_text;
  std::unique_ptr<run_folder> inputs_folder;   // the input buffers, as files
  std::vector<float> period;                   // the last period rendered, interleaved
  // Runs from 0 to period_frames; when it equals period_frames nothing is left over, and render()
  // asks for another period.
  std::size_t period_at = 0;                   // frames of it already handed out
  std::size_t period_frames = 0;
  // Counts whole rendered periods, so it can run ahead of what the host has received.
  long long frames_out = 0;
  std::vector<peak> peaks;
  bool ended = false;
  orvane::status st = status::ok;
  std::string message;
  std::string file;                            // the sound file it writes (write_file), "" for none
  bool file_whole = true;                      // its end reached it

  ~impl() {
    // The host may be going too: what finishing the file prints is not its to hear.
    sink.quiet = true;
    // An exception leaving a destructor ends the process, so failures here are dropped; a host
    // that must know of them calls close_file() before. Both calls accept a run whose decoder was
    // never made, as after a refused option.
    try {
      run.finish_output();
      run.close_folder();
    } catch (...) {
    }
  }

  sa_decoder& sa() { return *run.sa; }
  int channels() const { return run.sa->outchannels; }

  // The compilation: the options, the inputs, the orchestra (of `orc`, or of the bitstream), the checks
  // and the rates. `quiet`: its messages have reached the host already. Throws orvane::error.
  void compile(const orchestra::impl* orc, const options& o, const std::string* bitstream, bool quiet) {
    sink.callback = o.messages;
    sink.quiet = quiet;
    // The arguments are checked before the folder and the decoder are made, so a refusal leaves
    // nothing to undo.
    if (o.iq < 0) bad_argument("The interpolation quality (iq) cannot be negative (0: the default, 3).");
    for (const input_buffer& b : o.input_buffers) check_input(b);
    cmd_line& cmd = run.cmd;
    cmd.quiet = true;
    cmd.verbose = o.verbose;
    cmd.iq = o.iq;
    cmd.rescale = o.rescale;
    cmd.temp_dir = o.temp_dir;
    try {
      // in_files and in_start grow together, one entry each per input: the files first, then the
      // buffers. Two files and one buffer give three entries, the last being input0.wav in
      // inputs_folder.
      for (const std::string& f : o.input_files) {
        cmd.in_files.push_back(f);
        cmd.in_start.push_back(0);
      }
      if (!o.input_buffers.empty()) {
        inputs_folder = std::make_unique<run_folder>(o.temp_dir, false, sink, false);
        for (std::size_t i = 0; i < o.input_buffers.size(); i++) {
          const std::string p = inputs_folder->path() + util::strformat("/input%zu.wav", i);
          write_input(o.input_buffers[i], p);
          cmd.in_files.push_back(p);
          cmd.in_start.push_back(0);
        }
      }
      cmd.in_count = static_cast<int>(cmd.in_files.size());
      const std::string* text = nullptr;
      if (bitstream) {
        cmd.bit_file = *bitstream;
      } else if (orc->from_file) {
        cmd.orc_file = orc->path;
      } else {
        orc_text = orc->text;
        text = &orc_text;
      }
      run.compile(sink, text, false);
    } catch (const util::exit_status& e) {
      throw_compile(e);
    }
    // Only the compilation is silenced: from here on the host hears the messages of the score and
    // the performance.
    sink.quiet = false;
  }

  // The start of the performance: the scheduler, the score. Throws orvane::error.
  void begin(const score& s) {
    cmd_line& cmd = run.cmd;
    if (s.what != score::kind::none && (!cmd.sco_file.empty() || !cmd.midi_file.empty()))
      bad_argument("A bitstream brings its own score.");
    if (s.what == score::kind::sasl_file) cmd.sco_file = s.text_or_path;
    if (s.what == score::kind::midi_file) cmd.midi_file = s.text_or_path;
    // A performance of nothing is the host's to drive: it plays until the host ends it, as a run on
    // live MIDI input does.
    if (s.what == score::kind::none && cmd.bit_file.empty()) sa().live_input = true;
    try {
      // Score files are read inside this call, from the names set above. Score text has to wait
      // until after it, because its events go to the scheduler that the call sets up.
      run.begin();
      if (s.what == score::kind::sasl_text) read_score_text(sa(), s.text_or_path);
    } catch (const util::exit_status& e) {
      util::report(e, sink);
      throw error(status::failed, plain(e.message), sink.diagnostics);
    }
    period_frames = static_cast<std::size_t>(sa().env.samples_per_kcycle);
    period.assign(period_frames * static_cast<std::size_t>(channels()), 0.0f);
    // Marks the buffer as used up, so the first render() makes a period instead of handing out
    // these zeros.
    period_at = period_frames;
    peaks.assign(static_cast<std::size_t>(channels()), peak{});
  }

  [[noreturn]] void throw_compile(const util::exit_status& e) {
    util::report(e, sink);
    std::vector<diagnostic> d = sink.diagnostics;
    if (!e.message.empty() && !sink.fatal_noted) d.push_back({0, plain(e.message), false});
    std::string first = "The orchestra has errors.";
    for (const diagnostic& x : d)
      if (!x.warning) {
        first = x.line > 0 ? util::strformat("Line %d: %s", x.line, x.text.c_str()) : x.text;
        break;
      }
    throw error(e.message.empty() ? status::compile_error : status::failed, first, std::move(d));
  }

  // The sound file from the first frame on, through the program's own writer, so that it is the
  // program's file.
  void write_file(const std::string& path) {
    if (path.empty()) bad_argument("No name for the sound file.");
    if (!file.empty()) bad_argument("The performance writes '" + file + "' already.");
    if (frames_out > 0 || ended)
      bad_argument("A performance's file holds it from its first frame: ask for the file before rendering.");
    run.cmd.out_file = path;
    try {
      output_setup(sa());
    } catch (const util::exit_status& e) {
      // With the name cleared and `file` not yet set, the host can ask again with another name.
      run.cmd.out_file.clear();
      throw error(status::failed, plain(e.message));
    }
    file = path;
  }

  void close_file() {
    if (file.empty()) bad_argument("The performance writes no sound file.");
    // When no output is open any more, as after the end of the piece, only the result kept in
    // file_whole is reported.
    if (sa().io->output) file_whole = finish_output_file(sa());
    if (!file_whole) throw error(status::failed, "Couldn't finish output file '" + file + "'.");
  }

  // The end of the piece, as the program's: its file gets its end and its PEAK report.
  void end_here() {
    ended = true;
    if (!file.empty() && sa().io->output) file_whole = finish_output_file(sa());
  }

  // One more period into `period`; false at the end of the piece or after a runtime error.
  bool next_period() {
    if (ended) return false;
    try {
      // period() gives false when the scheduler did not move on; there are no new frames then, and
      // the piece is over.
      if (!run.running() || !run.period()) {
        end_here();
        return false;
      }
    } catch (const util::exit_status& e) {
      // A runtime error is not thrown on: it is kept in st and message, render() returns the
      // frames it already has, and the file still gets its end.
      util::report(e, sink);
      st = status::runtime_error;
      message = plain(e.message);
      end_here();
      return false;
    }
    const std::size_t C = static_cast<std::size_t>(channels());
    const auto& mix = sa().io->mix;
    for (std::size_t c = 0; c < C; c++) {
      const float* m = mix[c].data();
      peak& pk = peaks[c];
      for (std::size_t i = 0; i < period_frames; i++) {
        // The mix has one array per channel, `period` is interleaved: with 2 channels, frame 3 of
        // channel 1 goes to 3 * 2 + 1 = 7.
        period[i * C + c] = m[i];
        const float a = std::fabs(m[i]);
        // Strictly greater, so a peak reached several times keeps its first frame. The whole
        // period counts, including frames not handed out yet.
        if (a > pk.value) {
          pk.value = a;
          pk.frame = frames_out + static_cast<long long>(i);
        }
      }
    }
    frames_out += static_cast<long long>(period_frames);
    period_at = 0;
    if (!run.running()) end_here();   // an end event: its period is the last
    return true;
  }

  std::size_t render(float* out, std::size_t frames) {
    const std::size_t C = static_cast<std::size_t>(channels());
    std::size_t done = 0;
    while (done < frames) {
      // A period can be split over several calls. With 64 frames a period, a request for 100
      // copies 64, makes the next period and copies 36 of it; the other 28 open the next call. The
      // result falls short only when next_period() gives false.
      if (period_at == period_frames && !next_period()) break;
      const std::size_t n = std::min(frames - done, period_frames - period_at);
      std::memcpy(out + done * C, period.data() + period_at * C, n * C * sizeof(float));
      period_at += n;
      done += n;
    }
    return done;
  }

  void read_score_text(sa_decoder& d, const std::string& text) {
    std::size_t at = 0;
    int count = 0;
    while (at <= text.size()) {
      // The explicit length 3 keeps the zero byte among the separators; as a C string the set
      // would stop before it. A CR LF pair counts as two line ends, with an empty line between
      // them that is parsed like the rest.
      std::size_t end = text.find_first_of(std::string_view("\n\r\0", 3), at);
      if (end == std::string::npos) end = text.size();
      score_event e;
      if (parse_score_line(d, text.substr(at, end - at), e)) {
        add_event(*d.sched, std::move(e));
        count++;
      }
      at = end + 1;
    }
    util::print(sink, "Read %d score events.\n", count);
  }

  void add(score_event e) { add_event(*sa().sched, std::move(e)); }
  // The scheduler's own time, with which the calls below stamp their events; time() counts frames
  // handed out instead.
  double now() { return sa().sched->now; }

  // Never returns null: an unknown name, and a table asked for as a variable or the reverse, all
  // throw bad_argument.
  symbol* global_symbol(const std::string& name, bool table) {
    symbol* s = run.sa->global ? find_symbol(run.sa->global->sym, name) : nullptr;
    const bool is_table = s && (s->type == TABLE || s->type == TABLEMAP);
    if (!s || s->kind == SYM_NAME || is_table != table)
      bad_argument(util::strformat("No global %s '%s' in the orchestra.", table ? "table" : "variable", name.c_str()));
    return s;
  }
};

orchestra::orchestra(std::unique_ptr<impl> p) : p_(std::move(p)) {}
orchestra::~orchestra() = default;
orchestra::orchestra(orchestra&&) noexcept = default;
orchestra& orchestra::operator=(orchestra&&) noexcept = default;

namespace {

// Compiles in a throwaway performance, to find errors before the host gets an orchestra and to
// collect the warnings. Nothing compiled is kept; perform() starts again from the source.
std::unique_ptr<orchestra::impl> checked(std::unique_ptr<orchestra::impl> p) {
  performance::impl trial;
  trial.compile(p.get(), p->opts, nullptr, false);
  p->warnings = trial.sink.diagnostics;
  return p;
}

}  // namespace

orchestra orchestra::compile(std::string text, options opts) {
  auto p = std::make_unique<impl>();
  p->text = std::move(text);
  p->opts = std::move(opts);
  return orchestra(checked(std::move(p)));
}

// Keeps the path, not the contents: each perform() hands the path to the compiler again.
orchestra orchestra::compile_file(const std::string& path, options opts) {
  auto p = std::make_unique<impl>();
  p->path = path;
  p->from_file = true;
  p->opts = std::move(opts);
  return orchestra(checked(std::move(p)));
}

const std::vector<diagnostic>& orchestra::diagnostics() const { return p_->warnings; }

std::unique_ptr<performance> orchestra::perform(const score& s) const {
  auto p = std::make_unique<performance::impl>();
  p->compile(p_.get(), p_->opts, nullptr, true);
  p->begin(s);
  return std::make_unique<performance>(std::move(p));
}

// ---- performance

performance::performance(std::unique_ptr<impl> p) : p_(std::move(p)) {}
performance::~performance() = default;

// The bitstream takes the place of the orchestra and the score, hence the null pointer and
// score::none(). Nothing was compiled before, so the messages are not silenced.
std::unique_ptr<performance> performance::from_bitstream(const std::string& path, options opts) {
  auto p = std::make_unique<impl>();
  p->compile(nullptr, opts, &path, false);
  p->begin(score::none());
  return std::make_unique<performance>(std::move(p));
}

int performance::sample_rate() const { return p_->run.sa->env.srate; }
int performance::control_rate() const { return p_->run.sa->env.krate; }
int performance::channels() const { return p_->channels(); }
int performance::period_frames() const { return static_cast<int>(p_->period_frames); }
// Takes the unread rest of the current period off frames_out. With 64 frames a period, two periods
// made and 10 frames read of the second, that is 128 - (64 - 10) = 74 frames.
double performance::time() const {
  return static_cast<double>(p_->frames_out - static_cast<long long>(p_->period_frames - p_->period_at)) /
         sample_rate();
}
// After the end is seen, the last period may still hold unread frames; this stays false until
// render() has given them out.
bool performance::ended() const { return p_->ended && p_->period_at == p_->period_frames; }
orvane::status performance::status() const { return p_->st; }
const std::string& performance::error_message() const { return p_->message; }
std::vector<peak> performance::peaks() const { return p_->peaks; }

std::size_t performance::render(float* out, std::size_t frames) {
  if (!out && frames > 0) bad_argument("No buffer to render into.");
  return p_->render(out, frames);
}

// Starts where the last call stopped: after a partial render() it begins with the rest of that
// period and ends at the same offset in a later one.
std::size_t performance::render_periods(float* out, std::size_t periods) {
  if (!out && periods > 0) bad_argument("No buffer to render into.");
  return p_->render(out, periods * p_->period_frames);
}

void performance::note(const std::string& instr, double duration, const std::vector<float>& params,
                       const std::string& label) {
  sa_decoder& sa = p_->sa();
  symbol* s = find_instrument(sa.global->sym, instr);
  if (!s || !s->instr) bad_argument("No instrument '" + instr + "' in the orchestra.");
  if (!std::isfinite(duration)) bad_argument("A note's duration must be a number (negative: until it is turned off).");
  score_event e = new_event(EV_INSTR, p_->now());
  e.name = instr;
  e.dur = static_cast<float>(duration);
  if (!label.empty()) {
    e.label = label;
    e.has_label = true;
  }
  if (!params.empty()) {
    e.pfields = params;
    e.npf = static_cast<int>(params.size());
  }
  p_->add(std::move(e));
}

void performance::control(const std::string& variable, float value, const std::string& label) {
  // Only without a label must the name be a global variable; with one, it goes into the event
  // unchecked.
  if (label.empty()) p_->global_symbol(variable, false);
  score_event e = new_event(EV_CONTROL, p_->now());
  e.name = variable;
  if (!label.empty()) {
    e.label = label;
    e.has_label = true;
  }
  e.pfields[0] = value;
  e.npf = 1;
  p_->add(std::move(e));
}

void performance::tempo(double beats_per_minute) {
  // Written as !(x > 0) so that NaN, which fails every comparison, is refused too; isfinite() then
  // catches infinity.
  if (!(beats_per_minute > 0) || !std::isfinite(beats_per_minute)) bad_argument("A tempo must be above 0.");
  score_event e = new_event(EV_TEMPO, p_->now());
  e.pfields[0] = static_cast<float>(beats_per_minute);
  e.npf = 1;
  p_->add(std::move(e));
}

void performance::midi(const unsigned char* bytes, std::size_t n) {
  if (!bytes || n == 0) bad_argument("An empty MIDI message.");
  const int status = bytes[0];
  if (status < 0x80 || status > 0xEF) bad_argument(util::strformat("MIDI status 0x%x is not a channel message.", static_cast<unsigned>(status)));
  // Program change (0xCn) and channel pressure (0xDn) carry one data byte, the other channel
  // messages two: 0x93 masks to 0x90 and needs 3 bytes, 0xC5 needs 2. The length must match
  // exactly, so a call takes one message and not a stream.
  const std::size_t need = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  if (n != need) bad_argument(util::strformat("MIDI status 0x%x takes %zu data bytes.", static_cast<unsigned>(status), need - 1));
  for (std::size_t i = 1; i < n; i++)
    if (bytes[i] > 0x7F) bad_argument("MIDI data bytes go from 0 to 127.");
  p_->add(midi_channel_event(status, bytes[1], need == 3 ? bytes[2] : 0, p_->now()));
}

// Only queues the end: ended() turns true once rendering has reached it and the last frames are
// handed out.
void performance::end() { p_->add(new_event(EV_END, p_->now())); }

void performance::write_file(const std::string& path) { p_->write_file(path); }
void performance::close_file() { p_->close_file(); }

std::vector<float> performance::global(const std::string& name) const {
  symbol* s = p_->global_symbol(name, false);
  const context& gc = *p_->sa().global_context;
  // A width below 1 is taken as one value; the values lie side by side from s->slot on.
  const int w = std::max(s->width, 1);
  std::vector<float> v(static_cast<std::size_t>(w));
  for (int i = 0; i < w; i++) v[static_cast<std::size_t>(i)] = gc.values[static_cast<std::size_t>(s->slot + i)].value;
  return v;
}

// Writes straight into the global context, with no event, so global() gives the new values at
// once. A count that differs from the width is refused before anything is written.
void performance::set_global(const std::string& name, const std::vector<float>& values) {
  symbol* s = p_->global_symbol(name, false);
  const int w = std::max(s->width, 1);
  if (values.size() != static_cast<std::size_t>(w))
    bad_argument(util::strformat("Global variable '%s' holds %d values.", name.c_str(), w));
  context& gc = *p_->sa().global_context;
  for (int i = 0; i < w; i++) gc.values[static_cast<std::size_t>(s->slot + i)].value = values[static_cast<std::size_t>(i)];
}

std::vector<float> performance::table(const std::string& name) const {
  symbol* s = p_->global_symbol(name, true);
  // The slot's table pointer may be null, which gives an empty result; otherwise the host gets a
  // copy.
  const wavetable* t = p_->sa().global_context->values[static_cast<std::size_t>(s->slot)].table;
  if (!t) return {};
  return t->data;
}

void performance::set_table(const std::string& name, const std::vector<float>& values) {
  p_->global_symbol(name, true);
  if (values.empty()) bad_argument("A table needs one value or more.");
  // As a score's table line: the new table is made at the start of the next period, and every
  // instance that imports it takes it then.
  score_event e = new_event(EV_TABLE, p_->now());
  e.name = name;
  e.label = "data";
  e.has_label = true;
  // The count goes first, then the values: {0.5, 1} is sent as {2, 0.5, 1} with npf 3.
  e.pfields.assign(1, static_cast<float>(values.size()));
  e.pfields.insert(e.pfields.end(), values.begin(), values.end());
  e.npf = static_cast<int>(e.pfields.size());
  p_->add(std::move(e));
}

}  // namespace orvane
