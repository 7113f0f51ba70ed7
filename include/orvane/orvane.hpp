#pragma once
// orvane as a library: compile a SAOL orchestra, start a performance of it (from a SASL score, a MIDI
// file, an SA bitstream, or nothing), render it into buffers the caller owns, and send it events while
// it plays. Messages that the orvane program prints reach the host through a callback; nothing here
// writes to the terminal or ends the process.
//
// Performances are independent: a process may hold many, each used by one thread at a time (any thread,
// and not the same one every call).
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#define ORVANE_API
#else
#define ORVANE_API __attribute__((visibility("default")))
#endif

namespace orvane {

enum class status : int {
  ok = 0,
  compile_error = 1,   // the orchestra has errors (see the diagnostics)
  runtime_error = 2,   // the performance met a runtime error and has ended
  failed = 3,          // a file could not be read or written, a bad setting
  bad_argument = 4,    // a call the performance cannot take (an unknown name, a bad value)
};

// An error or a warning of the orchestra, with its line (0: of none).
struct diagnostic {
  int line = 0;
  std::string text;
  bool warning = false;
};

// The text the orvane program would print, with its line ends, and whether it goes to standard error.
using message_callback = std::function<void(std::string_view text, bool to_stderr)>;

// Sound for the orchestra's input bus, given in memory: interleaved frames of `channels` samples.
struct input_buffer {
  std::vector<float> samples;
  int channels = 1;
  int rate = 44100;
};

struct options {
  int iq = 0;                                 // half-width of the high-quality interpolation (-iq); 0: 3
  bool rescale = false;                       // sample files with a PEAK chunk are read rescaled (-rescale)
  bool verbose = false;                       // the compiler's listings (-verbose)
  std::string temp_dir = ".";                 // where a bitstream is unpacked (-temp)
  std::vector<std::string> input_files;       // sound files for the input bus (-in), in order
  std::vector<input_buffer> input_buffers;    // and sound from memory, after the files
  message_callback messages;                  // none: the messages are dropped
};

// What ended a call: a compile error (with every diagnostic), a runtime error, a failure.
class ORVANE_API error : public std::runtime_error {
 public:
  error(orvane::status s, const std::string& message, std::vector<diagnostic> d = {})
      : std::runtime_error(message), status_(s), diagnostics_(std::move(d)) {}
  orvane::status status() const { return status_; }
  const std::vector<diagnostic>& diagnostics() const { return diagnostics_; }

 private:
  orvane::status status_;
  std::vector<diagnostic> diagnostics_;
};

struct peak {
  float value = 0;     // the largest absolute sample
  long long frame = 0; // where it was first met
};

class performance;

// What drives a performance.
struct score {
  enum class kind { none, sasl_text, sasl_file, midi_file };
  kind what = kind::none;
  std::string text_or_path;
  static score none() { return {}; }
  static score sasl(std::string text) { return {kind::sasl_text, std::move(text)}; }
  static score sasl_file(std::string path) { return {kind::sasl_file, std::move(path)}; }
  static score midi_file(std::string path) { return {kind::midi_file, std::move(path)}; }
};

// A compiled orchestra. Compiling checks it and keeps its diagnostics; each performance of it runs on
// a copy of its own, so one orchestra may be performed many times, on many threads.
class ORVANE_API orchestra {
 public:
  // Throws orvane::error (status compile_error with the diagnostics, or failed).
  static orchestra compile(std::string text, options opts = {});
  static orchestra compile_file(const std::string& path, options opts = {});
  ~orchestra();
  orchestra(orchestra&&) noexcept;
  orchestra& operator=(orchestra&&) noexcept;

  const std::vector<diagnostic>& diagnostics() const;   // the warnings (an orchestra with errors throws)

  // Starts a performance; throws orvane::error when the score or the start fails. A performance of a
  // score or a MIDI file ends as the orvane program's run does (an end line, or nothing left to play); one
  // of nothing plays, silent or not, until end() is sent.
  std::unique_ptr<performance> perform(const score& s = score::none()) const;

  struct impl;

 private:
  explicit orchestra(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

class ORVANE_API performance {
 public:
  // An SA bitstream carries its own orchestra and score; throws orvane::error.
  static std::unique_ptr<performance> from_bitstream(const std::string& path, options opts = {});
  ~performance();

  int sample_rate() const;
  int control_rate() const;
  int channels() const;
  int period_frames() const;        // frames of one control period
  double time() const;              // seconds rendered
  bool ended() const;               // the piece has ended (or met a runtime error)
  orvane::status status() const;    // ok, or runtime_error once one has ended it
  const std::string& error_message() const;   // the runtime error's message, "" without one
  std::vector<peak> peaks() const;  // per channel, over what has been rendered

  // Renders up to `frames` frames, interleaved (frames x channels floats) into `out`. Returns the frames
  // written: fewer than asked only when the piece ended or a runtime error ended it (status() tells).
  std::size_t render(float* out, std::size_t frames);
  // The same by whole control periods; the periods begin where the last render ended.
  std::size_t render_periods(float* out, std::size_t periods);

  // Events, due at the start of the next control period (time()). A bad name or value throws
  // orvane::error with status bad_argument and changes nothing.
  void note(const std::string& instr, double duration, const std::vector<float>& params = {},
            const std::string& label = "");
  void control(const std::string& variable, float value, const std::string& label = "");
  void tempo(double beats_per_minute);
  void midi(const unsigned char* bytes, std::size_t n);
  void end();

  // The sound into a file as the orvane program's -out writes it: WAV, AIFF or AIFC by the name's
  // ending, 16-bit, with its PEAK chunk; the program's bytes for the same piece, but for the PEAK
  // chunk's time stamp. The file holds the piece from its first frame, so it is asked for before the
  // first render (bad_argument after, or while a file is written already; failed when it cannot be
  // made). Its header is brought up to date as it grows. It is finished (the last frames, the sizes,
  // the PEAK chunk, whose report goes to the messages as the program prints it) when the piece ends or
  // meets a runtime error, at close_file(), or silently when the performance goes.
  void write_file(const std::string& path);
  // Finishes the file now, for a host that stops before the end; rendering goes on without it. Throws
  // failed when its end did not reach it, bad_argument when there is no file. Safe to call again.
  void close_file();

  // The global variables and tables of the orchestra.
  std::vector<float> global(const std::string& name) const;
  void set_global(const std::string& name, const std::vector<float>& values);
  std::vector<float> table(const std::string& name) const;
  void set_table(const std::string& name, const std::vector<float>& values);

  struct impl;
  explicit performance(std::unique_ptr<impl> p);

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace orvane
