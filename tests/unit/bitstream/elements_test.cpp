// Bitstream elements: bit-exact layouts worked out by hand, and round trips of every class.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/elements.h"
#include "bitstream/tokens.h"
#include "test_files.h"

namespace {

// Mixes ones and zeros, so a reader that is off by one bit gets a different value.
constexpr std::uint32_t sentinel = 0xA5C3E187u;

// Writes `in` after `offset` one-bits and before a 32-bit sentinel, reads it back into a fresh
// element, and checks that the reader consumed exactly the bits the writer produced.
template <class T>
T round_trip(const T& in, int offset = 0) {
  std::int64_t written = 0;
  const bytes file = written_by([&](Bitstream& bs) {
    // Offset 3 writes 0b111 and offset 7 writes 0x7F; offset 0 is a write of zero bits. The offset
    // must stay below 32 for the shift to be defined.
    bs.putbits((1u << offset) - 1u, offset);
    in.put(bs);
    // Taken before the sentinel goes out and without the offset bits, so it is the length of the
    // element alone.
    written = bs.total_bits() - offset;
    bs.putbits(sentinel, 32);
  });
  T out;
  read_from(file, [&](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(offset), (1u << offset) - 1u);
    out.get(bs);
    // The count is compared before the sentinel is read. If it differs, the reader and the writer
    // disagree about a field's width or presence.
    EXPECT_EQ(bs.total_bits() - offset, written);
    EXPECT_EQ(bs.getbits(32), sentinel);
    // The sentinel lies within the file, so the status must still be good after it.
    EXPECT_EQ(bs.status(), BS_OK);
  });
  return out;
}

template <class T>
void expect_round_trips(const T& in) {
  // Offset 0 starts on a byte boundary, 3 inside a byte, and 7 leaves a single bit before the next
  // byte. Fields thus cross byte boundaries in different places.
  for (int offset : {0, 3, 7}) EXPECT_EQ(round_trip(in, offset), in) << "at bit offset " << offset;
}

template <class T>
bytes bytes_of(const T& element) {
  // The result includes the zero bits that fill up the last byte; bit_length gives the exact size.
  return written_by([&](Bitstream& bs) { element.put(bs); });
}

template <class T>
std::int64_t bit_length(const T& element) {
  std::int64_t n = 0;
  written_by([&](Bitstream& bs) {
    element.put(bs);
    // Has to be taken inside the callback, before the file is closed and padded.
    n = bs.total_bits();
  });
  return n;
}

template <class T>
T read_as(const bytes& file, std::int64_t* consumed = nullptr) {
  T out;
  read_from(file, [&](Bitstream& bs) {
    out.get(bs);
    // Counts only what the element read, not the padding behind it.
    if (consumed) *consumed = bs.total_bits();
  });
  return out;
}

sa_orc_token tok(int token) {
  sa_orc_token t;
  t.token = token;
  return t;
}
sa_orc_token sym_tok(unsigned int s) {
  sa_orc_token t = tok(sa_tok::symbol);
  t.sym.sym = s;
  return t;
}
sa_orc_token float_tok(float x) {
  sa_orc_token t = tok(sa_tok::number);
  t.fval = x;
  return t;
}
// Takes the token code as well, because integer and byte tokens both keep their value in ival and
// differ only in how many bits are written.
sa_orc_token int_tok(int token, int v) {
  sa_orc_token t = tok(token);
  t.ival = v;
  return t;
}
sa_orc_token string_tok(std::string s) {
  sa_orc_token t = tok(sa_tok::string);
  t.str = std::move(s);
  return t;
}
sa_orc_token end_tok() {
  sa_orc_token t = tok(sa_tok::end);
  // The reader sets this flag when it meets the end token, so the expected token needs it too in
  // order to compare equal.
  t.end = true;
  return t;
}

