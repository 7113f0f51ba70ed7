/*
 * Turns bitstream elements into fields and back, all through one Bitstream whose bit position is
 * the only cursor, so a field read or written at the wrong width shifts everything after it.
 * Containers pass their members to the helper templates below, which handle the count, the bounded
 * reservation and the stop at the end of the stream. Reading a stream takes one sa_config::get,
 * then sa_access_unit::get until its end flag is set. Writing follows the same order, with
 * Bitstream::finish after the last put. Past the end fields read as plausible zeros, so the read
 * loops ask ended() before they keep a value.
 */
#include "bitstream/elements.h"

#include <algorithm>
#include <cstdio>

#include "bitstream/tokens.h"

// Each get starts from a default element, so that fields absent from the stream read as their
// defaults and a reused element keeps nothing of its past. get and put of one class sit side by
// side and follow the layout drawn in elements.h.

namespace {

// Past the end of the stream this reads false, so optional fields count as absent and the
// flag-driven loops stop.
bool get_flag(Bitstream& bs) { return bs.getbits(sa_bits::flag) != 0; }
void put_flag(Bitstream& bs, bool f) { bs.putbits(f ? 1u : 0u, sa_bits::flag); }

// The largest count a field of `bits` bits can carry.
constexpr std::size_t field_max(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (std::size_t{1} << bits) - 1; }

// Writes a count, cut to what its field can carry, and returns the count written.
std::size_t put_count(Bitstream& bs, std::size_t count, int bits) {
  // With 300 items and an 8-bit field, field_max gives 255, so 255 is written and returned. The
  // caller must then write exactly that many items, or the reader loses its place.
  const std::size_t n = std::min(count, field_max(bits));
  bs.putbits(static_cast<unsigned int>(n), bits);
  return n;
}

// Room to reserve for `announced` items of at least `min_bits` bits each: never more than the rest
// of the file can hold.
std::size_t reservable(const Bitstream& bs, std::size_t announced, int min_bits) {
  // A count field claiming 65535 names of at least 4 bits, with 80 bits left in the file, reserves
  // 80 / 4 = 20 entries. This limits only the reservation; the reading loop still runs to the
  // announced count or the end of the stream.
  const auto fit = static_cast<std::size_t>(bs.bits_left() / min_bits);
  return std::min(announced, fit);
}

// Reads up to `count` members of a container; a member the stream ended in is dropped, and reading
// stops there.
template <class T>
int get_members(Bitstream& bs, std::vector<T>& into, std::size_t count, int min_bits) {
  int r = 0;
  into.reserve(reservable(bs, count, min_bits));
  // The member is built anew each round because the previous one has been moved from.
  for (std::size_t i = 0; i < count && !bs.ended(); ++i) {
    T member;
    r += member.get(bs);
    // Tested after the read because the end shows only once a field reaches past the last byte. A
    // member that finishes exactly on the last bit is therefore kept.
    if (bs.ended()) break;
    into.push_back(std::move(member));
  }
  return r;
}

template <class T>
int put_members(Bitstream& bs, const std::vector<T>& from, int count_bits) {
  int r = 0;
  const std::size_t n = put_count(bs, from.size(), count_bits);
  // Runs to the count written, not to from.size(), so that the count and the members agree when
  // the count was cut.
  for (std::size_t i = 0; i < n; ++i) r += from[i].put(bs);
  return r;
}

// A length field, then that many 8-bit bytes or characters.
template <class Seq>
void get_bytes(Bitstream& bs, Seq& into, std::size_t count) {
  // Bytes are appended and nothing is cleared here, so callers must empty the container first.
  into.reserve(reservable(bs, count, sa_bits::byte));
  for (std::size_t i = 0; i < count; ++i) {
    const auto b = static_cast<typename Seq::value_type>(bs.getbits(sa_bits::byte));
    if (bs.ended()) break;
    into.push_back(b);
  }
}

template <class Seq>
void put_bytes(Bitstream& bs, const Seq& from, int length_bits) {
  const std::size_t n = put_count(bs, from.size(), length_bits);
  // Going through unsigned char makes a negative char such as -23 the byte 233 instead of a 32-bit
  // value with its high bits set.
  for (std::size_t i = 0; i < n; ++i) bs.putbits(static_cast<unsigned char>(from[i]), sa_bits::byte);
}

void get_floats(Bitstream& bs, std::vector<float>& into, std::size_t count) {
  into.reserve(reservable(bs, count, sa_bits::real));
  for (std::size_t i = 0; i < count; ++i) {
    const float x = bs.getfloat();
    // At the end getfloat returns 0, which looks like a real value; only ended() tells them apart.
    if (bs.ended()) break;
    into.push_back(x);
  }
}

// The caller has already written the count and passes it as n, which must not exceed from.size().
// They are separate because a sample's length stands well ahead of its data.
void put_floats(Bitstream& bs, const std::vector<float>& from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) bs.putfloat(from[i]);
}

}  // namespace

