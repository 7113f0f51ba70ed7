// The chunk-table AIFF/AIFC library. Reading walks the file's chunks and hands each to the reader of
// its row in aiff_chunk_table; writing runs the writers of the rows whose mask bits are set, in the
// table's order. Every chunk body except the sound data is read whole into memory first and parsed
// from there, after checking that the file really holds it, so an announced size never reads past
// its chunk nor allocates more than the file's length.
#include "audiofile/aiff_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "audiofile/byte_io.h"
#include "audiofile/sound_file.h"

using namespace audiofile_detail;

namespace {

// Upper limit on the size a chunk header may announce, in bytes. aiff_open_read checks it before
// it calls the row's reader, so SSND is held to it like the rest.
constexpr std::int32_t max_chunk_size = 500000000;

// --- Counting I/O: every read, write, seek and skip keeps `position` equal to the file offset. ---

std::size_t read_raw(aiff_file& h, void* p, std::size_t n) {
  const std::size_t got = std::fread(p, 1, n, h.file);
  // Counts the bytes obtained, not the bytes asked for, so position stays right after a short read
  // at the end of the file.
  h.position += static_cast<std::int32_t>(got);
  return got;
}

bool write_raw(aiff_file& h, const void* p, std::size_t n) {
  const std::size_t done = std::fwrite(p, 1, n, h.file);
  h.position += static_cast<std::int32_t>(done);
  return done == n;
}

bool write_buffer(aiff_file& h, const byte_buffer& b) { return write_raw(h, b.bytes.data(), b.size()); }

bool seek_to(aiff_file& h, std::int64_t offset) {
  // position is a 32-bit field, so an offset it cannot hold is refused before the stream moves.
  if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max()) return false;
  if (std::fseek(h.file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  // Set once fseek has succeeded; after a failure position keeps its old value.
  h.position = static_cast<std::int32_t>(offset);
  return true;
}

// Zero or negative n succeeds without moving, so this never goes backwards. The sum is taken in 64
// bits, so a large n meets the range check in seek_to instead of wrapping.
bool skip(aiff_file& h, std::int64_t n) { return n <= 0 || seek_to(h, std::int64_t{h.position} + n); }

// --- Parsing a chunk body held in memory ---

struct cursor {
  // Borrowed from the caller's body vector, which must outlive the cursor and keep its size
  // meanwhile. The getters below advance without checking, so has() must be asked first for all
  // the bytes about to be taken.
  const unsigned char* p;
  std::size_t n;
  std::size_t at = 0;

  // Unsigned, so it relies on at never passing n.
  std::size_t left() const { return n - at; }
  bool has(std::size_t k) const { return left() >= k; }
  std::uint32_t u8() { return p[at++]; }
  std::uint32_t be16() { at += 2; return get_be16(p + at - 2); }
  std::uint32_t be32() { at += 4; return get_be32(p + at - 4); }
  void bytes(void* out, std::size_t k) { std::memcpy(out, p + at, k); at += k; }
};

// A count-prefixed string: count byte n, n characters, one pad byte when n is even. False when the
// body ends inside it.
bool get_pstring(cursor& c, std::string& out) {
  if (!c.has(1)) return false;
  const std::size_t n = c.u8();
  // Count byte, text and pad together fill an even number of bytes: n = 3 takes 1 + 3 = 4 without
  // a pad, n = 4 takes 1 + 4 + 1 = 6.
  const std::size_t pad = (n % 2 == 0) ? 1 : 0;
  if (!c.has(n)) return false;
  out.assign(reinterpret_cast<const char*>(c.p + c.at), n);
  c.at += n;
  c.at += std::min(pad, c.left());  // a missing final pad byte is forgiven
  return true;
}

// Count-prefixed strings hold at most 255 characters; longer text is cut there.
std::size_t pstring_chars(const std::string& s) { return std::min<std::size_t>(s.size(), 255); }
// The bytes put_pstring writes for s, with count byte and pad: 2 for an empty string, 4 for three
// characters, 6 for four. The chunk writers announce sizes computed from this before the body is
// built, so the two functions must agree.
std::uint32_t pstring_length(const std::string& s) {
  const auto n = static_cast<std::uint32_t>(pstring_chars(s));
  return (n + 2) & ~1u;  // n + 1 rounded up to even
}
void put_pstring(byte_buffer& b, const std::string& s) {
  const std::size_t n = pstring_chars(s);
  b.u8(static_cast<std::uint32_t>(n));
  b.raw(s.data(), n);
  if (n % 2 == 0) b.u8(0);
}

// --- Small conversions for the parameter values ---

std::int64_t to_int(double v) {
  // NaN is the one value unequal to itself, and converting it to an integer is undefined, so it
  // becomes 0.
  if (!(v == v)) return 0;
  // The limits lie just inside the range of int64 (about 9.22e18), which keeps the cast defined
  // for huge values and infinities.
  return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

// Size of one frame over all channels, or 0 when the header fixes none: an AIFC type other than
// NONE, or a channel count or sample size that is not positive. Bits round up to whole bytes, so
// two channels of 12 bits give 2 * ((12 + 7) / 8) = 4.
int bytes_per_frame(const aiff_file& h) {
  if (h.aifc && std::memcmp(h.comm.compression_type, "NONE", 4) != 0) return 0;
  const int bytes = (h.comm.sample_size + 7) / 8;
  if (h.comm.channels <= 0 || bytes <= 0) return 0;
  return h.comm.channels * bytes;
}

// Bytes of a single sample, the unit byteswap_buffer works in: 16 bits give 2, 20 bits give 3.
int sample_width(const aiff_file& h) { return std::max(0, (h.comm.sample_size + 7) / 8); }

// Frames are counted in whole frames of the sample format; a compressed format counts bytes.
int frame_unit(const aiff_file& h) { return h.frame_bytes > 0 ? h.frame_bytes : 1; }

// Swaps samples between host order and the file's big-endian order. 24-bit samples are held
// least significant byte first on a little-endian host, like its other integers.
void byteswap_buffer(unsigned char* p, std::size_t bytes, int width, int host_order) {
  if (host_order == 0) return;
  // Each loop tests for a full sample, so a partial one at the end of the buffer is left alone.
  // Single bytes have no order and fall to the default.
  switch (width) {
    case 2:
      for (std::size_t i = 0; i + 2 <= bytes; i += 2) std::swap(p[i], p[i + 1]);
      break;
    case 3:
      for (std::size_t i = 0; i + 3 <= bytes; i += 3) std::swap(p[i], p[i + 2]);
      break;
    case 4:
      for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
      }
      break;
    default: break;
  }
}

// --- The chunk table ---

struct chunk_row;
using chunk_reader = int (*)(aiff_file&, const aiff_chunk_header&, const chunk_row&);
using chunk_writer = bool (*)(aiff_file&, const chunk_row&);

struct chunk_row {
  char id[5];
  // The bit set in chunk_mask once such a chunk has been read, and the bit that asks
  // aiff_open_write to write one.
  std::uint32_t mask;
  chunk_reader read;
  chunk_writer write;
  std::uint32_t writer_arg;  // the text and other chunk writers: the mask bit naming their id
};

// Reads the whole body of a chunk (its size, then the pad byte when the size is odd). The body must
// lie inside the file; only a missing final pad byte is forgiven.
int read_body(aiff_file& h, const aiff_chunk_header& c, std::vector<unsigned char>& body) {
  // position stands just past the 8-byte chunk header here. The 64-bit sum cannot wrap, whatever
  // size was announced.
  if (std::int64_t{h.position} + c.size > h.file_length) return AIFF_ERR_CHUNKS;
  try {
    body.resize(c.size);
  } catch (const std::bad_alloc&) {
    return AIFF_ERR_CHUNKS;
  }
  if (read_raw(h, body.data(), c.size) != c.size) return AIFF_ERR_CHUNKS;
  if (c.size & 1u) {
    unsigned char pad;
    // The pad byte is read to bring position to the next chunk header; its value is not looked at.
    if (h.position < h.file_length) read_raw(h, &pad, 1);
  }
  return AIFF_OK;
}

int read_comm(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.comm.header = c;
  std::vector<unsigned char> body;
  if (int rc = read_body(h, c, body); rc != AIFF_OK) return rc;
  cursor k{body.data(), body.size()};
  // The fixed fields: 2 bytes of channels, 4 of frames, 2 of sample size and 10 of rate make 18,
  // and AIFC adds 4 of compression type. This one check covers all the unchecked getters below.
  if (!k.has(h.aifc ? 22 : 18)) return AIFF_ERR_CHUNKS;
  h.comm.channels = static_cast<std::int16_t>(k.be16());
  h.comm.frames = k.be32();
  h.comm.sample_size = static_cast<std::int16_t>(k.be16());
  k.bytes(h.comm.rate, 10);
  if (h.aifc) {
    k.bytes(h.comm.compression_type, 4);
    std::string name;
    // A name cut off by the end of the body is no error; the handle keeps the compression name it
    // had.
    if (get_pstring(k, name)) h.comm.compression_name = name;
  }
  // Depends on the aifc flag, which aiff_open_read sets from the FORM type before it walks the
  // chunks.
  h.frame_bytes = bytes_per_frame(h);
  return AIFF_OK;
}

int read_fver(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.fver.header = c;
  std::vector<unsigned char> body;
  if (int rc = read_body(h, c, body); rc != AIFF_OK) return rc;
  cursor k{body.data(), body.size()};
  if (!k.has(4)) return AIFF_ERR_CHUNKS;
  h.fver.timestamp = k.be32();
  return AIFF_OK;
}

int read_inst(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.inst.header = c;
  std::vector<unsigned char> body;
  if (int rc = read_body(h, c, body); rc != AIFF_OK) return rc;
  cursor k{body.data(), body.size()};
  // Six single bytes, a 2-byte gain and two loops of three 2-byte fields: 6 + 2 + 12 = 20.
  if (!k.has(20)) return AIFF_ERR_CHUNKS;
  h.inst.base_note = static_cast<std::int8_t>(k.u8());
  h.inst.detune = static_cast<std::int8_t>(k.u8());
  h.inst.low_note = static_cast<std::int8_t>(k.u8());
  h.inst.high_note = static_cast<std::int8_t>(k.u8());
  h.inst.low_velocity = static_cast<std::int8_t>(k.u8());
  h.inst.high_velocity = static_cast<std::int8_t>(k.u8());
  h.inst.gain = static_cast<std::int16_t>(k.be16());
  for (aiff_loop* loop : {&h.inst.sustain_loop, &h.inst.release_loop}) {
    loop->play_mode = static_cast<std::int16_t>(k.be16());
    loop->begin_marker = static_cast<std::int16_t>(k.be16());
    loop->end_marker = static_cast<std::int16_t>(k.be16());
  }
  return AIFF_OK;
}

int read_mark(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.mark.header = c;
  std::vector<unsigned char> body;
  if (int rc = read_body(h, c, body); rc != AIFF_OK) return rc;
  cursor k{body.data(), body.size()};
  // A body too short for the count is taken as an empty list, not as an error.
  if (!k.has(2)) return AIFF_OK;
  const std::uint32_t count = k.be16();
  // Six bytes are the fixed part of a marker, id and position. When the count promises more than
  // the body holds, the loop ends and the markers parsed so far are kept.
  for (std::uint32_t i = 0; i < count && k.has(6); ++i) {
    const auto id = static_cast<std::int16_t>(k.be16());
    const std::uint32_t position = k.be32();
    std::string name;
    if (!get_pstring(k, name)) break;
    // Going through aiff_add_marker keeps the list sorted by id. A repeated id moves the earlier
    // marker, and its empty name, passed as null, leaves the earlier name in place.
    aiff_add_marker(&h, id, position, name.empty() ? nullptr : name.c_str());
  }
  return AIFF_OK;
}

int read_comt(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.comt.header = c;
  std::vector<unsigned char> body;
  if (int rc = read_body(h, c, body); rc != AIFF_OK) return rc;
  cursor k{body.data(), body.size()};
  if (!k.has(2)) return AIFF_OK;
  const std::uint32_t count = k.be16();
  // Eight bytes are the fixed part of a comment: timestamp 4, marker id 2, text length 2. As with
  // markers, an overstated count just ends the loop.
  for (std::uint32_t i = 0; i < count && k.has(8); ++i) {
    aiff_comment m;
    m.timestamp = k.be32();
    m.marker_id = static_cast<std::int16_t>(k.be16());
    m.length = static_cast<std::uint16_t>(k.be16());
    if (!k.has(m.length)) break;
    m.text.assign(reinterpret_cast<const char*>(k.p + k.at), m.length);
    k.at += m.length;
    if (m.length & 1u) k.at += std::min<std::size_t>(1, k.left());
    h.comt.comments.push_back(std::move(m));
  }
  // The number of comments held, which can differ from the count the chunk announced.
  h.comt.count = static_cast<std::uint16_t>(h.comt.comments.size());
  return AIFF_OK;
}

// Copies the header fields and leaves data empty for the caller to fill. size stays the announced
// one, without pad byte or terminator, and write_chunk depends on that.
aiff_chunk make_chunk(const aiff_chunk_header& c) {
  aiff_chunk chunk;
  std::memcpy(chunk.id, c.id, 4);
  chunk.size = c.size;
  chunk.offset = c.offset;
  return chunk;
}

int read_text(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  aiff_chunk chunk = make_chunk(c);
  // The body is read before the list is touched, so a failure leaves h.texts as it was.
  if (int rc = read_body(h, c, chunk.data); rc != AIFF_OK) return rc;
  chunk.data.push_back(0);  // kept as text
  // One text is kept per id: a second ANNO chunk replaces the first at its place in the list,
  // while a new id goes to the front.
  for (aiff_chunk& old : h.texts) {
    if (std::memcmp(old.id, c.id, 4) == 0) {
      old = std::move(chunk);
      return AIFF_OK;
    }
  }
  h.texts.push_front(std::move(chunk));
  return AIFF_OK;
}

// Unlike read_text, this adds no terminator and merges nothing: two chunks of the same id become
// two entries, the later one in front.
int read_other(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  aiff_chunk chunk = make_chunk(c);
  if (int rc = read_body(h, c, chunk.data); rc != AIFF_OK) return rc;
  h.others.push_front(std::move(chunk));
  return AIFF_OK;
}

// SSND: only the two header fields are read; the sound data is skipped (it may be cut short by the
// end of the file, and reading frames stops there).
int read_ssnd(aiff_file& h, const aiff_chunk_header& c, const chunk_row&) {
  h.ssnd.header = c;
  if (c.size < 8) return AIFF_ERR_CHUNKS;
  unsigned char f[8];
  if (read_raw(h, f, 8) != 8) return AIFF_ERR_CHUNKS;
  h.ssnd.offset = get_be32(f);
  h.ssnd.block_size = get_be32(f + 4);
  // Eight bytes of the body are consumed, so position is where the sound would begin with offset
  // 0; a larger offset moves the start on by that many bytes.
  const std::int64_t start = std::int64_t{h.position} + h.ssnd.offset;
  if (start > std::numeric_limits<std::int32_t>::max()) return AIFF_ERR_CHUNKS;
  // The body less its two fields and the offset: size 1008 with offset 0 leaves 1000 bytes of
  // sound. An offset beyond the body makes this negative, and aiff_read_frames then returns 0.
  h.data_bytes = static_cast<std::int32_t>(std::int64_t{c.size} - h.ssnd.offset - 8);
  h.data_start = static_cast<std::int32_t>(start);
  // Body and pad, less the 8 bytes already read. With sound data cut short this can put position
  // past file_length, which ends the chunk loop in aiff_open_read.
  return skip(h, std::int64_t{c.size} + (c.size & 1u) - 8) ? AIFF_OK : AIFF_ERR_CHUNKS;
}

// --- Writers ---

void put_header(byte_buffer& b, const char* id, std::uint32_t size) {
  // size counts the body alone, without these 8 bytes.
  b.raw(id, 4);
  b.be32(size);
}

bool write_fver(aiff_file& h, const chunk_row&) {
  h.fver.header.offset = h.position;
  byte_buffer b;
  put_header(b, "FVER", 4);
  b.be32(h.fver.timestamp);
  return write_buffer(h, b);
}

std::uint32_t comm_size(const aiff_file& h) { return h.aifc ? 22 + pstring_length(h.comm.compression_name) : 18; }

bool write_comm(aiff_file& h, const chunk_row&) {
  // aiff_close seeks back to this offset and runs write_comm again with the final frame count. The
  // second pass must write exactly as many bytes as the first, so neither the aifc flag nor the
  // length of compression_name may change while the file is open for writing.
  h.comm.header.offset = h.position;
  byte_buffer b;
  put_header(b, "COMM", comm_size(h));
  b.be16(static_cast<std::uint16_t>(h.comm.channels));
  b.be32(h.comm.frames);
  b.be16(static_cast<std::uint16_t>(h.comm.sample_size));
  b.raw(h.comm.rate, 10);
  if (h.aifc) {
    b.raw(h.comm.compression_type, 4);
    put_pstring(b, h.comm.compression_name);
  }
  return write_buffer(h, b);
}

bool write_inst(aiff_file& h, const chunk_row&) {
  h.inst.header.offset = h.position;
  byte_buffer b;
  put_header(b, "INST", 20);
  for (std::int8_t v : {h.inst.base_note, h.inst.detune, h.inst.low_note, h.inst.high_note, h.inst.low_velocity,
                        h.inst.high_velocity}) {
    // Going through uint8_t turns a detune of -1 into 255 instead of a sign-extended 32-bit value.
    b.u8(static_cast<std::uint8_t>(v));
  }
  b.be16(static_cast<std::uint16_t>(h.inst.gain));
  // Sustain loop first, then release loop, the order read_inst expects.
  for (const aiff_loop* loop : {&h.inst.sustain_loop, &h.inst.release_loop}) {
    b.be16(static_cast<std::uint16_t>(loop->play_mode));
    b.be16(static_cast<std::uint16_t>(loop->begin_marker));
    b.be16(static_cast<std::uint16_t>(loop->end_marker));
  }
  return write_buffer(h, b);
}

bool write_mark(aiff_file& h, const chunk_row&) {
  h.mark.header.offset = h.position;
  std::uint32_t size = 2;
  // The header needs the size before the body exists: 2 bytes of count, then 6 plus the padded
  // name for each marker. A single marker named "abc" gives 2 + 6 + 4 = 12.
  for (const aiff_marker& m : h.mark.markers) size += 6 + pstring_length(m.name);
  byte_buffer b;
  put_header(b, "MARK", size);
  b.be16(static_cast<std::uint32_t>(h.mark.markers.size()));
  for (const aiff_marker& m : h.mark.markers) {
    b.be16(static_cast<std::uint16_t>(m.id));
    b.be32(m.position);
    put_pstring(b, m.name);
  }
  return write_buffer(h, b);
}

bool write_comt(aiff_file& h, const chunk_row&) {
  h.comt.header.offset = h.position;
  std::uint32_t size = 2;
  // The text is padded to an even length: length 5 adds 8 + 6 = 14.
  for (const aiff_comment& m : h.comt.comments) size += 8 + ((m.length + 1u) & ~1u);
  byte_buffer b;
  put_header(b, "COMT", size);
  b.be16(static_cast<std::uint32_t>(h.comt.comments.size()));
  for (const aiff_comment& m : h.comt.comments) {
    b.be32(m.timestamp);
    b.be16(static_cast<std::uint16_t>(m.marker_id));
    b.be16(m.length);
    // The size above was computed from length, so exactly length bytes must go out: longer text is
    // cut, shorter text is filled with zeros.
    const std::size_t have = std::min<std::size_t>(m.length, m.text.size());
    b.raw(m.text.data(), have);
    for (std::size_t i = have; i < m.length; ++i) b.u8(0);
    if (m.length & 1u) b.u8(0);
  }
  return write_buffer(h, b);
}

bool write_chunk(aiff_file& h, const aiff_chunk& chunk) {
  // data can be longer than size: read_text appends a zero that size does not count, and taking
  // the smaller value keeps that zero out of the file.
  const std::uint32_t size = std::min<std::uint32_t>(chunk.size, static_cast<std::uint32_t>(chunk.data.size()));
  byte_buffer b;
  put_header(b, chunk.id, size);
  b.raw(chunk.data.data(), size);
  // The pad byte follows the body but is not part of the announced size.
  if (size & 1u) b.u8(0);
  return write_buffer(h, b);
}

// Declared ahead of the table because write_named needs the lookup, while the table in turn names
// the writers built on write_named.
const chunk_row* row_of_mask(std::uint32_t mask);

// A text or application chunk of the row's own id; an empty one is written when there is none.
bool write_named(aiff_file& h, std::list<aiff_chunk>& list, const chunk_row& row) {
  const chunk_row* own = row_of_mask(row.writer_arg);
  const char* id = own ? own->id : row.id;
  for (const aiff_chunk& chunk : list) {
    // The first match is written and ends the search. As read_other adds at the front, that is the
    // chunk read last among those of the same id.
    if (std::memcmp(chunk.id, id, 4) == 0) return write_chunk(h, chunk);
  }
  aiff_chunk empty;
  std::memcpy(empty.id, id, 4);
  // Entries of h.texts carry a terminating zero, as read_text leaves them. Comparing addresses
  // tells which of the two lists was passed.
  if (&list == &h.texts) empty.data.push_back(0);
  // The empty chunk stays in the handle's list after it has been written.
  list.push_front(empty);
  return write_chunk(h, list.front());
}

bool write_text(aiff_file& h, const chunk_row& row) { return write_named(h, h.texts, row); }
bool write_other(aiff_file& h, const chunk_row& row) { return write_named(h, h.others, row); }

bool write_all_texts(aiff_file& h, const chunk_row&) {
  // Writes the list from front to back whatever the ids; an empty list writes nothing and
  // succeeds.
  for (const aiff_chunk& chunk : h.texts) {
    if (!write_chunk(h, chunk)) return false;
  }
  return true;
}

bool write_all_others(aiff_file& h, const chunk_row&) {
  for (const aiff_chunk& chunk : h.others) {
    if (!write_chunk(h, chunk)) return false;
  }
  return true;
}

bool write_ssnd(aiff_file& h, const chunk_row&) {
  // aiff_close measures the sound data from this offset and returns here to put the real size in
  // place. SSND is the table's last row, so the frames written next follow its fields directly.
  h.ssnd.header.offset = h.position;
  byte_buffer b;
  put_header(b, "SSND", 0xFFFFFFFFu);  // placeholder until close
  b.be32(h.ssnd.offset);
  b.be32(h.ssnd.block_size);
  if (!write_buffer(h, b)) return false;
  h.data_start = h.position + static_cast<std::int32_t>(h.ssnd.offset);
  return true;
}

// The known chunk kinds, in the order in which they are written. ORDER aiff_chunk_table
constexpr chunk_row aiff_chunk_table[] = {
    {"FVER", AIFF_MASK_FVER, read_fver, write_fver, 0},
    {"COMM", AIFF_MASK_COMM, read_comm, write_comm, 0},
    {"INST", AIFF_MASK_INST, read_inst, write_inst, 0},
    {"MARK", AIFF_MASK_MARK, read_mark, write_mark, 0},
    {"COMT", AIFF_MASK_COMT, read_comt, write_comt, 0},
    {"NAME", AIFF_MASK_NAME, read_text, write_text, AIFF_MASK_NAME},
    {"AUTH", AIFF_MASK_AUTH, read_text, write_text, AIFF_MASK_AUTH},
    {"(c) ", AIFF_MASK_COPYRIGHT, read_text, write_text, AIFF_MASK_COPYRIGHT},
    {"ANNO", AIFF_MASK_ANNO, read_text, write_text, AIFF_MASK_ANNO},
    {"APPL", AIFF_MASK_APPL, read_other, write_other, AIFF_MASK_APPL},
    {"AESD", AIFF_MASK_AESD, read_other, write_other, AIFF_MASK_AESD},
    {"MIDI", AIFF_MASK_MIDI, read_other, write_other, AIFF_MASK_MIDI},
    {"SAXL", AIFF_MASK_SAXL, read_other, write_other, AIFF_MASK_SAXL},
    {"NONE", AIFF_MASK_TEXTS, read_text, write_all_texts, 0},
    {"NONE", AIFF_MASK_OTHERS, read_other, write_all_others, 0},
    {"SSND", AIFF_MASK_SSND, read_ssnd, write_ssnd, 0},
};

// For ids the table does not know. The chunk is kept in h.others, and mask 0 leaves chunk_mask
// unchanged.
constexpr chunk_row unknown_row = {"????", 0, read_other, write_other, 0};

const chunk_row* row_of_mask(std::uint32_t mask) {
  for (const chunk_row& row : aiff_chunk_table) {
    // Compares the whole mask, not single bits, so a combination of bits finds no row and gives
    // null; write_named then falls back on its own row's id.
    if (row.mask == mask) return &row;
  }
  return nullptr;
}

const chunk_row& row_of_id(const unsigned char* id) {
  for (const chunk_row& row : aiff_chunk_table) {
    if (same_id(id, row.id)) return row;
  }
  return unknown_row;
}

// Closes the stream and clears the pointer, so the destructor does not close it a second time.
// What was parsed before the failure stays in h. Returning code lets a caller clean up and return
// in one statement.
int fail_read(aiff_file& h, int code) {
  std::fclose(h.file);
  h.file = nullptr;
  return code;
}

// Writes the FORM header at the current position.
bool write_form(aiff_file& h) {
  byte_buffer b;
  b.raw(h.form.id, 4);
  b.be32(h.form.size);
  b.raw(h.form.type, 4);
  return write_buffer(h, b);
}

}  // namespace

aiff_file::~aiff_file() {
  // A handle dropped while writing still gets its sizes patched this way, but the result code is
  // lost; call aiff_close directly to learn of a write error.
  if (file) aiff_close(this);
}

// Gives a null pointer when memory runs out instead of throwing.
std::unique_ptr<aiff_file> aiff_new() { return std::unique_ptr<aiff_file>(new (std::nothrow) aiff_file); }

// Applies the pairs in order, a later one overriding an earlier one of the same code. Returns the
// resulting frame size in bytes, or 0 for a null handle or a format without a fixed frame size.
int aiff_set_params(aiff_file* h, std::span<const aiff_param> pairs) {
  if (!h) return 0;
  for (const aiff_param& p : pairs) {
    const std::int64_t v = to_int(p.value);
    switch (p.code) {
      case AIFF_PARAM_KIND:
        h->aifc = v == 2 ? 1 : 0;
        std::memcpy(h->form.type, h->aifc ? "AIFC" : "AIFF", 4);
        break;
      // The rate has been through to_int, so a fraction is dropped: 44100.5 is stored as 44100.
      case AIFF_PARAM_RATE: DoubleToIEEE80(static_cast<double>(v), h->comm.rate); break;
      case AIFF_PARAM_SAMPLE_SIZE: h->comm.sample_size = static_cast<std::int16_t>(v); break;
      case AIFF_PARAM_CHANNELS: h->comm.channels = static_cast<std::int16_t>(v); break;
      case AIFF_PARAM_FRAMES: h->comm.frames = static_cast<std::uint32_t>(v); break;
      case AIFF_PARAM_COMPRESSION_TYPE:
        // The type is exactly four characters: shorter text is filled with spaces, longer text is
        // cut.
        for (std::size_t i = 0; i < 4; ++i) h->comm.compression_type[i] = i < p.text.size() ? p.text[i] : ' ';
        break;
      case AIFF_PARAM_COMPRESSION_NAME: h->comm.compression_name = p.text; break;
      case AIFF_PARAM_FVER_TIME: h->fver.timestamp = static_cast<std::uint32_t>(v); break;
      case AIFF_PARAM_DATA_START: h->data_start = static_cast<std::int32_t>(v); break;
      case AIFF_PARAM_DATA_BYTES: h->data_bytes = static_cast<std::int32_t>(v); break;
      case AIFF_PARAM_CHUNK_MASK: h->chunk_mask = static_cast<std::uint32_t>(v); break;
      default: break;  // the stream cannot be set; unknown codes change nothing
    }
  }
  // Computed after the loop, so kind, channels and sample size may come in any order.
  h->frame_bytes = bytes_per_frame(*h);
  return h->frame_bytes;
}

int aiff_get_params(aiff_file* h, std::span<aiff_param> pairs) {
  if (!h) return 0;
  for (aiff_param& p : pairs) {
    switch (p.code) {
      case AIFF_PARAM_KIND: p.value = h->aifc ? 2 : 1; break;
      case AIFF_PARAM_RATE: p.value = static_cast<float>(IEEE80ToDouble(h->comm.rate)); break;
      case AIFF_PARAM_SAMPLE_SIZE: p.value = h->comm.sample_size; break;
      case AIFF_PARAM_CHANNELS: p.value = h->comm.channels; break;
      case AIFF_PARAM_FRAMES: p.value = h->comm.frames; break;
      case AIFF_PARAM_COMPRESSION_TYPE: p.text.assign(h->comm.compression_type, 4); break;
      case AIFF_PARAM_COMPRESSION_NAME: p.text = h->comm.compression_name; break;
      case AIFF_PARAM_FVER_TIME: p.value = h->fver.timestamp; break;
      case AIFF_PARAM_DATA_START: p.value = h->data_start; break;
      case AIFF_PARAM_DATA_BYTES: p.value = h->data_bytes; break;
      case AIFF_PARAM_CHUNK_MASK: p.value = h->chunk_mask; break;
      // The handle keeps ownership of the stream; aiff_close will close it.
      case AIFF_PARAM_STREAM: p.stream = h->file; break;
      default: break;
    }
  }
  return 0;
}

int aiff_add_marker(aiff_file* h, int id, std::uint32_t position, const char* name) {
  if (!h) return 0;
  auto& list = h->mark.markers;
  // Narrowed before the search, so the comparison uses the same 16-bit value that is stored.
  const auto mid = static_cast<std::int16_t>(id);
  // The binary search needs the list sorted by id. Inserting at the position it finds keeps it so,
  // and updating on an equal id keeps ids unique.
  auto it = std::lower_bound(list.begin(), list.end(), mid,
                             [](const aiff_marker& m, std::int16_t key) { return m.id < key; });
  if (it != list.end() && it->id == mid) {
    it->position = position;
    if (name) it->name = name;
  } else {
    aiff_marker m;
    m.id = mid;
    m.position = position;
    if (name) m.name = name;
    list.insert(it, std::move(m));
  }
  h->mark.count = static_cast<std::uint16_t>(list.size());
  // Makes a later aiff_open_write include the MARK chunk. A marker added after that call changes
  // the handle alone, since the chunk has already been written or passed over.
  h->chunk_mask |= AIFF_MASK_MARK;
  return 0;
}

int aiff_open_read(aiff_file* h, const char* name) {
  // A handle that still has a file open is refused, as opening again would lose the old stream.
  if (!h || !name || h->file) return AIFF_ERR_OPEN;
  h->host_order = byteswap_order();
  h->file = std::fopen(name, "rb");
  if (!h->file) return AIFF_ERR_OPEN;
  h->read_mode = 1;
  h->position = 0;

  unsigned char f[12];
  if (read_raw(*h, f, 12) != 12) return fail_read(*h, AIFF_ERR_NOT_AIFF);
  if (!same_id(f, "FORM")) return fail_read(*h, AIFF_ERR_NOT_AIFF);
  std::memcpy(h->form.id, f, 4);
  h->form.size = get_be32(f + 4);
  std::memcpy(h->form.type, f + 8, 4);
  // These seeks bypass seek_to, so position stays at 12, which is where the stream is put back
  // after its end has been measured.
  if (std::fseek(h->file, 0, SEEK_END) != 0) return fail_read(*h, AIFF_ERR_NOT_AIFF);
  const long len = std::ftell(h->file);
  if (len < 0 || std::fseek(h->file, 12, SEEK_SET) != 0) return fail_read(*h, AIFF_ERR_NOT_AIFF);
  h->file_length = static_cast<std::int32_t>(std::min<long>(len, std::numeric_limits<std::int32_t>::max()));
  if (same_id(f + 8, "AIFC")) {
    h->aifc = 1;
  } else if (same_id(f + 8, "AIFF")) {
    h->aifc = 0;
  } else {
    return fail_read(*h, AIFF_ERR_NOT_AIFF);
  }
  // The form size counts the 4 type bytes, so it must exceed 4. It has no further part in reading:
  // the walk below goes by the real file length.
  if (std::int64_t{h->form.size} - 4 <= 0) return fail_read(*h, AIFF_ERR_NOT_AIFF);

  // Each turn starts at a chunk header. A leftover of 1 to 7 bytes at the end of the file cannot
  // hold one and fails the open.
  while (h->position < h->file_length) {
    aiff_chunk_header c;
    c.offset = h->position;
    unsigned char hdr[8];
    if (read_raw(*h, hdr, 8) != 8) return fail_read(*h, AIFF_ERR_CHUNKS);
    std::memcpy(c.id, hdr, 4);
    c.size = get_be32(hdr + 4);
    for (int i = 0; i < 4; ++i) {
      // Control characters and DEL cannot belong to an id, so meeting one means the walk is no
      // longer on a chunk boundary. Bytes from 128 up are let through.
      if (hdr[i] < 32 || hdr[i] == 127) return fail_read(*h, AIFF_ERR_CHUNKS);
    }
    const auto signed_size = static_cast<std::int32_t>(c.size);
    if (signed_size < 0 || signed_size > max_chunk_size) return fail_read(*h, AIFF_ERR_CHUNKS);
    const chunk_row& row = row_of_id(hdr);
    if (int rc = row.read(*h, c, row); rc != AIFF_OK) return fail_read(*h, rc);
    // Set after the reader has succeeded; the check for required chunks below relies on these
    // bits.
    h->chunk_mask |= row.mask;
    // Whatever the reader left of the chunk (with its pad byte) is skipped.
    const std::int64_t end = std::int64_t{c.offset} + 8 + c.size + (c.size & 1u);
    if (h->position < end && !skip(*h, end - h->position)) return fail_read(*h, AIFF_ERR_CHUNKS);
  }

  std::uint32_t required = AIFF_MASK_COMM | AIFF_MASK_SSND;
  if (h->aifc) required |= AIFF_MASK_FVER;
  if ((h->chunk_mask & required) != required) return fail_read(*h, AIFF_ERR_MISSING);
  // Other chunks may have followed SSND, so the stream goes back to the first sample, where
  // aiff_read_frames starts.
  if (!seek_to(*h, h->data_start)) return fail_read(*h, AIFF_ERR_CHUNKS);
  return AIFF_OK;
}

// Writes the FORM header and every chunk selected in chunk_mask, ending with the SSND fields, so
// parameters and markers must be set beforehand. data_bytes is the expected length of the sound
// for the provisional sizes, negative when unknown; aiff_close writes the final sizes.
int aiff_open_write(aiff_file* h, const char* name, long data_bytes) {
  if (!h || !name || h->file) return AIFF_ERR_OPEN;
  h->host_order = byteswap_order();
  h->file = std::fopen(name, "wb+");
  if (!h->file) return AIFF_ERR_OPEN;
  try {
    h->path = name;
  } catch (const std::bad_alloc&) {
    std::fclose(h->file);
    h->file = nullptr;
    return AIFF_ERR_OPEN;
  }
  h->read_mode = 0;
  h->position = 0;
  h->frame_bytes = bytes_per_frame(*h);

  std::uint32_t total = 0xFFFFFFFFu;
  if (data_bytes >= 0) {
    const auto b = static_cast<std::uint32_t>(data_bytes);
    // For AIFF: FORM header 12, COMM 8 + 18 and SSND header with fields 16 make 54. AIFC adds 12
    // for FVER and 4 for the compression type, hence 70, plus the padded name. Optional chunks are
    // not counted in this provisional figure.
    total = h->aifc ? b + 70 + pstring_length(h->comm.compression_name) : b + 54;
    if (h->comm.channels > 0 && h->comm.sample_size > 0 && h->frame_bytes > 0 &&
        (h->comm.frames == 0 || h->comm.frames == 0xFFFFFFFFu)) {
      // Fills in a frame count the caller left open: 176400 bytes at 4 bytes per frame give 44100.
      h->comm.frames = b / static_cast<std::uint32_t>(h->frame_bytes);
    }
  }
  h->chunk_mask |= AIFF_MASK_COMM | AIFF_MASK_SSND;
  if (h->aifc) h->chunk_mask |= AIFF_MASK_FVER;

  std::memcpy(h->form.id, "FORM", 4);
  h->form.size = total == 0xFFFFFFFFu ? total : total - 8;
  std::memcpy(h->form.type, h->aifc ? "AIFC" : "AIFF", 4);
  // From here on a failure leaves the file open, unlike the failures above; aiff_close or the
  // destructor has to close it.
  if (!write_form(*h)) return AIFF_ERR_WRITE;
  for (const chunk_row& row : aiff_chunk_table) {
    if ((h->chunk_mask & row.mask) && !row.write(*h, row)) return AIFF_ERR_WRITE;
  }
  return AIFF_OK;
}

int aiff_write_frames(aiff_file* h, const void* buffer, int frames) {
  if (!h || !h->file || !buffer || frames <= 0 || h->read_mode) return 0;
  // For a compressed format frame_unit is 1, so frames is then a number of bytes.
  const std::size_t bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(frame_unit(*h));
  const int width = sample_width(*h);
  const void* out = buffer;
  if (width > 1 && h->host_order != 0) {
    // The caller's buffer stays as it is: the big-endian samples go out from a copy.
    try {
      // The copy buffer grows when needed and is kept in the handle for the next call.
      if (h->swap_buffer.size() < bytes) h->swap_buffer.resize(bytes);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    std::memcpy(h->swap_buffer.data(), buffer, bytes);
    byteswap_buffer(h->swap_buffer.data(), bytes, width, h->host_order);
    out = h->swap_buffer.data();
  }
  if (!write_raw(*h, out, bytes)) return 0;
  return frames;
}

int aiff_read_frames(aiff_file* h, void* buffer, int frames) {
  if (!h || !h->file || !buffer || frames <= 0 || !h->read_mode) return 0;
  const int unit = frame_unit(*h);
  // Measured to the end of the sound data, not of the file, so chunks stored after SSND are not
  // returned as samples.
  const std::int64_t left = std::int64_t{h->data_start} + h->data_bytes - h->position;
  if (left <= 0) return 0;
  const std::int64_t n = std::min<std::int64_t>(frames, left / unit);
  if (n <= 0) return 0;
  auto* p = static_cast<unsigned char*>(buffer);
  const std::size_t got = read_raw(*h, p, static_cast<std::size_t>(n) * static_cast<std::size_t>(unit));
  // When the file ends inside a frame, the partial frame is neither counted nor swapped, although
  // position has moved past it.
  const std::size_t whole = got / static_cast<std::size_t>(unit);
  byteswap_buffer(p, whole * static_cast<std::size_t>(unit), sample_width(*h), h->host_order);
  return static_cast<int>(whole);
}

int aiff_close(aiff_file* h) {
  if (!h || !h->file) return AIFF_ERR_WRITE;
  int rc = AIFF_OK;
  if (!h->read_mode) {
    // The sound data runs from 16 bytes past the SSND offset (8 of header, 4 of offset, 4 of block
    // size) to the current position, so position must still be at the end of the data here.
    std::int64_t d = std::int64_t{h->position} - (std::int64_t{h->ssnd.header.offset} + 16);
    if (d < 0) d = 0;
    // d is left odd: the pad byte goes into the file and into the form size, but not into the SSND
    // size.
    if (d & 1) {
      const unsigned char zero = 0;
      if (!write_raw(*h, &zero, 1)) rc = AIFF_ERR_WRITE;
    }
    const std::int32_t length = h->position;
    // The 8 are the offset and block size fields, the same 8 that read_ssnd takes off again: 1000
    // bytes of sound give 1008.
    h->ssnd.header.size = static_cast<std::uint32_t>(d + 8);
    // Replaces whatever frame count was set or estimated at opening with the number really
    // written.
    h->comm.frames = static_cast<std::uint32_t>(d / frame_unit(*h));
    h->form.size = static_cast<std::uint32_t>(length - 8);
    byte_buffer ssnd;
    put_header(ssnd, "SSND", h->ssnd.header.size);
    ssnd.be32(h->ssnd.offset);
    ssnd.be32(h->ssnd.block_size);
    // write_comm ignores its row; this one exists to satisfy the signature.
    static constexpr chunk_row comm_row = {"COMM", AIFF_MASK_COMM, read_comm, write_comm, 0};
    const std::int32_t comm_at = h->comm.header.offset;
    // All three headers are attempted even if one fails, and rc remembers the failure.
    if (!seek_to(*h, h->ssnd.header.offset) || !write_buffer(*h, ssnd)) rc = AIFF_ERR_WRITE;
    if (!seek_to(*h, comm_at) || !write_comm(*h, comm_row)) rc = AIFF_ERR_WRITE;
    if (!seek_to(*h, 0) || !write_form(*h)) rc = AIFF_ERR_WRITE;
    seek_to(*h, length);
  }
  // fclose flushes what is still buffered, so a full disk may show up only here.
  if (std::fclose(h->file) != 0) rc = AIFF_ERR_WRITE;
  h->file = nullptr;
  return rc;
}