// Every kind of token, payloads at their limits.
std::vector<sa_orc_token> every_token() {
  std::string all_bytes;
  // Gives 255 characters, the longest string that the 8-bit length can announce. The zero byte is
  // left out.
  for (int c = 1; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
  return {tok(10),          sym_tok(0),         tok(94),          sym_tok(65535),      tok(95),
          tok(96),          float_tok(-2.5f),   float_tok(1e-30f), int_tok(sa_tok::integer, 70000),
          int_tok(sa_tok::integer, -1),         int_tok(sa_tok::integer, 256),
          int_tok(sa_tok::byte, 0),             int_tok(sa_tok::byte, 255),
          string_tok(""),   string_tok("piano.aif"), string_tok("a\\\"b\n"), string_tok(all_bytes),
          tok(124),         tok(181),           tok(0),           tok(3),              tok(97),
          end_tok()};
}

sa_instr_event instr(bool labelled, unsigned int label, unsigned int name, float dur, std::vector<float> pf) {
  sa_instr_event e;
  e.has_label = labelled;
  // A label without the flag is not written and would read back as the default, so it is left
  // alone here.
  if (labelled) e.label.sym = label;
  e.iname.sym = name;
  e.dur = dur;
  e.pf = std::move(pf);
  return e;
}

sa_score_line line(bool has_time, float time, int kind) {
  sa_score_line l;
  l.has_time = has_time;
  // Matches what the reader reports for a line without a time; the time argument is ignored in
  // that case.
  l.time = has_time ? time : -1.0f;
  l.kind = kind;
  return l;
}

// One score line of every kind, with and without time.
std::vector<sa_score_line> every_line() {
  std::vector<sa_score_line> lines;
  sa_score_line l = line(true, 0.0f, sa_score_line::INSTR);
  l.inst = instr(false, 0, 1, 1.0f, {60.0f, -0.5f, 1e6f});
  lines.push_back(l);
  l = line(false, 0, sa_score_line::INSTR);
  l.priority = true;
  l.inst = instr(true, 7, 1, -1.0f, {});
  lines.push_back(l);
  l = line(true, 2.25f, sa_score_line::CONTROL);
  // This bit is written only for a line that has a time, so it is set on a timed line.
  l.use_if_late = true;
  l.control.has_label = true;
  l.control.label.sym = 7;
  l.control.varsym.sym = 9;
  l.control.value = 0.125f;
  lines.push_back(l);
  l = line(false, 0, sa_score_line::CONTROL);
  l.control.varsym.sym = 4;
  l.control.value = -3.0f;
  lines.push_back(l);
  l = line(true, 1.0f, sa_score_line::TABLE);
  l.table.tname.sym = 3;
  l.table.tgen = 121;  // harm
  l.table.pf = {2048.0f, 1.0f, 0.5f, 0.25f};
  lines.push_back(l);
  l = line(true, 1.5f, sa_score_line::TABLE);
  l.table.tname.sym = 5;
  l.table.tgen = 111;  // sample
  l.table.refers_to_sample = true;
  l.table.sample.sym = 6;
  l.table.pf = {-1.0f, 0.0f};
  lines.push_back(l);
  l = line(true, 9.0f, sa_score_line::TABLE);
  l.table.tname.sym = 3;
  // With destroy set, the generator and the p-fields are not written, so they keep their defaults.
  l.table.destroy = true;
  lines.push_back(l);
  l = line(true, 4.0f, sa_score_line::TEMPO);
  l.tempo.tempo = 120.0f;
  lines.push_back(l);
  lines.push_back(line(true, 10.0f, sa_score_line::END));
  lines.push_back(line(false, 0, sa_score_line::END));
  // These three kinds have no body: such a line ends right after its 3-bit kind.
  for (int kind : {3, 6, 7}) lines.push_back(line(true, 0.5f, kind));
  return lines;
}

sa_sample int_sample() {
  sa_sample s;
  s.name.sym = 12;
  // Holds both ends of the 16-bit range and small negative values, which come back right only if
  // the reader extends the sign.
  s.isamp = {0, 1, -1, 32767, -32768, 1234, -4321};
  return s;
}

sa_sample float_sample() {
  sa_sample s;
  s.name.sym = 13;
  s.has_srate = true;
  s.srate = 131071;  // the largest 17-bit rate
  s.has_loop = true;
  s.loop_start = 1;
  // The largest value of the 24-bit field; the two loop points together take 48 bits.
  s.loop_end = 0xFFFFFF;
  s.has_base = true;
  s.base_cps = 261.63f;
  s.float_samples = true;
  s.fsamp = {0.0f, 0.5f, -1.0f, 0.999f, -0.0f};
  return s;
}

sa_midi_event midi_msg(std::vector<std::uint8_t> data) {
  sa_midi_event m;
  m.data = std::move(data);
  return m;
}

}  // namespace

// ---- layouts worked out by hand