// ---- sa_symbol

int sa_symbol::get(Bitstream& bs) {
  sym = bs.getbits(sym_bits);
  return 0;
}

int sa_symbol::put(Bitstream& bs) const {
  bs.putbits(sym, sym_bits);
  return 0;
}

// ---- sa_sym_name

int sa_sym_name::get(Bitstream& bs) {
  name.clear();
  // The length is read while the arguments are evaluated, so the characters are next in the stream
  // when get_bytes starts.
  get_bytes(bs, name, bs.getbits(length_bits));
  return 0;
}

int sa_sym_name::put(Bitstream& bs) const {
  put_bytes(bs, name, length_bits);
  return 0;
}

// ---- sa_symbol_table

int sa_symbol_table::get(Bitstream& bs) {
  names.clear();
  // The smallest entry is an empty name, which is just its 4-bit length field.
  return get_members(bs, names, bs.getbits(count_bits), sa_sym_name::length_bits);
}

int sa_symbol_table::put(Bitstream& bs) const { return put_members(bs, names, count_bits); }

std::string sa_symbol_text(const sa_symbol_table* table, unsigned int n) {
  if (table) {
    // An entry that exists but is empty is returned as empty text; the default name is only for
    // numbers the table does not reach.
    if (const std::string* text = table->text_of(n)) return *text;
  }
  return sa_default_symbol_name(n);
}

// ---- sa_orc_token

int sa_orc_token::get(Bitstream& bs) {
  *this = sa_orc_token{};
  token = static_cast<int>(bs.getbits(token_bits));
  switch (token) {
    case sa_tok::symbol:
      sym.get(bs);
      break;
    case sa_tok::number:
      fval = bs.getfloat();
      break;
    case sa_tok::integer:
      // All 32 bits are kept and reinterpreted as signed: 0xFFFFFFFF becomes -1, and put turns it
      // back into the same bits.
      ival = static_cast<int>(bs.getbits(int_bits));
      break;
    case sa_tok::string:
      get_bytes(bs, str, bs.getbits(string_length_bits));
      break;
    case sa_tok::byte:
      ival = static_cast<int>(bs.getbits(byte_bits));
      break;
    case sa_tok::end:
      end = true;
      break;
    default:
      break;  // a word or sign of the token table: no payload
  }
  return 0;
}

int sa_orc_token::put(Bitstream& bs) const {
  // The token value alone decides what is written. The end member is not consulted, so a writer
  // marks the end of the orchestra by setting the token itself.
  bs.putbits(static_cast<unsigned int>(token), token_bits);
  switch (token) {
    case sa_tok::symbol:
      sym.put(bs);
      break;
    case sa_tok::number:
      bs.putfloat(fval);
      break;
    case sa_tok::integer:
      bs.putbits(static_cast<unsigned int>(ival), int_bits);
      break;
    case sa_tok::string:
      put_bytes(bs, str, string_length_bits);
      break;
    case sa_tok::byte:
      bs.putbits(static_cast<unsigned int>(ival), byte_bits);
      break;
    default:
      break;  // 255 and the table's tokens: no payload
  }
  return 0;
}

// ---- sa_orc_file

int sa_orc_file::get(Bitstream& bs) {
  tokens.clear();
  // Tokens without payload take 8 bits, so that is the smallest size an announced token can have.
  const int r = get_members(bs, tokens, bs.getbits(count_bits), sa_orc_token::token_bits);
  // Written also when the count is 0 or the stream ended among the tokens, so it does not prove
  // that the file is complete.
  bs.messages->write(util::channel::out, "got orc file.\n");
  return r;
}

int sa_orc_file::put(Bitstream& bs) const { return put_members(bs, tokens, count_bits); }

// ---- sa_instr_event

