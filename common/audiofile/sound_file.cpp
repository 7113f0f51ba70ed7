// WAV, AIFF and AIFC reading and writing for the decoder's output, its input files and the `sample`
// table generator. The container code (headers, chunk walks, the finish at close) is kept apart from
// the sample conversion (encode_block / decode_block), which is the same for all three kinds except
// for the byte order.
#include "audiofile/sound_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "audiofile/byte_io.h"

using namespace audiofile_detail;

namespace {

constexpr std::uint32_t aifc_version = 0xA2805140u;  // the only AIFC format version there is

// Bytes of one sample of a format code; 0 for an unknown code.
int sample_bytes(int format) {
  switch (format) {
    case SF_FORMAT_PCM16: return 2;
    case SF_FORMAT_PCM24: return 3;
    case SF_FORMAT_PCM32:
    case SF_FORMAT_FLOAT: return 4;
    default: return 0;
  }
}

bool known_kind(int kind) { return kind == SF_KIND_WAV || kind == SF_KIND_AIFF || kind == SF_KIND_AIFC; }

// --- Low-level file access. Writes count their bytes in bytes_written. ---

bool write_bytes(sound_file* h, const void* p, std::size_t n) {
  const std::size_t done = std::fwrite(p, 1, n, h->file);
  h->bytes_written += static_cast<std::uint32_t>(done);
  return done == n;
}

bool read_bytes(sound_file* h, void* p, std::size_t n) { return std::fread(p, 1, n, h->file) == n; }

long current_offset(sound_file* h) { return std::ftell(h->file); }

// The file's length in bytes, leaving the position where it was; -1 when it cannot be found.
long file_length(std::FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return end;
}

// Skips `n` bytes forward from the current position.
bool skip_bytes(sound_file* h, std::int64_t n) {
  if (n <= 0) return true;
  if (n > std::numeric_limits<long>::max()) return false;
  return std::fseek(h->file, static_cast<long>(n), SEEK_CUR) == 0;
}

std::int64_t padded(std::uint32_t size) { return std::int64_t{size} + (size & 1u); }

// The frame count a data chunk announces, cut to the frames that the file really holds after
// data_start: a lying or unfinished header never makes a caller allocate or wait for more.
std::uint32_t frames_in_file(std::uint64_t announced, long file_len, std::uint32_t data_start,
                             std::uint16_t block_align) {
  if (block_align == 0) return 0;
  const std::uint64_t have = file_len > static_cast<long>(data_start)
                                 ? static_cast<std::uint64_t>(file_len - static_cast<long>(data_start))
                                 : 0;
  return static_cast<std::uint32_t>(std::min(announced, have / block_align));
}

// --- Sample conversion ---

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
std::int64_t round_even(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

float clip_unit(float x) {
  if (x >= 1.0f) return 1.0f;
  if (x <= -1.0f) return -1.0f;
  return x;
}

// Converts `n` frames to file bytes at `out`, updating the peaks. `first_frame` is the index in the
// file of the first of them.
void encode_block(sound_file* h, const float* in, std::size_t n, std::uint32_t first_frame,
                  unsigned char* out) {
  const int ch = h->channels;
  const bool big = h->file_kind != SF_KIND_WAV;
  const int format = h->format;
  for (std::size_t f = 0; f < n; ++f) {
    for (int c = 0; c < ch; ++c) {
      float x = *in++;
      if (x != x) x = 0.0f;  // a NaN has no integer value; it is written as silence
      const float clipped = clip_unit(x);
      const float measured = (format != SF_FORMAT_FLOAT || h->clip) ? clipped : x;
      sf_peak& peak = h->peaks[static_cast<std::size_t>(c)];
      if (std::fabs(measured) > peak.value) {
        peak.value = std::fabs(measured);
        peak.frame = first_frame + static_cast<std::uint32_t>(f);
      }
      switch (format) {
        case SF_FORMAT_PCM16: {
          const auto v = static_cast<std::uint32_t>(round_even(clipped * 32767.0));
          big ? put_be16(out, v) : put_le16(out, v);
          out += 2;
          break;
        }
        case SF_FORMAT_PCM24: {
          // The top three bytes of the 32-bit value.
          const auto v = static_cast<std::uint32_t>(round_even(clipped * 2147483647.0));
          if (big) {
            out[0] = static_cast<unsigned char>(v >> 24);
            out[1] = static_cast<unsigned char>(v >> 16);
            out[2] = static_cast<unsigned char>(v >> 8);
          } else {
            out[0] = static_cast<unsigned char>(v >> 8);
            out[1] = static_cast<unsigned char>(v >> 16);
            out[2] = static_cast<unsigned char>(v >> 24);
          }
          out += 3;
          break;
        }
        case SF_FORMAT_PCM32: {
          const auto v = static_cast<std::uint32_t>(round_even(clipped * 2147483647.0));
          big ? put_be32(out, v) : put_le32(out, v);
          out += 4;
          break;
        }
        default: {  // float: the sample itself, never clipped
          const std::uint32_t v = float_to_bits(x);
          big ? put_be32(out, v) : put_le32(out, v);
          out += 4;
          break;
        }
      }
    }
  }
}

void decode_block(const sound_file* h, const unsigned char* in, std::size_t samples, float* out) {
  const bool big = h->file_kind != SF_KIND_WAV;
  constexpr double two31 = 2147483648.0;
  switch (h->format) {
    case SF_FORMAT_PCM16:
      for (std::size_t i = 0; i < samples; ++i, in += 2) {
        const auto v = static_cast<std::int16_t>(big ? get_be16(in) : get_le16(in));
        out[i] = static_cast<float>(v / 32768.0);
      }
      break;
    case SF_FORMAT_PCM24:
      for (std::size_t i = 0; i < samples; ++i, in += 3) {
        const std::uint32_t u = big ? (std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8)
                                    : (std::uint32_t{in[2]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[0]} << 8);
        out[i] = static_cast<float>(static_cast<std::int32_t>(u) / two31);
      }
      break;
    case SF_FORMAT_PCM32:
      for (std::size_t i = 0; i < samples; ++i, in += 4) {
        const auto v = static_cast<std::int32_t>(big ? get_be32(in) : get_le32(in));
        out[i] = static_cast<float>(v / two31);
      }
      break;
    default:  // float
      for (std::size_t i = 0; i < samples; ++i, in += 4) {
        float v = bits_to_float(big ? get_be32(in) : get_le32(in));
        if (h->rescale) v *= h->rescale_factor;
        out[i] = v;
      }
      break;
  }
}

// Frames per block of conversion, so the scratch buffer stays small whatever the caller asks for.
std::size_t block_frames(const sound_file* h) {
  const std::size_t frame_bytes = static_cast<std::size_t>(sample_bytes(h->format)) * h->channels;
  return frame_bytes == 0 ? 1 : std::max<std::size_t>(1, 65536 / frame_bytes);
}

// --- Writing headers ---

void put_peak_records(byte_buffer& b, const sound_file* h, bool big) {
  for (const sf_peak& p : h->peaks) {
    const std::uint32_t v = float_to_bits(p.value);
    big ? b.be32(v) : b.le32(v);
    big ? b.be32(p.frame) : b.le32(p.frame);
  }
}

// The PEAK chunk with placeholders; records peak_time_pos relative to the buffer's start.
void put_peak_chunk(byte_buffer& b, sound_file* h, bool big) {
  b.tag("PEAK");
  const std::uint32_t size = 8 + 8u * h->channels;
  big ? b.be32(size) : b.le32(size);
  big ? b.be32(1) : b.le32(1);  // version
  h->peak_time_pos = static_cast<std::uint32_t>(b.size());
  b.be32(0);  // timestamp, written at close
  put_peak_records(b, h, big);
}

int begin_header(sound_file* h) {
  if (h->frames != 0 || h->read_mode || h->channels == 0) return SF_ERR_STATE;
  // A frame must fit the 16-bit block_align of the headers.
  if (sample_bytes(h->format) * h->channels > 0xFFFF) return SF_ERR_UNSUPPORTED;
  for (sf_peak& p : h->peaks) p = sf_peak{};
  return SF_OK;
}

int finish_header(sound_file* h, const byte_buffer& b) {
  if (!write_bytes(h, b.bytes.data(), b.size())) return SF_ERR_WRITE;
  h->data_start = h->bytes_written;
  return SF_OK;
}

int write_wav_header(sound_file* h) {
  if (int rc = begin_header(h); rc != SF_OK) return rc;
  const bool is_float = h->format == SF_FORMAT_FLOAT;
  byte_buffer b;
  b.tag("RIFF");
  b.le32(0);  // file size - 8, written at close
  b.tag("WAVE");
  b.tag("fmt ");
  b.le32(is_float ? 18 : 16);
  h->format_chunk_pos = static_cast<std::uint32_t>(b.size());
  b.le16(h->format_tag);
  b.le16(h->channels);
  b.le32(h->rate);
  b.le32(h->byte_rate);
  b.le16(h->block_align);
  b.le16(h->bits);
  if (is_float) b.le16(0);  // extension size
  put_peak_chunk(b, h, false);
  b.tag("data");
  b.le32(0);  // data size, written at close
  return finish_header(h, b);
}

// COMM fields common to AIFF and AIFC: channels, frames (placeholder), bits, rate.
void put_comm_fields(byte_buffer& b, sound_file* h) {
  h->format_chunk_pos = static_cast<std::uint32_t>(b.size());
  b.be16(h->channels);
  b.be32(0);
  b.be16(h->bits);
  unsigned char rate80[10];
  DoubleToIEEE80(static_cast<double>(h->rate), rate80);
  b.raw(rate80, 10);
}

void put_ssnd_header(byte_buffer& b) {
  b.tag("SSND");
  b.be32(0);  // chunk size, written at close
  b.be32(0);  // offset
  b.be32(0);  // block size
}

int write_aiff_header(sound_file* h) {
  if (int rc = begin_header(h); rc != SF_OK) return rc;
  byte_buffer b;
  b.tag("FORM");
  b.be32(0);
  b.tag("AIFF");
  b.tag("COMM");
  b.be32(18);
  put_comm_fields(b, h);
  put_peak_chunk(b, h, true);
  put_ssnd_header(b);
  return finish_header(h, b);
}

int write_aifc_header(sound_file* h) {
  if (int rc = begin_header(h); rc != SF_OK) return rc;
  const bool is_float = h->format == SF_FORMAT_FLOAT;
  // Compression name as a count-prefixed string padded to even length.
  static constexpr unsigned char float_name[10] = {8, 'F', 'l', 'o', 'a', 't', ' ', '3', '2', 0};
  static constexpr unsigned char none_name[16] = {14, 'n', 'o', 't', ' ', 'c', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', 0};
  byte_buffer b;
  b.tag("FORM");
  b.be32(0);
  b.tag("AIFC");
  b.tag("FVER");
  b.be32(4);
  b.be32(aifc_version);
  b.tag("COMM");
  b.be32(is_float ? 22 + sizeof float_name : 22 + sizeof none_name);
  put_comm_fields(b, h);
  if (is_float) {
    b.tag("FL32");
    b.raw(float_name, sizeof float_name);
  } else {
    b.tag("NONE");
    b.raw(none_name, sizeof none_name);
  }
  put_peak_chunk(b, h, true);
  put_ssnd_header(b);
  return finish_header(h, b);
}

// --- Finishing at close ---

// Writes `n` bytes at absolute offset `pos`. A failed seek skips the value; a failed write is an error.
bool put_at(sound_file* h, std::uint32_t pos, const void* p, std::size_t n) {
  if (std::fseek(h->file, static_cast<long>(pos), SEEK_SET) != 0) return true;
  return std::fwrite(p, 1, n, h->file) == n;
}

// PEAK timestamp (now, whole seconds) followed by the records, at peak_time_pos.
bool put_peaks_at_close(sound_file* h, bool big) {
  byte_buffer b;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  big ? b.be32(now) : b.le32(now);
  put_peak_records(b, h, big);
  return put_at(h, h->peak_time_pos, b.bytes.data(), b.size());
}

int finish_wav(sound_file* h) {
  if (h->data_start == 0) return SF_ERR_STATE;
  int rc = SF_OK;
  unsigned char v[4];
  put_le32(v, h->bytes_written - 8);
  if (!put_at(h, 4, v, 4)) rc = SF_ERR_WRITE;
  if (!h->peaks.empty()) {
    if (h->peak_time_pos == 0) return SF_ERR_STATE;
    if (!put_peaks_at_close(h, false)) rc = SF_ERR_WRITE;
  }
  put_le32(v, h->frames * h->block_align);
  if (!put_at(h, h->data_start - 4, v, 4)) rc = SF_ERR_WRITE;
  std::fseek(h->file, 0, SEEK_END);
  return rc;
}

int finish_aiff(sound_file* h) {
  if (h->data_start == 0) return SF_ERR_STATE;
  int rc = SF_OK;
  unsigned char v[4];
  // The FORM size counts the pad byte that an odd-sized sound data chunk gets at the end.
  put_be32(v, h->bytes_written + (h->bytes_written & 1u) - 8);
  if (!put_at(h, 4, v, 4)) rc = SF_ERR_WRITE;
  put_be32(v, h->frames);
  if (!put_at(h, h->format_chunk_pos + 2, v, 4)) rc = SF_ERR_WRITE;
  if (!h->peaks.empty()) {
    if (h->peak_time_pos == 0) return SF_ERR_STATE;
    if (!put_peaks_at_close(h, true)) rc = SF_ERR_WRITE;
  }
  put_be32(v, h->frames * h->block_align + 8);
  if (!put_at(h, h->data_start - 12, v, 4)) rc = SF_ERR_WRITE;
  if (std::fseek(h->file, 0, SEEK_END) == 0 && (h->bytes_written & 1u)) {
    // The sound data ends at an odd offset: chunks are padded to even length.
    const unsigned char zero = 0;
    if (!write_bytes(h, &zero, 1)) rc = SF_ERR_WRITE;
  }
  return rc;
}

// --- Reading headers ---

// Format code of an integer sample width; 0 when the width is not supported.
int integer_format(int bits) {
  switch (bits) {
    case 16: return SF_FORMAT_PCM16;
    case 24: return SF_FORMAT_PCM24;
    case 32: return SF_FORMAT_PCM32;
    default: return 0;
  }
}

// Reads the PEAK records that follow the timestamp.
int read_peak_records(sound_file* h, bool big) {
  for (sf_peak& p : h->peaks) {
    unsigned char r[8];
    if (!read_bytes(h, r, 8)) return SF_ERR_READ;
    p.value = bits_to_float(big ? get_be32(r) : get_le32(r));
    p.frame = big ? get_be32(r + 4) : get_le32(r + 4);
  }
  return SF_OK;
}

int alloc_peaks(sound_file* h) {
  try {
    h->peaks.assign(h->channels, sf_peak{});
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  return SF_OK;
}

int read_wav_header(sound_file* h, long file_len) {
  unsigned char b[8];
  if (!read_bytes(h, b, 8)) return SF_ERR_READ;
  if (!same_id(b, "RIFF")) return SF_ERR_NOT_RIFF;
  if (get_le32(b + 4) < 22) return SF_ERR_MALFORMED;
  if (!read_bytes(h, b, 4)) return SF_ERR_READ;
  if (!same_id(b, "WAVE")) return SF_ERR_NOT_RIFF;
  bool have_fmt = false;
  for (;;) {
    if (!read_bytes(h, b, 8)) return SF_ERR_READ;
    const std::uint32_t size = get_le32(b + 4);
    if (same_id(b, "fmt ")) {
      if (size < 16) return SF_ERR_MALFORMED;
      if (size > 18) return SF_ERR_UNSUPPORTED;
      h->format_chunk_pos = static_cast<std::uint32_t>(current_offset(h));
      unsigned char f[16];
      if (!read_bytes(h, f, 16)) return SF_ERR_READ;
      h->format_tag = get_le16(f);
      h->channels = get_le16(f + 2);
      h->rate = get_le32(f + 4);
      h->byte_rate = get_le32(f + 8);
      h->block_align = get_le16(f + 12);
      h->bits = get_le16(f + 14);
      if (size >= 17) {
        // The extension size (with size 17, one byte of it is the chunk's pad byte); it must be 0.
        unsigned char ext[2];
        if (!read_bytes(h, ext, 2)) return SF_ERR_READ;
        if (ext[0] != 0 || ext[1] != 0) return SF_ERR_MALFORMED;
      }
      if (h->channels == 0) return SF_ERR_MALFORMED;
      switch (h->bits) {
        case 16: h->format = SF_FORMAT_PCM16; break;
        case 24: h->format = SF_FORMAT_PCM24; break;
        case 32: h->format = h->format_tag == 3 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM32; break;
        default: return SF_ERR_UNSUPPORTED;
      }
      // Samples in a wider container (or a lying block_align) are not ours to read.
      if (h->block_align != sample_bytes(h->format) * h->channels) return SF_ERR_UNSUPPORTED;
      have_fmt = true;
    } else if (same_id(b, "PEAK")) {
      if (int rc = alloc_peaks(h); rc != SF_OK) return rc;
      if (size != 8 + 8u * h->channels) return SF_ERR_MALFORMED;
      unsigned char vt[8];  // version and timestamp, neither checked
      if (!read_bytes(h, vt, 4)) return SF_ERR_READ;
      h->peak_time_pos = static_cast<std::uint32_t>(current_offset(h));
      if (!read_bytes(h, vt + 4, 4)) return SF_ERR_READ;
      if (int rc = read_peak_records(h, false); rc != SF_OK) return rc;
    } else if (same_id(b, "data")) {
      h->data_start = static_cast<std::uint32_t>(current_offset(h));
      if (!have_fmt) return SF_ERR_MALFORMED;
      h->frames = frames_in_file(size / h->block_align, file_len, h->data_start, h->block_align);
      return SF_OK;
    } else {
      // RIFF pads odd-sized chunks to even length; other tools' files rely on the pad being skipped.
      if (!skip_bytes(h, padded(size))) return SF_ERR_SEEK;
    }
  }
}

// AIFF and AIFC: the same chunk walk; AIFC adds FVER and the compression type in COMM.
int read_aiff_header(sound_file* h, long file_len, bool aifc) {
  unsigned char b[12];
  if (!read_bytes(h, b, 12)) return SF_ERR_READ;
  if (!same_id(b, "FORM")) return SF_ERR_STATE;
  if (!same_id(b + 8, aifc ? "AIFC" : "AIFF")) return SF_ERR_STATE;
  // The walk stays inside the FORM size, and inside the file: a FORM that claims more than the file
  // holds (a truncated file) is read up to the file's end.
  std::int64_t remaining = std::int64_t{get_be32(b + 4)} - 4;
  remaining = std::min<std::int64_t>(remaining, std::int64_t{file_len} - 12);
  bool have_comm = false, have_ssnd = false, have_fver = false;
  while (remaining > 0) {
    if (!read_bytes(h, b, 8)) return SF_ERR_READ;
    remaining -= 8;
    const std::uint32_t size = get_be32(b + 4);
    const std::int64_t body = padded(size);
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return SF_ERR_MALFORMED;
    if (same_id(b, "COMM")) {
      if (aifc ? size < 22 : size != 18) return SF_ERR_MALFORMED;
      h->format_chunk_pos = static_cast<std::uint32_t>(current_offset(h));
      unsigned char c[22];
      if (!read_bytes(h, c, 18)) return SF_ERR_READ;
      h->channels = get_be16(c);
      h->frames = get_be32(c + 2);
      h->bits = get_be16(c + 6);
      const double rate = IEEE80ToDouble(c + 8);
      h->rate = rate >= 0 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate)
                                                 : (rate >= 4294967296.0 ? 0xFFFFFFFFu : 0);
      const int format = integer_format(h->bits);
      if (format == 0) return SF_ERR_UNSUPPORTED;
      if (h->channels == 0) return SF_ERR_MALFORMED;
      if (sample_bytes(format) * h->channels > 0xFFFF) return SF_ERR_UNSUPPORTED;  // no 16-bit frame size
      h->format = format;
      h->format_tag = 1;
      h->block_align = static_cast<std::uint16_t>(sample_bytes(format) * h->channels);
      h->byte_rate = h->rate * h->block_align;
      std::int64_t consumed = 18;
      if (aifc) {
        if (!read_bytes(h, c + 18, 4)) return SF_ERR_READ;
        consumed = 22;
        if (same_id(c + 18, "FL32") || same_id(c + 18, "fl32")) {
          if (h->bits != 32) return SF_ERR_MALFORMED;
          h->format_tag = 3;
          h->format = SF_FORMAT_FLOAT;
        } else if (!same_id(c + 18, "NONE")) {
          return SF_ERR_UNSUPPORTED;
        }
      }
      if (!skip_bytes(h, body - consumed)) return SF_ERR_SEEK;
      have_comm = true;
    } else if (same_id(b, "PEAK")) {
      if (!have_comm || size != 8 + 8u * h->channels) return SF_ERR_MALFORMED;
      unsigned char v[4];
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      if (get_be32(v) != 1) return SF_ERR_UNSUPPORTED;
      if (int rc = alloc_peaks(h); rc != SF_OK) return rc;
      h->peak_time_pos = static_cast<std::uint32_t>(current_offset(h));
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      h->peak_time = get_be32(v);
      if (int rc = read_peak_records(h, true); rc != SF_OK) return rc;
    } else if (same_id(b, "SSND")) {
      if (size < 8) return SF_ERR_MALFORMED;
      unsigned char s[8];
      if (!read_bytes(h, s, 8)) return SF_ERR_READ;
      const std::int64_t start = std::int64_t{current_offset(h)} + get_be32(s);
      if (start > std::numeric_limits<std::int32_t>::max()) return SF_ERR_MALFORMED;
      h->data_start = static_cast<std::uint32_t>(start);
      if (!skip_bytes(h, body - 8)) return SF_ERR_SEEK;
      have_ssnd = true;
    } else if (aifc && same_id(b, "FVER")) {
      if (size != 4) return SF_ERR_MALFORMED;
      unsigned char v[4];
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      if (get_be32(v) != aifc_version) return SF_ERR_UNSUPPORTED;
      have_fver = true;
    } else {
      if (!skip_bytes(h, body)) return SF_ERR_SEEK;
    }
    remaining -= body;
  }
  if (!have_comm || !have_ssnd || (aifc && !have_fver)) return SF_ERR_MALFORMED;
  h->frames = frames_in_file(h->frames, file_len, h->data_start, h->block_align);
  if (std::fseek(h->file, static_cast<long>(h->data_start), SEEK_SET) != 0) return SF_ERR_SEEK;
  h->frame_pos = 0;
  return SF_OK;
}

}  // namespace

sound_file::~sound_file() {
  if (file) sf_close(this);
}

std::unique_ptr<sound_file> sf_new() { return std::unique_ptr<sound_file>(new (std::nothrow) sound_file); }

void sf_free(std::unique_ptr<sound_file> handle) { handle.reset(); }

int sf_set_format(sound_file* h, int format, int channels, long rate) {
  if (!h) return SF_ERR_STATE;
  if (h->file) return SF_ERR_STATE;
  h->format = format;
  h->rate = static_cast<std::uint32_t>(rate);
  h->channels = static_cast<std::uint16_t>(channels);
  h->format_tag = 1;
  switch (format) {
    case SF_FORMAT_PCM16: h->bits = 16; break;
    case SF_FORMAT_PCM24: h->bits = 24; break;
    case SF_FORMAT_PCM32: h->bits = 32; break;
    case SF_FORMAT_FLOAT:
      h->bits = 32;
      h->format_tag = 3;
      break;
    default: return SF_ERR_UNSUPPORTED;
  }
  h->block_align = static_cast<std::uint16_t>(sample_bytes(format) * h->channels);
  h->byte_rate = h->rate * h->block_align;
  return SF_OK;
}

int sf_kind_from_name(const char* name) {
  if (!name) return 0;
  const std::size_t len = std::strlen(name);
  if (len <= 3) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  auto is = [dot](const char* ext) {
    std::size_t i = 0;
    for (; dot[i] && ext[i]; ++i) {
      if (std::tolower(static_cast<unsigned char>(dot[i])) != ext[i]) return false;
    }
    return dot[i] == ext[i];
  };
  if (is(".wav")) return SF_KIND_WAV;
  if (is(".aif") || is(".aiff")) return SF_KIND_AIFF;
  if (is(".afc") || is(".aifc")) return SF_KIND_AIFC;
  return 0;
}

int sf_open_write(sound_file* h, const char* name, int kind, int clip) {
  if (!h || !name) return SF_ERR_STATE;
  if (h->file || !h->peaks.empty()) return SF_ERR_OPEN;
  h->clip = clip;
  h->host_order = byteswap_order();
  if (kind == 0 || h->format == 0) return SF_ERR_STATE;
  try {
    h->path = name;
    h->peaks.assign(h->channels, sf_peak{});
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  h->file = std::fopen(name, "wb+");
  if (!h->file) return SF_ERR_OPEN;
  h->read_mode = 0;
  h->bytes_written = 0;
  h->frames = 0;
  if (h->format == SF_FORMAT_FLOAT && kind == SF_KIND_AIFF) kind = SF_KIND_AIFC;
  int rc;
  switch (kind) {
    case SF_KIND_WAV: rc = write_wav_header(h); break;
    case SF_KIND_AIFF: rc = write_aiff_header(h); break;
    case SF_KIND_AIFC: rc = write_aifc_header(h); break;
    default: return SF_ERR_UNSUPPORTED;
  }
  h->file_kind = kind;
  return rc;
}

int sf_write_frames(sound_file* h, const float* samples, int count) {
  if (!h || !h->file || !samples || count < 0) return SF_ERR_STATE;
  if (!known_kind(h->file_kind)) return SF_ERR_UNSUPPORTED;
  const int width = sample_bytes(h->format);
  if (width == 0) return SF_ERR_UNSUPPORTED;
  if (h->read_mode || h->peaks.size() < h->channels) return SF_ERR_STATE;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * h->channels;
  const std::size_t per_block = block_frames(h);
  std::size_t done = 0;
  const auto total = static_cast<std::size_t>(count);
  while (done < total) {
    const std::size_t n = std::min(per_block, total - done);
    try {
      if (h->io_buffer.size() < n * frame_bytes) h->io_buffer.resize(per_block * frame_bytes);
    } catch (const std::bad_alloc&) {
      return SF_ERR_MEMORY;
    }
    encode_block(h, samples + done * h->channels, n, h->frames, h->io_buffer.data());
    const std::size_t written = std::fwrite(h->io_buffer.data(), 1, n * frame_bytes, h->file);
    h->bytes_written += static_cast<std::uint32_t>(written);
    h->frames += static_cast<std::uint32_t>(written / frame_bytes);
    if (written != n * frame_bytes) return SF_ERR_WRITE;
    done += n;
  }
  return count;
}

int sf_close(sound_file* h) {
  if (!h || !h->file) return SF_ERR_STATE;
  int rc = SF_OK;
  if (!h->read_mode) {
    if (h->file_kind == SF_KIND_WAV) {
      rc = finish_wav(h);
    } else if (h->file_kind == SF_KIND_AIFF || h->file_kind == SF_KIND_AIFC) {
      rc = finish_aiff(h);
    } else {
      rc = SF_ERR_CLOSE;
    }
  }
  const int closed = std::fclose(h->file);
  h->file = nullptr;
  return closed != 0 ? SF_ERR_CLOSE : rc;
}

int sf_open_read(sound_file* h, const char* name, int rescale) {
  if (!h || !name) return SF_ERR_STATE;
  if (h->file) return SF_ERR_OPEN;
  h->rescale = rescale;
  h->host_order = byteswap_order();
  const int kind = sf_kind_from_name(name);
  if (kind == 0) return SF_ERR_STATE;
  h->file = std::fopen(name, "rb");
  if (!h->file) return SF_ERR_OPEN;
  try {
    h->path = name;
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  h->read_mode = 1;
  h->bytes_written = 0;
  h->frames = 0;
  const long len = file_length(h->file);
  if (len < 0) return SF_ERR_SEEK;
  const int rc = kind == SF_KIND_WAV ? read_wav_header(h, len) : read_aiff_header(h, len, kind == SF_KIND_AIFC);
  if (rc != SF_OK) return rc;
  h->file_kind = kind;
  h->frame_pos = 0;
  if (!h->peaks.empty()) {
    float m = 0.0f;
    for (const sf_peak& p : h->peaks) m = std::max(m, p.value);
    if (m > 1.0f) h->rescale_factor = 1.0f / m;
  }
  return SF_OK;
}

int sf_read_frames(sound_file* h, float* samples, int count) {
  if (!h || !h->file || !samples || count < 0) return SF_ERR_STATE;
  const std::int64_t left = std::int64_t{h->frames} - h->frame_pos;
  const auto n_total = static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, count));
  if (n_total == 0) return 0;
  if (!known_kind(h->file_kind)) return SF_ERR_UNSUPPORTED;
  const int width = sample_bytes(h->format);
  if (width == 0) return SF_ERR_UNSUPPORTED;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * h->channels;
  const std::size_t per_block = block_frames(h);
  std::size_t done = 0;
  while (done < n_total) {
    const std::size_t n = std::min(per_block, n_total - done);
    try {
      if (h->io_buffer.size() < n * frame_bytes) h->io_buffer.resize(per_block * frame_bytes);
    } catch (const std::bad_alloc&) {
      return SF_ERR_MEMORY;
    }
    if (!read_bytes(h, h->io_buffer.data(), n * frame_bytes)) return SF_ERR_READ;
    decode_block(h, h->io_buffer.data(), n * h->channels, samples + done * h->channels);
    done += n;
  }
  h->frame_pos += static_cast<std::int32_t>(n_total);
  return static_cast<int>(n_total);
}

int sf_seek_frame(sound_file* h, long frame) {
  if (!h || !h->file || h->data_start == 0 || h->block_align == 0) return SF_ERR_STATE;
  const std::int64_t target = std::int64_t{h->data_start} + std::int64_t{frame} * h->block_align;
  if (target < h->data_start || target > std::numeric_limits<long>::max()) return SF_ERR_SEEK;
  if (std::fseek(h->file, static_cast<long>(target), SEEK_SET) != 0) return SF_ERR_SEEK;
  const long pos = std::ftell(h->file);
  if (pos < static_cast<long>(h->data_start)) return SF_ERR_SEEK;
  const long reached = (pos - static_cast<long>(h->data_start)) / h->block_align;
  h->frame_pos = static_cast<std::int32_t>(reached);
  return static_cast<int>(reached);
}
