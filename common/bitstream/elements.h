#pragma once
// The syntax elements of an SA bitstream.
//
// A stream is one configuration header (sa_config) followed by access units (sa_access_unit) up to
// the end of the file, all packed through Bitstream with no padding between elements. Every element
// is a small class with `get` (read its fields, filling the members below) and `put` (write them);
// a container reads and writes its members in stream order, and each `get` mirrors its `put`.
//
// Layout notation, per element, in stream order:   name  width   [condition]
// Widths are bits; "float" is a 32-bit IEEE 754 single; "sym" is an sa_symbol (16 bits).
//
// Reading outside input. Announced lengths and counts are never trusted beyond what the file can
// still hold: no reader reserves room for more items than the remaining bits could carry. When the
// stream ends (Bitstream::ended()) inside an element, the fields not read stay zero, the container
// stops there and drops the member the end fell into; only complete members are kept. The access
// unit reader reports the end through its `end` flag.
//
// Writing: values must fit their fields. A count or length that does not fit (more than 255
// pfields, a name longer than 15 characters, ...) is cut to what the field can carry, so that the
// stream stays readable; callers refuse such input before it gets here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"

// Widths shared by many elements.
namespace sa_bits {
inline constexpr int flag = 1;
inline constexpr int real = 32;  // float fields
inline constexpr int byte = 8;   // characters and data bytes
inline constexpr int symbol = 16;
}  // namespace sa_bits

class sa_element {
 public:
  virtual ~sa_element() = default;
  // Both return the sum of what the members returned: 0, except at the end of the stream for
  // sa_access_unit::get.
  virtual int get(Bitstream& bs) = 0;
  virtual int put(Bitstream& bs) const = 0;
  // The base has no fields; this lets each element compare field for field with `= default`.
  bool operator==(const sa_element&) const = default;

 protected:
  sa_element() = default;
  sa_element(const sa_element&) = default;
  sa_element(sa_element&&) = default;
  sa_element& operator=(const sa_element&) = default;
  sa_element& operator=(sa_element&&) = default;
};

// sa_symbol
//   sym  16
class sa_symbol : public sa_element {
 public:
  static constexpr int sym_bits = sa_bits::symbol;
  sa_symbol() = default;
  explicit sa_symbol(unsigned int s) : sym(s) {}
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_symbol&) const = default;

  unsigned int sym = 0;
};

// sa_sym_name
//   length  4
//   char    8   x length
class sa_sym_name : public sa_element {
 public:
  static constexpr int length_bits = 4;
  static constexpr std::size_t max_length = 15;
  sa_sym_name() = default;
  explicit sa_sym_name(std::string text) : name(std::move(text)) {}
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_sym_name&) const = default;

  std::string name;
};

// sa_symbol_table
//   count  16
//   sa_sym_name  x count      entry k is the text of symbol number k
class sa_symbol_table : public sa_element {
 public:
  static constexpr int count_bits = 16;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_symbol_table&) const = default;
  // The text of symbol number n, or nullptr when the table does not reach it.
  const std::string* text_of(unsigned int n) const { return n < names.size() ? &names[n].name : nullptr; }

  std::vector<sa_sym_name> names;
};

// The text of symbol number n: the table's entry when there is a table and it holds n, otherwise
// "_sym_%d". The text is as the stream carried it (see is_plain_identifier in tokens.h).
std::string sa_symbol_text(const sa_symbol_table* table, unsigned int n);

// sa_orc_token
//   token    8
//   sym     16    [token 240]
//   fval  float   [token 241]
//   ival    32    [token 242]
//   length   8    [token 243]
//   char     8    [token 243] x length
//   ival     8    [token 244]
//   nothing       [token 255: end of orchestra; any other token: a row of the token table]
class sa_orc_token : public sa_element {
 public:
  static constexpr int token_bits = 8;
  static constexpr int int_bits = 32;
  static constexpr int byte_bits = 8;
  static constexpr int string_length_bits = 8;
  static constexpr std::size_t max_string = 255;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_orc_token&) const = default;

  int token = 0;
  bool end = false;  // set by get for token 255
  sa_symbol sym;     // token 240
  float fval = 0;    // token 241
  int ival = 0;      // tokens 242 (all 32 bits) and 244 (0..255)
  std::string str;   // token 243
};