int sa_instr_event::get(Bitstream& bs) {
  *this = sa_instr_event{};
  has_label = get_flag(bs);
  if (has_label) label.get(bs);
  iname.get(bs);
  dur = bs.getfloat();
  get_floats(bs, pf, bs.getbits(npf_bits));
  return 0;
}

int sa_instr_event::put(Bitstream& bs) const {
  put_flag(bs, has_label);
  if (has_label) label.put(bs);
  iname.put(bs);
  bs.putfloat(dur);
  // put_count runs as an argument, before the body of put_floats, which puts the count ahead of
  // the values.
  put_floats(bs, pf, put_count(bs, pf.size(), npf_bits));
  return 0;
}

// ---- sa_control_event

int sa_control_event::get(Bitstream& bs) {
  *this = sa_control_event{};
  has_label = get_flag(bs);
  if (has_label) label.get(bs);
  varsym.get(bs);
  value = bs.getfloat();
  return 0;
}

int sa_control_event::put(Bitstream& bs) const {
  put_flag(bs, has_label);
  if (has_label) label.put(bs);
  varsym.put(bs);
  bs.putfloat(value);
  return 0;
}

// ---- sa_table_event

int sa_table_event::get(Bitstream& bs) {
  *this = sa_table_event{};
  tname.get(bs);
  destroy = get_flag(bs);
  // Nothing follows a set destroy flag, so the other members keep their defaults. put must return
  // at the same point.
  if (destroy) return 0;
  tgen = static_cast<int>(bs.getbits(tgen_bits));
  refers_to_sample = get_flag(bs);
  if (refers_to_sample) sample.get(bs);
  get_floats(bs, pf, bs.getbits(npf_bits));
  return 0;
}

int sa_table_event::put(Bitstream& bs) const {
  tname.put(bs);
  put_flag(bs, destroy);
  if (destroy) return 0;
  bs.putbits(static_cast<unsigned int>(tgen), tgen_bits);
  put_flag(bs, refers_to_sample);
  if (refers_to_sample) sample.put(bs);
  put_floats(bs, pf, put_count(bs, pf.size(), npf_bits));
  return 0;
}

// ---- sa_end_event

int sa_end_event::get(Bitstream&) { return 0; }
int sa_end_event::put(Bitstream&) const { return 0; }

// ---- sa_tempo_event

int sa_tempo_event::get(Bitstream& bs) {
  // No reset is needed first, since the only field is overwritten on each call.
  tempo = bs.getfloat();
  return 0;
}

int sa_tempo_event::put(Bitstream& bs) const {
  bs.putfloat(tempo);
  return 0;
}

// ---- sa_score_line

int sa_score_line::get(Bitstream& bs) {
  *this = sa_score_line{};
  has_time = get_flag(bs);
  if (has_time) {
    use_if_late = get_flag(bs);
    time = bs.getfloat();
  }
  priority = get_flag(bs);
  kind = static_cast<int>(bs.getbits(kind_bits));
  switch (kind) {
    case INSTR: return inst.get(bs);
    case CONTROL: return control.get(bs);
    case TABLE: return table.get(bs);
    case END: return end.get(bs);
    case TEMPO: return tempo.get(bs);
    default: return 0;  // 3, 6 and 7 carry nothing
  }
}

int sa_score_line::put(Bitstream& bs) const {
  put_flag(bs, has_time);
  if (has_time) {
    put_flag(bs, use_if_late);
    bs.putfloat(time);
  }
  put_flag(bs, priority);
  // The kind must lie in 0 to 7: the stream carries its low 3 bits, while the switch below acts on
  // the whole value.
  bs.putbits(static_cast<unsigned int>(kind), kind_bits);
  switch (kind) {
    case INSTR: return inst.put(bs);
    case CONTROL: return control.put(bs);
    case TABLE: return table.put(bs);
    case END: return end.put(bs);
    case TEMPO: return tempo.put(bs);
    default: return 0;
  }
}

// ---- sa_score_file

namespace {
// 2 * 1 + 3 = 5 bits, the size of an end event without a time. A larger figure could reserve too
// little for valid files, a smaller one would loosen the bound.
constexpr int score_line_min_bits = 2 * sa_bits::flag + sa_score_line::kind_bits;  // has_time, priority, kind
}

int sa_score_file::get(Bitstream& bs) {
  lines.clear();
  return get_members(bs, lines, bs.getbits(count_bits), score_line_min_bits);
}

