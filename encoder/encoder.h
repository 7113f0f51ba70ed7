#pragma once
// encoder: builds an SA bitstream from orchestras, scores, sound files, MIDI files and data blocks
// named in a dialogue on standard input.
//
// The run state is one encoder_state: the output stream, the answers, the symbol list that numbers
// every name of the run in order of first appearance, and the queue of access units of the
// streaming phase. Header chunks are written as soon as they are built; access units are queued and
// written in time order at the end. The converters below are the dialogue's steps; each one prints
// its own prompts and messages on standard output.
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bitstream/elements.h"
#include "lexer/lexer.h"

// Answers read the way the prompts ask for them: a whitespace-separated integer, word or decimal
// number, several of which may stand on one line. Standard output is flushed before each read, so a
// prompt is on the screen before the program waits. A number that is not there (end of input) or
// does not start the next word comes back empty, and that word is consumed.
class answer_reader {
 public:
  explicit answer_reader(std::istream& in) : in_(in) {}
  std::optional<int> number();
  std::optional<std::string> word();
  std::optional<double> real();
  // A yes/no answer: yes when the word starts with a lower-case y.
  bool yes();

 private:
  bool skip_space();  // false at the end of the input
  void skip_word();
  std::istream& in_;
};

// The time window of a score or MIDI source: items at or after `start` and, unless end <= start,
// before `end` are kept and moved by `shift`.
struct time_window {
  double start = 0;
  double end = 0;
  double shift = 0;
  bool keeps(double t) const { return t >= start && (end <= start || t < end); }
};

// Access units of the streaming phase: a binary min-heap by time. Units of equal time come out in
// the order they went in, so lines of one score at one time keep their file order.
class au_queue {
 public:
  void push(sa_access_unit unit);
  sa_access_unit pop();  // the earliest; the queue must not be empty
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }

 private:
  struct entry {
    std::uint64_t seq;
    sa_access_unit unit;
  };
  // The heap's comparison: a sinks below b when a is later (or as early and added later).
  static bool later(const entry& a, const entry& b);
  std::vector<entry> heap_;
  std::uint64_t next_seq_ = 0;
};

struct encoder_state {
  Bitstream* out = nullptr;           // observes: the header chunks go here as they are added
  answer_reader* answers = nullptr;   // observes
  std::vector<sa_sym_name> symbols;   // symbol number = position; grown only by find_or_add_symbol
  std::unordered_map<std::string, int> symbol_numbers;  // text -> position in `symbols`
  au_queue queue;
  int samples_added = 0;              // names the next sample "_sym_samp_%d"
  // The sources asked for that are not in the stream, or only in part, once each and in order: the
  // run ends with status 1 and names them, so that a script notices.
  std::vector<std::string> left_out;
  int dropped_lines = 0;              // score lines dropped so far, each after a message
};

// Notes that `source` (a file name) could not be included, or only in part.
void leave_out(encoder_state& st, const std::string& source);
// Opens a source file for reading. When it cannot be opened (or is a folder, which would read as an
// empty file), prints "Couldn't open file '%s'." with the name, notes it as left out and returns false.
bool open_source(encoder_state& st, const std::string& name, std::ifstream& f);

// What the stream's fields can carry.
inline constexpr std::size_t max_symbols = 65535;     // the symbol table's 16-bit count
inline constexpr std::size_t max_orc_tokens = 65535;  // the orchestra's 16-bit count
inline constexpr std::size_t max_instr_pfields = 255;
inline constexpr std::size_t max_table_pfields = 65535;
inline constexpr std::size_t max_score_lines = (1u << 20) - 1;
inline constexpr std::size_t max_sample_length = (1u << 24) - 1;

// The number of `text` in the symbol list, appending it when it is new; -1 when the list is full.
int find_or_add_symbol(encoder_state& st, const std::string& text);
// Why these names cannot all get symbol numbers ("" when they can): a name longer than a stream
// name can be, or more names than the list can take. Callers add what they drop because of it.
std::string symbol_refusal(const encoder_state& st, const std::vector<std::string>& names);

// Orchestra text (the lexer's input, in encoder mode) to the tokens of an orchestra chunk. String
// constants may become samples, written to st.out at once. Nothing when the orchestra cannot be
// carried (too many tokens or names, a name too long), after a message.
std::optional<sa_orc_file> tokenize_orchestra(encoder_state& st, lexer& lex);
// The bitstream token value of a reserved word or sign the lexer returns as its own token, or -1.
int lexer_token_value(int lexer_token);

// Reads the next score line of `src` into `line`: 0 at the end of the score, else 1. Blank,
// comment-only and one-word lines are skipped, and so are lines that cannot be carried (after a
// message). A table line that names a sound file hands out the sample built from it in `sample`
// (cleared at every call). The line's time is its own; has_time is left to the caller.
int parse_score_line(encoder_state& st, std::istream& src, sa_score_line& line, std::unique_ptr<sa_sample>& sample);
// Header-phase score: samples of its lines, then the score chunk of the lines inside the window.
void build_score_chunk(encoder_state& st, const std::string& name, const time_window& w, Bitstream& bs);
// Streaming-phase score: one access unit per line inside the window.
void stream_score(encoder_state& st, const std::string& name, const time_window& w);

// Reads a sound file into a sample named "_sym_samp_N"; returns its symbol number, -1 when no
// sample results. With `bs` the sample chunk is written there; otherwise the sample goes to `out`.
int build_sample(encoder_state& st, const std::string& name, Bitstream* bs, std::unique_ptr<sa_sample>* out);

// Streaming-phase MIDI file: one access unit per MIDI message inside the window.
void stream_midi(encoder_state& st, const std::string& name, const time_window& w);

// Streaming-phase data blocks from base0.dat, base1.dat, ...: one access unit per block.
void stream_data_blocks(encoder_state& st, const std::string& base, double offset, double blockrate);

// The whole program: command line, dialogue on `in`, output file. Returns the exit status: 0 when
// everything asked for is in the stream, 1 when something was left out; fatal ends throw
// util::exit_status. -h or --help anywhere before "--" prints the help text and returns 0; any other
// argument starting with '-' and a second file name are errors (status 1), and so is no file name.
int run_encoder(int argc, char** argv, std::istream& in);