TEST(elements, empty_header_is_one_zero_bit) {
  const sa_config empty;
  // Each chunk is announced by a 1 bit and a 3-bit type, and a 0 bit closes the header. Without
  // chunks only the closing bit is left.
  EXPECT_EQ(bit_length(empty), 1);
  EXPECT_EQ(bytes_of(empty), (bytes{0x00}));
  std::int64_t consumed = 0;
  const sa_config back = read_as<sa_config>({0x00}, &consumed);
  // The reader must stop after that bit and leave the other seven alone, since access units follow
  // the header without padding.
  EXPECT_EQ(consumed, 1);
  EXPECT_TRUE(back.orc_files.empty());
  EXPECT_TRUE(back.score_files.empty());
  EXPECT_TRUE(back.midi_files.empty());
  EXPECT_TRUE(back.samples.empty());
  EXPECT_FALSE(back.sbf);
  EXPECT_FALSE(back.symbol_table);
}

TEST(elements, access_unit_without_events_is_33_bits) {
  sa_access_unit au;
  au.time = 1.0f;
  // 32 bits of time and the 0 bit that says no event follows.
  EXPECT_EQ(bit_length(au), 33);
  // time 0x3F800000 | 0 | padding
  EXPECT_EQ(bytes_of(au), (bytes{0x3F, 0x80, 0x00, 0x00, 0x00}));
}

TEST(elements, access_units_follow_each_other_unpadded) {
  sa_access_unit a, b;
  a.time = 1.0f;
  b.time = 2.0f;
  // 3F800000 | 0 | 40000000 | 0: the second time starts at bit 33
  const bytes file = written_by([&](Bitstream& bs) {
    a.put(bs);
    b.put(bs);
  });
  // The fifth byte holds the first unit's closing 0 and the top seven bits of 0x40, 0100000, which
  // together give 0x20.
  EXPECT_EQ(file, (bytes{0x3F, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}));
  read_from(file, [](Bitstream& bs) {
    sa_access_unit u;
    EXPECT_EQ(u.get(bs), 0);
    EXPECT_EQ(u.time, 1.0f);
    EXPECT_TRUE(u.events.empty());
    EXPECT_FALSE(u.end);
    EXPECT_EQ(u.get(bs), 0);
    EXPECT_EQ(u.time, 2.0f);
    EXPECT_FALSE(u.end);
    // The two units take 66 of the 72 bits. The remaining 6 cannot hold a time, so the call
    // returns -1.
    EXPECT_EQ(u.get(bs), -1);
    EXPECT_TRUE(u.end);
  });
}

TEST(elements, access_unit_with_midi_event) {
  sa_access_unit au;
  au.time = 0.5f;
  sa_au_event ev;
  ev.kind = sa_au_event::MIDI;
  ev.midi = midi_msg({0x90, 0x3C, 0x64});
  au.events.push_back(ev);
  // 3F000000 | 1 | 01 | length 3 in 24 bits | 90 3C 64 | 0
  EXPECT_EQ(bit_length(au), 84);
  // The fifth byte, 0xA0, is 1, 01 and five zeros of the length. From there on everything is
  // shifted by three bits: 0x72 is the last three bits of the length, 011, and the first five of
  // 0x90, 10010.
  EXPECT_EQ(bytes_of(au), (bytes{0x3F, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x72, 0x07, 0x8C, 0x80}));
}

TEST(elements, score_line_without_time) {
  sa_score_line end = line(false, 0, sa_score_line::END);
  end.priority = true;
  // has_time 0 | priority 1 | kind 100
  EXPECT_EQ(bit_length(end), 5);
  // The five bits 0 1 100, filled up with three zeros, are 0x60.
  EXPECT_EQ(bytes_of(end), (bytes{0x60}));

  sa_score_line note = line(false, 0, sa_score_line::INSTR);
  note.inst = instr(false, 0, 1, 1.0f, {60.0f});
  // 0 | 0 | 000 | has_label 0 | instr 0x0001 | dur 3F800000 | npf 01 | 42700000
  EXPECT_EQ(bit_length(note), 94);
  const bytes file = bytes_of(note);
  // The fields before the instrument name take 6 bits, so the name 0x0001 ends at bit 22 and
  // leaves the 1 that makes the third byte 0x04.
  EXPECT_EQ(file, (bytes{0x00, 0x00, 0x04, 0xFE, 0x00, 0x00, 0x00, 0x05, 0x09, 0xC0, 0x00, 0x00}));

  // Written with a time other than -1, a timeless line reads back with time -1 and use_if_late 0.
  note.time = 5.0f;
  // Neither this flag nor the time has a place in a timeless line, so both must come back as
  // defaults.
  note.use_if_late = true;
  const sa_score_line back = read_as<sa_score_line>(bytes_of(note));
  EXPECT_FALSE(back.has_time);
  EXPECT_FALSE(back.use_if_late);
  EXPECT_EQ(back.time, -1.0f);
  EXPECT_EQ(back.inst, note.inst);
}