int sa_score_file::put(Bitstream& bs) const { return put_members(bs, lines, count_bits); }

// ---- sa_byte_block: sa_midi_file, sa_sbf, sa_midi_event

template <int LengthBits>
int sa_byte_block<LengthBits>::get(Bitstream& bs) {
  data.clear();
  // A 32-bit length may announce about 4 GB; with 100 bytes left in the file, get_bytes reserves
  // 800 / 8 = 100 bytes.
  get_bytes(bs, data, bs.getbits(length_bits));
  return 0;
}

template <int LengthBits>
int sa_byte_block<LengthBits>::put(Bitstream& bs) const {
  put_bytes(bs, data, length_bits);
  return 0;
}

// The member definitions are in this file, so each length width in use needs an instantiation here
// and its extern declaration in the header.
template class sa_byte_block<24>;
template class sa_byte_block<32>;

// ---- sa_sample

int sa_sample::get(Bitstream& bs) {
  *this = sa_sample{};
  name.get(bs);
  // Held until the end of the function, because the samples come after all the optional fields.
  const std::size_t n = bs.getbits(length_bits);
  has_srate = get_flag(bs);
  if (has_srate) srate = bs.getbits(srate_bits);
  has_loop = get_flag(bs);
  if (has_loop) {
    loop_start = bs.getbits(loop_bits);
    loop_end = bs.getbits(loop_bits);
  }
  has_base = get_flag(bs);
  if (has_base) base_cps = bs.getfloat();
  float_samples = get_flag(bs);
  if (float_samples) {
    get_floats(bs, fsamp, n);
  } else {
    isamp.reserve(reservable(bs, n, int_sample_bits));
    for (std::size_t i = 0; i < n; ++i) {
      // The 16-bit cast restores the sign before the value widens to int: the bits 0xFFFE become
      // -2, not 65534.
      const auto v = static_cast<std::int16_t>(bs.getbits(int_sample_bits));
      if (bs.ended()) break;
      isamp.push_back(v);
    }
  }
  return 0;
}

int sa_sample::put(Bitstream& bs) const {
  name.put(bs);
  // length() picks the array by float_samples, the same flag that selects the loop below, so n
  // never exceeds the array being written.
  const std::size_t n = put_count(bs, length(), length_bits);
  put_flag(bs, has_srate);
  if (has_srate) bs.putbits(srate, srate_bits);
  put_flag(bs, has_loop);
  if (has_loop) {
    bs.putbits(loop_start, loop_bits);
    bs.putbits(loop_end, loop_bits);
  }
  put_flag(bs, has_base);
  if (has_base) bs.putfloat(base_cps);
  put_flag(bs, float_samples);
  if (float_samples) {
    put_floats(bs, fsamp, n);
  } else {
    // The mask drops the copies of the sign bit: -2 goes out as 0xFFFE.
    for (std::size_t i = 0; i < n; ++i) bs.putbits(static_cast<unsigned int>(isamp[i]) & 0xFFFFu, int_sample_bits);
  }
  return 0;
}

// ---- sa_config

namespace {

// Reads one chunk into its list or slot; returns it, or nullptr when the stream ended inside it.
template <class T>
const sa_element* get_chunk(Bitstream& bs, std::vector<T>& list, int& r) {
  T chunk;
  r += chunk.get(bs);
  if (bs.ended()) return nullptr;
  // The pointer into the list holds only until the list next grows, so the caller must use it
  // before reading another chunk.
  return &list.emplace_back(std::move(chunk));
}

template <class T>
const sa_element* get_chunk(Bitstream& bs, std::unique_ptr<T>& slot, int& r) {
  // Read into a separate object, so that a chunk cut off by the end does not replace a complete
  // one already in the slot.
  auto chunk = std::make_unique<T>();
  r += chunk->get(bs);
  if (bs.ended()) return nullptr;
  slot = std::move(chunk);
  return slot.get();
}

}  // namespace

