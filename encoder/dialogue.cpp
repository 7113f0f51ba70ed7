// The encoder's dialogue: the header phase, the symbol-table question, the streaming phase, and the
// output of the queued access units.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "encoder.h"
#include "usage.h"
#include "util/errors.h"
#include "util/format.h"

// ---- answers

bool answer_reader::skip_space() {
  std::fflush(stdout);
  for (;;) {
    // Peeking leaves the first character of the answer in the stream for the caller to read.
    const int c = in_.peek();
    if (c == std::char_traits<char>::eof()) return false;
    if (!std::isspace(c)) return true;
    in_.get();
  }
}

void answer_reader::skip_word() {
  for (int c; (c = in_.peek()) != std::char_traits<char>::eof() && !std::isspace(c);) in_.get();
}

std::optional<int> answer_reader::number() {
  if (!skip_space()) return std::nullopt;
  std::string text;
  if (in_.peek() == '+' || in_.peek() == '-') text += static_cast<char>(in_.get());
  while (std::isdigit(in_.peek()) && text.size() < 12) text += static_cast<char>(in_.get());
  // True when there was no digit at all, as with "abc" or a lone "-". The rest of the word is
  // dropped so that the next question does not meet it again. By contrast "12abc" gives 12 and
  // leaves "abc" for the next read.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.back()))) {
    skip_word();
    return std::nullopt;
  }
  while (std::isdigit(in_.peek())) in_.get();  // beyond any int: the value is cut below
  // At most 12 characters were collected, which always fits a long long, so the cut to int range
  // happens on the next line and not in the conversion.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(v > 2147483647 ? 2147483647 : v < -2147483647 ? -2147483647 : v);
}

std::optional<std::string> answer_reader::word() {
  if (!skip_space()) return std::nullopt;
  std::string w;
  for (int c; (c = in_.peek()) != std::char_traits<char>::eof() && !std::isspace(c);) w += static_cast<char>(in_.get());
  return w;
}

std::optional<double> answer_reader::real() {
  if (!skip_space()) return std::nullopt;
  std::string text;
  // The test for 0 is needed because strchr also finds the terminating null of its string, so a
  // null byte would otherwise count as part of a number.
  for (int c; (c = in_.peek()) != std::char_traits<char>::eof() && c != 0 && std::strchr("0123456789+-.eE", c);)
    text += static_cast<char>(in_.get());
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod converted nothing, either because no numeric character was found or because the ones
  // found form no number, such as "-" or "e".
  if (end == text.c_str()) {
    skip_word();
    return std::nullopt;
  }
  return v;
}

bool answer_reader::yes() {
  const std::optional<std::string> w = word();
  // The end of the input counts as no, so a dialogue that is cut short never agrees to anything.
  return w && !w->empty() && (*w)[0] == 'y';
}