TEST(elements, table_line_with_destroy_has_no_generator_or_pfields) {
  sa_score_line l = line(true, 2.0f, sa_score_line::TABLE);
  l.table.tname.sym = 3;
  l.table.destroy = true;
  l.table.tgen = 121;            // not written
  l.table.pf = {1.0f, 2.0f};     // not written
  // 1 | use_if_late 0 | 40000000 | priority 0 | 010 | table 0x0003 | destroy 1
  EXPECT_EQ(bit_length(l), 55);
  const bytes file = bytes_of(l);
  // The leading 1 and 0 and the top six bits of the time, 010000, give 0x90. The last byte is the
  // low six bits of the name, 000011, then the destroy bit and one padding bit, together 0x0E.
  EXPECT_EQ(file, (bytes{0x90, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0E}));
  std::int64_t consumed = 0;
  const sa_score_line back = read_as<sa_score_line>(file, &consumed);
  EXPECT_EQ(consumed, 55);
  EXPECT_TRUE(back.table.destroy);
  EXPECT_EQ(back.table.tname.sym, 3u);
  // The generator 121 set above was not written, so the reader leaves its default of 0.
  EXPECT_EQ(back.table.tgen, 0);
  EXPECT_FALSE(back.table.refers_to_sample);
  EXPECT_TRUE(back.table.pf.empty());
}

TEST(elements, string_token_of_length_zero) {
  // The token code is followed by an 8-bit length of 0 and no characters.
  EXPECT_EQ(bytes_of(string_tok("")), (bytes{0xF3, 0x00}));
  sa_orc_file orc;
  orc.tokens = {string_tok("")};
  // An orchestra file puts a 16-bit token count in front, here 0x0001.
  EXPECT_EQ(bytes_of(orc), (bytes{0x00, 0x01, 0xF3, 0x00}));
}

TEST(elements, sample_with_16_bit_samples) {
  sa_sample s;
  s.name.sym = 7;
  s.has_srate = true;
  s.srate = 44100;
  s.isamp = {-1, 2};
  // name 0007 | length 000002 | 1 | 44100 in 17 bits | 0 | 0 | 0 | FFFF | 0002
  EXPECT_EQ(bit_length(s), 93);
  const bytes file = bytes_of(s);
  // 44100 is 0xAC44, in 17 bits 0 1010 1100 0100 0100. The flag before it and its first seven
  // bits, 0101011, give 0xAB. The three zero flags for loop, base and float follow it, then both
  // samples.
  EXPECT_EQ(file, (bytes{0x00, 0x07, 0x00, 0x00, 0x02, 0xAB, 0x11, 0x07, 0xFF, 0xF8, 0x00, 0x10}));
  EXPECT_EQ(read_as<sa_sample>(file), s);
}

TEST(elements, header_with_an_orchestra_chunk) {
  sa_config config;
  config.orc_files.emplace_back();
  config.orc_files[0].tokens = {tok(10), sym_tok(0), tok(96), tok(97)};
  // 1 | 000 | count 0004 | 0A | F0 0000 | 60 | 61 | 0
  const bytes file = bytes_of(config);
  // The flag and the type take four bits together, so the fields after them appear in the bytes
  // moved by one hex digit.
  EXPECT_EQ(file, (bytes{0x80, 0x00, 0x40, 0xAF, 0x00, 0x00, 0x06, 0x06, 0x10}));
  testing::internal::CaptureStdout();
  const sa_config back = read_as<sa_config>(file);
  // One message is printed per orchestra chunk. The capture checks it and keeps it out of the test
  // output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "got orc file.\n");
  ASSERT_EQ(back.orc_files.size(), 1u);
  EXPECT_EQ(back.orc_files[0], config.orc_files[0]);
}