// sa_orc_file
//   count  16
//   sa_orc_token  x count
class sa_orc_file : public sa_element {
 public:
  static constexpr int count_bits = 16;
  // Prints "got orc file.\n" after the last token.
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_orc_file&) const = default;

  std::vector<sa_orc_token> tokens;
};

// sa_instr_event
//   has_label  1
//   label     sym      [has_label]
//   iname     sym
//   dur     float
//   npf        8
//   pf      float  x npf
class sa_instr_event : public sa_element {
 public:
  static constexpr int npf_bits = 8;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_instr_event&) const = default;

  bool has_label = false;
  sa_symbol label;
  sa_symbol iname;
  float dur = 0;
  std::vector<float> pf;
};

// sa_control_event
//   has_label  1
//   label     sym   [has_label]
//   varsym    sym
//   value   float
class sa_control_event : public sa_element {
 public:
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_control_event&) const = default;

  bool has_label = false;
  sa_symbol label;
  sa_symbol varsym;
  float value = 0;
};

// sa_table_event
//   tname             sym
//   destroy             1
//   tgen                8   [!destroy]   token value of a table generator, 111..126
//   refers_to_sample    1   [!destroy]
//   sample            sym   [!destroy && refers_to_sample]
//   npf                16   [!destroy]
//   pf              float   [!destroy] x npf
// With refers_to_sample, pfield 1 stands where the sample's file name goes.
class sa_table_event : public sa_element {
 public:
  static constexpr int tgen_bits = 8;
  static constexpr int npf_bits = 16;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_table_event&) const = default;

  sa_symbol tname;
  bool destroy = false;
  int tgen = 0;
  bool refers_to_sample = false;
  sa_symbol sample;
  std::vector<float> pf;
};

// sa_end_event: no fields.
class sa_end_event : public sa_element {
 public:
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_end_event&) const = default;
};

// sa_tempo_event
//   tempo  float
class sa_tempo_event : public sa_element {
 public:
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_tempo_event&) const = default;

  float tempo = 0;
};

// sa_score_line
//   has_time     1
//   use_if_late  1      [has_time]
//   time       float    [has_time]
//   priority     1
//   kind         3
//   event               by kind: 0 instr, 1 control, 2 table, 4 end, 5 tempo; 3, 6, 7 nothing
// Read without time, a line has use_if_late 0 and time -1.0.
class sa_score_line : public sa_element {
 public:
  static constexpr int kind_bits = 3;
  static constexpr int INSTR = 0;
  static constexpr int CONTROL = 1;
  static constexpr int TABLE = 2;
  static constexpr int END = 4;
  static constexpr int TEMPO = 5;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_score_line&) const = default;

  bool has_time = false;
  bool use_if_late = false;
  float time = -1.0f;
  bool priority = false;
  int kind = 0;
  // The member of `kind` is the one read and written; the others stay as they are.
  sa_instr_event inst;
  sa_control_event control;
  sa_table_event table;
  sa_end_event end;
  sa_tempo_event tempo;
};

// sa_score_file
//   count  20
//   sa_score_line  x count
class sa_score_file : public sa_element {
 public:
  static constexpr int count_bits = 20;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_score_file&) const = default;

  std::vector<sa_score_line> lines;
};

// A length field, then that many 8-bit bytes: the form of MIDI files, sample banks and MIDI
// messages, which differ only in the width of the length.
template <int LengthBits>
class sa_byte_block : public sa_element {
 public:
  static constexpr int length_bits = LengthBits;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_byte_block&) const = default;

  std::vector<std::uint8_t> data;
};
extern template class sa_byte_block<24>;
extern template class sa_byte_block<32>;

// sa_midi_file
//   length  32
//   byte     8  x length      a complete Standard MIDI File
class sa_midi_file : public sa_byte_block<32> {
 public:
  bool operator==(const sa_midi_file&) const = default;
};