namespace {

// The window asked for after a score or MIDI file name; numbers that are not given read as 0.
time_window ask_window(answer_reader& answers) {
  std::printf("start end shift: ");
  time_window w;
  // The three reads are separate statements because their order is the order of the answers: "10
  // 20 5" keeps times from 10 up to but not including 20 and moves them by 5. With nothing given,
  // start and end are both 0, which leaves the window open at the end.
  w.start = answers.real().value_or(0);
  w.end = answers.real().value_or(0);
  w.shift = answers.real().value_or(0);
  return w;
}

// The whole file, or nothing when it cannot be opened (after the message).
std::optional<std::vector<std::uint8_t>> read_bytes(encoder_state& st, const std::string& name) {
  std::ifstream in;
  if (!open_source(st, name, in)) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void add_orchestra(encoder_state& st, const std::string& name) {
  const std::optional<std::vector<std::uint8_t>> text = read_bytes(st, name);
  if (!text) return;
  lexer lex;
  lex.encoder_mode = true;
  lexer_reset(lex, std::string(text->begin(), text->end()));
  if (std::optional<sa_orc_file> orc = tokenize_orchestra(st, lex))
    sa_config::put_chunk(*st.out, sa_config::ORC, *orc);
  else
    leave_out(st, name);
}

// A MIDI file or a sample bank goes into the header byte for byte.
template <class Chunk>
void add_byte_chunk(encoder_state& st, const std::string& name, int type) {
  std::optional<std::vector<std::uint8_t>> bytes = read_bytes(st, name);
  if (!bytes) return;
  Chunk chunk;
  chunk.data = std::move(*bytes);
  std::printf("Read %d bytes.\n", static_cast<int>(chunk.data.size()));
  sa_config::put_chunk(*st.out, type, chunk);
}

void header_phase(encoder_state& st) {
  answer_reader& answers = *st.answers;
  std::printf("Adding chunks to decoder configuration header...\n\n");
  for (;;) {
    std::printf("Chunk types: 1=SAOL 2=SASL 3=sample 4=MIDI 5=SASBF (0=done)\n");
    std::printf("Type, name: ");
    // The end of the input, or an answer that is no number, ends the phase like 0.
    const int choice = answers.number().value_or(0);
    if (choice == 0) return;
    if (choice < 1 || choice > 5) {
      std::printf("Not done yet.\n");
      continue;
    }
    const std::optional<std::string> name = answers.word();
    // The input ended after the type, so there is nothing to add and the phase is over.
    if (!name) return;
    switch (choice) {
      case 1: add_orchestra(st, *name); break;
      case 2: {
        const time_window w = ask_window(answers);
        build_score_chunk(st, *name, w, *st.out);
        break;
      }
      // Passing st.out makes build_sample write the chunk itself; the symbol number it returns is
      // not needed here.
      case 3: build_sample(st, *name, st.out, nullptr); break;
      case 4: add_byte_chunk<sa_midi_file>(st, *name, sa_config::MIDI); break;
      case 5: add_byte_chunk<sa_sbf>(st, *name, sa_config::SBF); break;
    }
  }
}

void symbol_table_question(encoder_state& st) {
  std::printf("Include sa_symbol table? ");
  if (!st.answers->yes()) return;
  sa_symbol_table table;
  // A copy of the list as it stands now, holding every name numbered during the header phase, so
  // this must run after that phase.
  table.names = st.symbols;
  sa_config::put_chunk(*st.out, sa_config::SYMBOL_TABLE, table);
}

void streaming_phase(encoder_state& st) {
  answer_reader& answers = *st.answers;
  std::printf("\nBuilding streaming data...\n\n");
  for (;;) {
    std::printf("Chunk types: 2=SASL 3=sample 4=MIDI 6=data blocks (0=done)\n");
    std::printf("Type, name: ");
    const int choice = answers.number().value_or(0);
    if (choice == 0) return;
    if (choice != 2 && choice != 4 && choice != 6) {
      std::printf("Not supported.\n");
      continue;
    }
    const std::optional<std::string> name = answers.word();
    if (!name) return;
    // Data blocks take an offset and a block rate instead of a time window, so they are handled
    // before ask_window. A missing rate reads as 0, which stream_data_blocks refuses.
    if (choice == 6) {
      std::printf("Offset blockrate: ");
      const double offset = answers.real().value_or(0);
      const double blockrate = answers.real().value_or(0);
      stream_data_blocks(st, *name, offset, blockrate);
      continue;
    }
    const time_window w = ask_window(answers);
    if (choice == 2) stream_score(st, *name, w);
    else stream_midi(st, *name, w);
  }
}

// The file to write, from the command line; none when the help text was asked for. Errors end the
// program here, before any file is made.
std::optional<std::string> output_name(int argc, char** argv) {
  // Help wins wherever it stands, as a user adding -h to a command line expects.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++)
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      std::fputs(encoder_help, stdout);
      std::fflush(stdout);
      return std::nullopt;
    }
  std::optional<std::string> file;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a.starts_with('-')) {
      // Never a file name: "encoder -x" must not write a file named -x.
      fatal_error(util::strformat("Unknown option '%s'.\n%s", a.c_str(), encoder_usage));
    } else if (file) {
      fatal_error(util::strformat("Extra argument '%s': the encoder writes one file.\n%s", a.c_str(), encoder_usage));
    } else {
      file = a;
    }
  }
  if (!file) fatal_error(encoder_usage);
  return file;
}

}  // namespace

int run_encoder(int argc, char** argv, std::istream& in) {
  const std::optional<std::string> file = output_name(argc, argv);
  if (!file) return 0;
  Bitstream out(*file, BS_WRITE);
  answer_reader answers(in);
  encoder_state st;
  st.out = &out;
  st.answers = &answers;

  header_phase(st);
  symbol_table_question(st);
  // Names numbered from here on are not in the table.
  sa_config::put_end(out);
  streaming_phase(st);

  while (!st.queue.empty()) st.queue.pop().put(out);
  out.finish();
  // The stream is complete without them, but it is not what was asked for: a script must notice.
  if (!st.left_out.empty()) {
    std::string names;
    for (const std::string& n : st.left_out) names += (names.empty() ? "'" : ", '") + n + "'";
    std::printf("\nLeft out of the stream, in whole or in part: %s.\n", names.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::fflush(stdout);
  return 0;
}