// Each sum lists the widths of the fields, so a changed field fails on the line of its own
// element. Optional parts appear only where the flag for them is set.
TEST(elements, field_widths) {
  EXPECT_EQ(bit_length(sa_symbol(1)), 16);
  EXPECT_EQ(bit_length(sa_sym_name("abc")), 4 + 24);
  EXPECT_EQ(bit_length(sym_tok(1)), 8 + 16);
  EXPECT_EQ(bit_length(float_tok(1)), 8 + 32);
  EXPECT_EQ(bit_length(int_tok(sa_tok::integer, 1)), 8 + 32);
  EXPECT_EQ(bit_length(int_tok(sa_tok::byte, 1)), 8 + 8);
  EXPECT_EQ(bit_length(string_tok("ab")), 8 + 8 + 16);
  // A token without a payload is its 8-bit code and nothing more.
  EXPECT_EQ(bit_length(tok(10)), 8);
  EXPECT_EQ(bit_length(end_tok()), 8);
  EXPECT_EQ(bit_length(sa_orc_file{}), 16);
  EXPECT_EQ(bit_length(sa_score_file{}), 20);
  EXPECT_EQ(bit_length(sa_midi_file{}), 32);
  EXPECT_EQ(bit_length(sa_sbf{}), 32);
  EXPECT_EQ(bit_length(sa_midi_event{}), 24);
  EXPECT_EQ(bit_length(sa_symbol_table{}), 16);
  // The end event has no fields; the kind in the score line already says it all.
  EXPECT_EQ(bit_length(sa_end_event{}), 0);
  EXPECT_EQ(bit_length(sa_tempo_event{}), 32);
  // The flag, the label, the name, the duration, an 8-bit count and two floats.
  EXPECT_EQ(bit_length(instr(true, 1, 2, 0, {1, 2})), 1 + 16 + 16 + 32 + 8 + 64);
  sa_control_event c;
  EXPECT_EQ(bit_length(c), 1 + 16 + 32);
  sa_table_event t;
  t.pf = {1};
  EXPECT_EQ(bit_length(t), 16 + 1 + 8 + 1 + 16 + 32);
  t.refers_to_sample = true;
  // Setting the flag adds the 16-bit symbol of the sample; the flag itself is there in both cases.
  EXPECT_EQ(bit_length(t), 16 + 1 + 8 + 1 + 16 + 16 + 32);
  // name, length, four flags, nothing else
  EXPECT_EQ(bit_length(sa_sample{}), 16 + 24 + 4);
  // The two loop points are the 48. The rate, the loop and the base each follow a flag bit of
  // their own.
  EXPECT_EQ(bit_length(float_sample()), 16 + 24 + 1 + 17 + 1 + 48 + 1 + 32 + 1 + 5 * 32);
  EXPECT_EQ(bit_length(line(false, 0, 6)), 5);
  // The flag for the time, the late flag, the time, the priority and the kind. Without a time the
  // late flag goes as well, which leaves the 5 bits above.
  EXPECT_EQ(bit_length(line(true, 1, 7)), 1 + 1 + 32 + 1 + 3);
}

TEST(elements, over_wide_counts_are_cut_to_the_field) {
  // Values too wide for their fields are the caller's to refuse; written anyway, the stream stays
  // readable and holds what the field could say.
  const sa_sym_name long_name("abcdefghijklmnopqrst");
  // The 4-bit length stops at 15. It must be limited, not wrapped: 20 wrapped to 4 bits would be 4
  // and keep only "abcd".
  EXPECT_EQ(round_trip(long_name).name, "abcdefghijklmno");
  const sa_orc_token long_string = string_tok(std::string(300, 'x'));
  // The 8-bit length holds at most 255; 300 wrapped would be 44. round_trip also checks that just
  // as many characters were written as the length announces.
  EXPECT_EQ(round_trip(long_string).str, std::string(255, 'x'));
  const sa_instr_event many = instr(false, 0, 1, 1, std::vector<float>(300, 2.0f));
  // The same limit applies to the p-fields, whose count is 8 bits wide too.
  EXPECT_EQ(round_trip(many).pf, std::vector<float>(255, 2.0f));
}

// ---- round trips

TEST(elements, symbol_round_trip) {
  for (unsigned int s : {0u, 1u, 255u, 65535u}) expect_round_trips(sa_symbol(s));
}

TEST(elements, sym_name_round_trip) {
  // The last name has 15 characters, the most that the 4-bit length allows.
  for (const char* s : {"", "a", "tone", "abcdefghijklmno"}) expect_round_trips(sa_sym_name(s));
}

TEST(elements, symbol_table_round_trip) {
  sa_symbol_table table;
  // The empty name in the middle must not end the table, and the names after it must keep their
  // places.
  table.names = {sa_sym_name("tone"), sa_sym_name(""), sa_sym_name("_sym_samp_0"), sa_sym_name("x")};
  expect_round_trips(table);
}

TEST(elements, orc_token_round_trip) {
  for (const sa_orc_token& t : every_token()) {
    SCOPED_TRACE(t.token);
    expect_round_trips(t);
  }
}

TEST(elements, orc_token_reads_end_flag_only_for_255) {
  // The flag is not set on the token that goes in. The reader has to derive it from the token
  // code, as the flag is not part of the stream.
  EXPECT_TRUE(round_trip(tok(sa_tok::end)).end);
  EXPECT_FALSE(round_trip(tok(97)).end);
  // A negative value must keep its sign through the 32-bit field.
  EXPECT_EQ(round_trip(int_tok(sa_tok::integer, -7)).ival, -7);
}