int sa_config::get(Bitstream& bs) {
  // The members are cleared one by one, as assigning a fresh sa_config would also wipe the
  // on_chunk callback set by the caller.
  orc_files.clear();
  score_files.clear();
  midi_files.clear();
  samples.clear();
  sbf.reset();
  symbol_table.reset();
  int r = 0;
  while (!bs.ended() && get_flag(bs)) {
    const int type = static_cast<int>(bs.getbits(chunk_type_bits));
    // A type cut off by the end reads as 0, which is ORC. Without this test an orchestra read
    // would start and print its message for a chunk that is not there.
    if (bs.ended()) break;
    const sa_element* kept = nullptr;
    switch (type) {
      case ORC: kept = get_chunk(bs, orc_files, r); break;
      case SCORE: kept = get_chunk(bs, score_files, r); break;
      case MIDI: kept = get_chunk(bs, midi_files, r); break;
      case SAMPLE: kept = get_chunk(bs, samples, r); break;
      case SBF: kept = get_chunk(bs, sbf, r); break;
      case SYMBOL_TABLE: kept = get_chunk(bs, symbol_table, r); break;
      default: break;  // 6 and 7 carry nothing
    }
    // kept is null for types without content and for incomplete chunks, so the callback sees
    // neither. It runs in the middle of get, when later chunks are not yet in the lists.
    if (kept && on_chunk) on_chunk(type, *kept);
  }
  return r;
}

// The type must match the class of the chunk; nothing here checks it, and a mismatch makes the
// reader parse the bits as another element.
int sa_config::put_chunk(Bitstream& bs, int type, const sa_element& chunk) {
  put_flag(bs, true);
  bs.putbits(static_cast<unsigned int>(type), chunk_type_bits);
  return chunk.put(bs);
}

void sa_config::put_end(Bitstream& bs) { put_flag(bs, false); }

int sa_config::put(Bitstream& bs) const {
  int r = 0;
  // Order across types is not kept: a header read as score, then orchestra is written back as
  // orchestra, then score.
  for (const sa_orc_file& c : orc_files) r += put_chunk(bs, ORC, c);
  for (const sa_score_file& c : score_files) r += put_chunk(bs, SCORE, c);
  for (const sa_midi_file& c : midi_files) r += put_chunk(bs, MIDI, c);
  for (const sa_sample& c : samples) r += put_chunk(bs, SAMPLE, c);
  if (sbf) r += put_chunk(bs, SBF, *sbf);
  if (symbol_table) r += put_chunk(bs, SYMBOL_TABLE, *symbol_table);
  put_end(bs);
  return r;
}

// ---- sa_access_unit

int sa_access_unit::get(Bitstream& bs) {
  *this = sa_access_unit{};
  time = bs.getfloat();
  // This is also the normal end. A final unit of 33 bits is padded by finish to 40, and the 7 bits
  // left over are too few for a 32-bit time, so padding is never taken for a unit.
  if (bs.ended()) {
    end = true;
    return -1;
  }
  int r = 0;
  bool more = get_flag(bs);
  while (more && !bs.ended()) {
    sa_au_event ev;
    ev.kind = static_cast<int>(bs.getbits(sa_au_event::kind_bits));
    switch (ev.kind) {
      case sa_au_event::SCORE: r += ev.score.get(bs); break;
      case sa_au_event::MIDI: r += ev.midi.get(bs); break;
      case sa_au_event::SAMPLE: r += ev.sample.get(bs); break;
      default:
        // Kind 3 is never written: the stream is corrupt from here and cannot be followed.
        end = true;
        return r;
    }
    // Leaves before push_back, so the event the end fell into is dropped while earlier ones stay
    // in the list.
    if (bs.ended()) break;
    events.push_back(std::move(ev));
    more = get_flag(bs);
  }
  // Covers both an end inside an event and a missing closing bit. If the closing bit is present as
  // the last bit of the file, ended() is still false and the unit counts as complete.
  if (bs.ended()) end = true;
  return r;
}

int sa_access_unit::put(Bitstream& bs) const {
  bs.putfloat(time);
  int r = 0;
  for (const sa_au_event& ev : events) {
    put_flag(bs, true);
    bs.putbits(static_cast<unsigned int>(ev.kind), sa_au_event::kind_bits);
    switch (ev.kind) {
      case sa_au_event::SCORE: r += ev.score.put(bs); break;
      case sa_au_event::MIDI: r += ev.midi.put(bs); break;
      case sa_au_event::SAMPLE: r += ev.sample.put(bs); break;
      default: break;  // nothing follows the kind
    }
  }
  // This closing 0 is written even for a unit without events; without it the reader would take the
  // first bit of the next time as the flag.
  put_flag(bs, false);
  return r;
}