// sa_sample
//   name            sym
//   length           24     number of samples
//   has_srate         1
//   srate            17     [has_srate]  Hz
//   has_loop          1
//   loop_start       24     [has_loop]
//   loop_end         24     [has_loop]
//   has_base          1
//   base_cps      float     [has_base]
//   float_samples     1
//   sample     float | 16   x length     16-bit samples are two's complement
// The samples are in `fsamp` when float_samples is set, else in `isamp` (read sign-extended,
// written from their low 16 bits); the other array is not part of the stream.
class sa_sample : public sa_element {
 public:
  static constexpr int length_bits = 24;
  static constexpr int srate_bits = 17;
  static constexpr int loop_bits = 24;
  static constexpr int int_sample_bits = 16;
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_sample&) const = default;
  std::size_t length() const { return float_samples ? fsamp.size() : isamp.size(); }

  sa_symbol name;
  bool has_srate = false;
  unsigned int srate = 0;
  bool has_loop = false;
  unsigned int loop_start = 0;
  unsigned int loop_end = 0;
  bool has_base = false;
  float base_cps = 0;
  bool float_samples = false;
  std::vector<float> fsamp;
  std::vector<int> isamp;
};

// sa_sbf
//   length  32
//   byte     8  x length      a sample bank, carried unread
class sa_sbf : public sa_byte_block<32> {
 public:
  bool operator==(const sa_sbf&) const = default;
};

// sa_config, the decoder configuration header
//   { 1   1
//     chunk_type  3
//     chunk           by type: 0 orc, 1 score, 2 MIDI, 3 sample, 4 sbf, 5 symbol table; 6, 7 nothing
//   } any number of times
//   0   1
// Any number of chunks of any type, in any order; an empty header is the single bit 0. The reader
// keeps the chunks per type in stream order; the sample bank and the symbol table are single slots,
// a later one replacing an earlier one.
class sa_config : public sa_element {
 public:
  static constexpr int chunk_type_bits = 3;
  static constexpr int ORC = 0;
  static constexpr int SCORE = 1;
  static constexpr int MIDI = 2;
  static constexpr int SAMPLE = 3;
  static constexpr int SBF = 4;
  static constexpr int SYMBOL_TABLE = 5;

  int get(Bitstream& bs) override;
  // Writes every kept chunk, by type (orchestras, scores, MIDI files, samples, sample bank, symbol
  // table), and the closing bit. A writer that adds chunks one by one uses put_chunk and put_end.
  int put(Bitstream& bs) const override;
  // The bit 1, the type and the chunk.
  static int put_chunk(Bitstream& bs, int type, const sa_element& chunk);
  // The bit 0 that closes the header.
  static void put_end(Bitstream& bs);

  std::vector<sa_orc_file> orc_files;
  std::vector<sa_score_file> score_files;
  std::vector<sa_midi_file> midi_files;
  std::vector<sa_sample> samples;
  std::unique_ptr<sa_sbf> sbf;
  std::unique_ptr<sa_symbol_table> symbol_table;
  // When set, get calls it for each complete chunk right after keeping it, in stream order
  // (replaced sample banks and symbol tables included), so a reader can act on chunks as they come.
  // The reference is valid during the call.
  std::function<void(int type, const sa_element& chunk)> on_chunk;
};

// sa_midi_event
//   length  24
//   byte     8  x length      one MIDI message, status byte first
class sa_midi_event : public sa_byte_block<24> {
 public:
  bool operator==(const sa_midi_event&) const = default;
};

// One event of an access unit; the unit reads and writes it.
//   kind  2
//   member     by kind: 0 sa_score_line, 1 sa_midi_event, 2 sa_sample
// Kind 3 is never written; a reader meets it only in a corrupt stream and takes it as the end.
struct sa_au_event {
  static constexpr int kind_bits = 2;
  static constexpr int SCORE = 0;
  static constexpr int MIDI = 1;
  static constexpr int SAMPLE = 2;
  bool operator==(const sa_au_event&) const = default;

  int kind = SCORE;
  sa_score_line score;
  sa_midi_event midi;
  sa_sample sample;
};

// sa_access_unit
//   time  float
//   { 1   1
//     sa_au_event
//   } for each event
//   0     1
// A unit without events is exactly 33 bits.
class sa_access_unit : public sa_element {
 public:
  // Returns -1 and sets `end` when the time cannot be read because the stream has ended. Also sets
  // `end` when the stream ends (or turns out corrupt) inside the unit; such a unit is not to be used.
  int get(Bitstream& bs) override;
  int put(Bitstream& bs) const override;
  bool operator==(const sa_access_unit&) const = default;

  float time = 0;
  bool end = false;
  std::vector<sa_au_event> events;
};