TEST(elements, orc_file_round_trip) {
  sa_orc_file orc;
  orc.tokens = every_token();
  testing::internal::CaptureStdout();
  expect_round_trips(orc);
  // One message for each of the three offsets that expect_round_trips reads at.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "got orc file.\ngot orc file.\ngot orc file.\n");
}

TEST(elements, instr_event_round_trip) {
  expect_round_trips(instr(false, 0, 0, 0, {}));
  expect_round_trips(instr(true, 65535, 2, 0.25f, {1, 2, 3}));
  // 255 values are the most that the 8-bit count can announce. They run from -10 to 117 in steps
  // of 0.5, which a float holds exactly.
  std::vector<float> full(255);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<float>(i) * 0.5f - 10;
  expect_round_trips(instr(true, 1, 2, 100.0f, full));
}

TEST(elements, control_event_round_trip) {
  sa_control_event c;
  c.varsym.sym = 3;
  c.value = 0.75f;
  expect_round_trips(c);
  c.has_label = true;
  c.label.sym = 42;
  expect_round_trips(c);
}

TEST(elements, table_event_round_trip) {
  sa_table_event t;
  t.tname.sym = 1;
  t.tgen = 126;
  expect_round_trips(t);
  t.pf = {1, 2, 3, 4, 5};
  expect_round_trips(t);
  t.refers_to_sample = true;
  t.sample.sym = 9;
  expect_round_trips(t);
  // Starts from a fresh event, because the generator, the p-fields and the sample of t would not
  // be written with destroy set and so would not come back.
  sa_table_event d;
  d.tname.sym = 2;
  d.destroy = true;
  expect_round_trips(d);
}

TEST(elements, end_and_tempo_event_round_trip) {
  // The element takes no bits, so the reader must find the sentinel at once.
  expect_round_trips(sa_end_event{});
  sa_tempo_event t;
  t.tempo = 90.5f;
  expect_round_trips(t);
}

TEST(elements, score_line_round_trip_every_kind) {
  for (const sa_score_line& l : every_line()) {
    SCOPED_TRACE(l.kind);
    expect_round_trips(l);
  }
}

TEST(elements, score_file_round_trip) {
  sa_score_file score;
  // Gives 650 lines, more than an 8-bit count could hold. Their lengths are mostly not whole
  // bytes, so lines start at many different bit positions.
  for (int i = 0; i < 50; ++i)
    for (const sa_score_line& l : every_line()) score.lines.push_back(l);
  expect_round_trips(score);
  expect_round_trips(sa_score_file{});
}

TEST(elements, midi_file_round_trip) {
  sa_midi_file midi;
  // Since 31 is odd, the bytes run through all 256 values before they repeat, and a lost or
  // doubled byte shows up as a difference.
  for (int i = 0; i < 3000; ++i) midi.data.push_back(static_cast<std::uint8_t>(i * 31 + 7));
  expect_round_trips(midi);
  expect_round_trips(sa_midi_file{});
}

TEST(elements, sample_round_trip) {
  expect_round_trips(int_sample());
  expect_round_trips(float_sample());
  expect_round_trips(sa_sample{});
  sa_sample only_loop = int_sample();
  // Sets the loop without a rate or a base, to check that the optional fields do not depend on
  // each other.
  only_loop.has_loop = true;
  only_loop.loop_start = 2;
  only_loop.loop_end = 5;
  expect_round_trips(only_loop);
  sa_sample only_base = float_sample();
  only_base.has_srate = false;
  // With the flag off the rate is not written and reads back as 0, so the expected value has to be
  // 0 as well. The same goes for the loop points below.
  only_base.srate = 0;
  only_base.has_loop = false;
  only_base.loop_start = only_base.loop_end = 0;
  expect_round_trips(only_base);
  sa_sample big = int_sample();
  big.isamp.clear();
  // Spreads the values over the whole range from -32768 to 32767. The largest product is 4999 *
  // 977 = 4884023, far from overflowing an int.
  for (int i = 0; i < 5000; ++i) big.isamp.push_back((i * 977) % 65536 - 32768);
  expect_round_trips(big);
}

TEST(elements, sample_writes_the_array_of_its_form) {
  sa_sample s = float_sample();
  s.isamp = {1, 2, 3};  // not part of the stream of a float sample
  sa_sample back = round_trip(s);
  // The form flag alone decides which array is written; the integers must not reach the stream or
  // change the announced length.
  EXPECT_TRUE(back.isamp.empty());
  EXPECT_EQ(back.fsamp, s.fsamp);
  // 16-bit samples go out from their low 16 bits and read back sign-extended.
  sa_sample wide = int_sample();
  wide.isamp = {0x12345, -70000};
  back = round_trip(wide);
  // 0x12345 loses its top digit. The low 16 bits of -70000 are 0xEE90, or 61072, and extending the
  // sign gives 61072 - 65536 = -4464.
  EXPECT_EQ(back.isamp, (std::vector<int>{0x2345, -4464}));
}

TEST(elements, sbf_round_trip) {
  sa_sbf sbf;
  for (int i = 0; i < 2000; ++i) sbf.data.push_back(static_cast<std::uint8_t>(255 - i % 256));
  expect_round_trips(sbf);
}

TEST(elements, midi_event_round_trip) {
  expect_round_trips(midi_msg({0x90, 0x3C, 0x64}));
  expect_round_trips(midi_msg({0xC0, 0x05}));
  expect_round_trips(midi_msg({}));
  // This message has 131 bytes, the ones above 3, 2 and 0. The size comes from the 24-bit length
  // field, not from the first byte.
  std::vector<std::uint8_t> sysex = {0xF7, 0x81, 0x00};
  for (int i = 0; i < 128; ++i) sysex.push_back(static_cast<std::uint8_t>(i));
  expect_round_trips(midi_msg(sysex));
}

TEST(elements, access_unit_round_trip) {
  sa_access_unit au;
  au.time = 3.5f;
  expect_round_trips(au);
  // Puts all the score lines into one unit, so each event must end exactly where the next one's
  // flag bit begins.
  for (const sa_score_line& l : every_line()) {
    sa_au_event ev;
    ev.kind = sa_au_event::SCORE;
    ev.score = l;
    au.events.push_back(ev);
  }
  sa_au_event m;
  m.kind = sa_au_event::MIDI;
  m.midi = midi_msg({0x80, 0x3C, 0x00});
  au.events.push_back(m);
  sa_au_event s;
  s.kind = sa_au_event::SAMPLE;
  s.sample = float_sample();
  au.events.push_back(s);
  // The second sample event uses the other sample form, so both occur in one unit.
  s.sample = int_sample();
  au.events.push_back(s);
  expect_round_trips(au);
}

TEST(elements, config_round_trip_every_chunk_type) {
  sa_config config;
  config.orc_files.resize(2);
  config.orc_files[0].tokens = every_token();
  config.orc_files[1].tokens = {tok(10), sym_tok(1), tok(94), tok(95), tok(96), tok(97)};
  config.score_files.resize(1);
  config.score_files[0].lines = every_line();
  config.midi_files.resize(1);
  config.midi_files[0].data = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0};
  config.samples = {int_sample(), float_sample(), sa_sample{}};
  config.sbf = std::make_unique<sa_sbf>();
  config.sbf->data = {1, 2, 3, 4, 5};
  config.symbol_table = std::make_unique<sa_symbol_table>();
  config.symbol_table->names = {sa_sym_name("a"), sa_sym_name("x")};

  std::int64_t written = 0;
  const bytes file = written_by([&](Bitstream& bs) {
    // Two bits in front make the header start off a byte boundary. They are included in both
    // counts that are compared further down.
    bs.putbits(0b11, 2);
    config.put(bs);
    written = bs.total_bits();
    bs.putbits(sentinel, 32);
  });
  std::vector<int> seen;
  sa_config back;
  // Records the type of each chunk as it is read, to check the order and that no chunk is reported
  // twice.
  back.on_chunk = [&](int type, const sa_element&) { seen.push_back(type); };
  testing::internal::CaptureStdout();
  read_from(file, [&](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(2), 0b11u);
    EXPECT_EQ(back.get(bs), 0);
    EXPECT_EQ(bs.total_bits(), written);
    EXPECT_EQ(bs.getbits(32), sentinel);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "got orc file.\ngot orc file.\n");
  EXPECT_EQ(back.orc_files, config.orc_files);
  EXPECT_EQ(back.score_files, config.score_files);
  EXPECT_EQ(back.midi_files, config.midi_files);
  EXPECT_EQ(back.samples, config.samples);
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_TRUE(back.sbf);
  EXPECT_EQ(*back.sbf, *config.sbf);
  ASSERT_TRUE(back.symbol_table);
  EXPECT_EQ(*back.symbol_table, *config.symbol_table);
  // The header is written by ascending type, and within a type in the order of the vector: two
  // orchestras, a score, a MIDI file, three samples, then the two single slots.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 2, 3, 3, 3, 4, 5}));
}

TEST(elements, config_keeps_chunks_per_type_and_replaces_single_slots) {
  sa_symbol_table t1, t2;
  t1.names = {sa_sym_name("first")};
  t2.names = {sa_sym_name("second"), sa_sym_name("two")};
  sa_sbf b1, b2;
  b1.data = {1};
  b2.data = {2, 2};
  sa_score_file s1, s2;
  s1.lines = {line(true, 1, sa_score_line::END)};
  s2.lines = {line(true, 2, sa_score_line::END)};
  // Written chunk by chunk to get an order that config.put does not produce: types are
  // interleaved, and the symbol table and the SBF chunk each come twice.
  const bytes file = written_by([&](Bitstream& bs) {
    sa_config::put_chunk(bs, sa_config::SYMBOL_TABLE, t1);
    sa_config::put_chunk(bs, sa_config::SCORE, s1);
    sa_config::put_chunk(bs, sa_config::SBF, b1);
    sa_config::put_chunk(bs, sa_config::SAMPLE, int_sample());
    sa_config::put_chunk(bs, sa_config::SYMBOL_TABLE, t2);
    sa_config::put_chunk(bs, sa_config::SBF, b2);
    sa_config::put_chunk(bs, sa_config::SCORE, s2);
    sa_config::put_end(bs);
  });
  std::vector<std::pair<int, const sa_element*>> seen;
  sa_config back;
  // The pointers are only stored here. Earlier ones may dangle once a vector grows or a slot is
  // replaced, so they must not be dereferenced later.
  back.on_chunk = [&](int type, const sa_element& chunk) { seen.emplace_back(type, &chunk); };
  read_from(file, [&](Bitstream& bs) { back.get(bs); });
  ASSERT_EQ(back.score_files.size(), 2u);
  EXPECT_EQ(back.score_files[0], s1);
  EXPECT_EQ(back.score_files[1], s2);
  ASSERT_TRUE(back.symbol_table);
  // The later of two single-slot chunks wins, while the scores above are kept in their order of
  // arrival.
  EXPECT_EQ(*back.symbol_table, t2);
  ASSERT_TRUE(back.sbf);
  EXPECT_EQ(*back.sbf, b2);
  ASSERT_EQ(back.samples.size(), 1u);
  EXPECT_EQ(back.samples[0], int_sample());
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[6].first, sa_config::SCORE);
  // Nothing is read after the last chunk, so its pointer is still valid. It must be the address of
  // the stored element, which shows that the callback gets that one and not a temporary.
  EXPECT_EQ(seen[6].second, &back.score_files[1]);
}

TEST(elements, config_chunk_types_6_and_7_carry_nothing) {
  // 1 110 | 1 111 | 1 101 count 0000 | 0
  bytes file = written_by([](Bitstream& bs) {
    // The flag and type are written by hand, as put_chunk would need an element to write after
    // them.
    bs.putbits(1, 1);
    bs.putbits(6, 3);
    bs.putbits(1, 1);
    bs.putbits(7, 3);
    sa_config::put_chunk(bs, sa_config::SYMBOL_TABLE, sa_symbol_table{});
    sa_config::put_end(bs);
  });
  EXPECT_EQ(file, (bytes{0xEF, 0xD0, 0x00, 0x00}));
  std::int64_t consumed = 0;
  const sa_config back = read_as<sa_config>(file, &consumed);
  // The two bare chunks cost only their 4 bits each. If the reader expected a body there, it would
  // miss the symbol table that follows.
  EXPECT_EQ(consumed, 4 + 4 + 4 + 16 + 1);
  ASSERT_TRUE(back.symbol_table);
  EXPECT_TRUE(back.symbol_table->names.empty());
}

TEST(elements, get_forgets_what_an_element_held) {
  sa_score_line l = every_line()[2];  // a labelled control line
  sa_score_line timeless = line(false, 0, sa_score_line::TEMPO);
  timeless.tempo.tempo = 60;
  const bytes file = bytes_of(timeless);
  read_from(file, [&](Bitstream& bs) { l.get(bs); });
  // The label, the control value and the late flag from before must be gone, although the new line
  // says nothing about them.
  EXPECT_EQ(l, timeless);

  sa_access_unit au;
  au.time = 1;
  // Leaves three events in the unit. A get that only appended would still hold them after reading
  // a unit without events.
  au.events.resize(3);
  sa_access_unit empty;
  empty.time = 2;
  read_from(bytes_of(empty), [&](Bitstream& bs) { au.get(bs); });
  EXPECT_EQ(au, empty);
}
