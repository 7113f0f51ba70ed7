// WAV, AIFF and AIFC reading and writing for the decoder's output, its input files and the `sample`
// table generator. The container code (headers, chunk walks, the finish at close) is kept apart from
// the sample conversion (encode_block / decode_block), which is the same for all three kinds except
// for the byte order.
#include "audiofile/sound_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "audiofile/byte_io.h"

using namespace audiofile_detail;

namespace {

constexpr std::uint32_t aifc_version = 0xA2805140u;  // the only AIFC format version there is
constexpr std::uint32_t ds64_pos = 12;                // the JUNK chunk that becomes ds64
constexpr std::uint32_t ds64_size = 28;               // RIFF size, data size, frames (64 bits each), table length

// Bytes of one sample of a format code; 0 for an unknown code.
int sample_bytes(int format) {
  switch (format) {
    case SF_FORMAT_PCM8: return 1;
    case SF_FORMAT_PCM16: return 2;
    case SF_FORMAT_PCM24: return 3;
    case SF_FORMAT_PCM32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// Header updates while writing: every this many seconds of sound.
constexpr std::uint64_t refresh_seconds = 2;

// Records why an open failed (the first reason found wins) and returns the code.
int fail(sound_file* h, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fail(sound_file* h, int code, const char* format, ...) {
  if (h->reason.empty()) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    h->reason = text;
  }
  return code;
}

// Four bytes of a chunk id or compression type, printable whatever they hold.
std::string printable_id(const unsigned char* id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += id[i] >= 32 && id[i] < 127 ? static_cast<char>(id[i]) : '?';
  return s;
}

// Names of the WAV format tags a user is likely to meet, for the refusal message.
const char* wav_format_name(unsigned tag) {
  switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0022: return "TrueSpeech";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG";
    case 0x0055: return "MPEG layer 3";
    case 0x0092: return "AC-3 over S/PDIF";
    case 0x00FF: return "AAC";
    case 0x0161: return "Windows Media Audio";
    case 0x2000: return "AC-3";
    case 0x2001: return "DTS";
    case 0x674F: return "Ogg Vorbis";
    case 0xF1AC: return "FLAC";
    default: return "unknown";
  }
}

bool known_kind(int kind) { return kind == SF_KIND_WAV || kind == SF_KIND_AIFF || kind == SF_KIND_AIFC; }

// --- Low-level file access. Writes count their bytes in bytes_written. ---

bool write_bytes(sound_file* h, const void* p, std::size_t n) {
  const std::size_t done = std::fwrite(p, 1, n, h->file);
  h->bytes_written += done;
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
std::uint64_t frames_in_file(std::uint64_t announced, long file_len, std::uint32_t data_start,
                             std::uint16_t block_align) {
  if (block_align == 0) return 0;
  const std::uint64_t have = file_len > static_cast<long>(data_start)
                                 ? static_cast<std::uint64_t>(file_len - static_cast<long>(data_start))
                                 : 0;
  return std::min(announced, have / block_align);
}

// --- Sample conversion ---

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode). On x86-64
// the conversion instruction rounds by that mode itself, without a call into the maths library.
inline std::int64_t round_even(double v) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(v));
#else
  return static_cast<std::int64_t>(std::nearbyint(v));
#endif
}

float clip_unit(float x) {
  if (x >= 1.0f) return 1.0f;
  if (x <= -1.0f) return -1.0f;
  return x;
}

// One sample of `format` at `out`, in the file's byte order; `clipped` is x within -1..1.
template <int format, bool big>
inline unsigned char* put_sample(unsigned char* out, float x, float clipped) {
  if constexpr (format == SF_FORMAT_PCM16) {
    const auto v = static_cast<std::uint32_t>(round_even(clipped * 32767.0));
    big ? put_be16(out, v) : put_le16(out, v);
    return out + 2;
  } else if constexpr (format == SF_FORMAT_PCM24) {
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
    return out + 3;
  } else if constexpr (format == SF_FORMAT_PCM32) {
    const auto v = static_cast<std::uint32_t>(round_even(clipped * 2147483647.0));
    big ? put_be32(out, v) : put_le32(out, v);
    return out + 4;
  } else {  // float: the sample itself, never clipped
    const std::uint32_t v = float_to_bits(x);
    big ? put_be32(out, v) : put_le32(out, v);
    return out + 4;
  }
}

#if defined(__SSE2__) && defined(__x86_64__)
// The common case of 16-bit WAV output, one or two channels with every sample inside (-1, 1), four
// samples at a time: the same conversion (the double product rounded by the conversion instruction) and
// the same peaks (a channel's peak moves to the block's largest magnitude, at its first frame, when that
// is larger). False, with nothing done, when a sample is outside or not a number: the caller then takes
// the samples one by one.
bool encode_pcm16_le_inside(sound_file* h, const float* in, std::size_t n, std::uint64_t first_frame,
                            unsigned char* out) {
  const int ch = h->channels;
  if (ch != 1 && ch != 2) return false;
  const std::size_t total = n * static_cast<std::size_t>(ch);
  const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1)), most = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= total; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmplt_ps(x, one), _mm_cmpgt_ps(x, minus_one)));
    most = _mm_max_ps(most, _mm_and_ps(x, magnitude));
  }
  if (_mm_movemask_ps(ok) != 0xf) return false;
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, most);
  float peak[2] = {std::max(lanes[0], lanes[2]), std::max(lanes[1], lanes[3])};
  if (ch == 1) peak[0] = std::max(peak[0], peak[1]);
  for (std::size_t k = i; k < total; ++k) {
    const float x = in[k];
    if (!(x < 1.0f && x > -1.0f)) return false;
    float& p = peak[k % static_cast<std::size_t>(ch)];
    p = std::max(p, std::fabs(x));
  }
  for (int c = 0; c < ch; ++c) {
    sf_peak& record = h->peaks[static_cast<std::size_t>(c)];
    if (!(peak[c] > record.value)) continue;
    for (std::size_t f = 0; f < n; ++f)
      if (std::fabs(in[f * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)]) == peak[c]) {
        record.value = peak[c];
        record.frame = static_cast<std::uint32_t>(first_frame + f);
        break;
      }
  }
  const __m128d scale = _mm_set1_pd(32767.0);
  for (i = 0; i + 4 <= total; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128i lo = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), scale));
    const __m128i hi = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
    const __m128i v = _mm_unpacklo_epi64(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(v, v));
  }
  for (; i < total; ++i) put_le16(out + 2 * i, static_cast<std::uint32_t>(round_even(in[i] * 32767.0)));
  return true;
}
#endif

// encode_block for one format and byte order: the format's choice made once for the block.
template <int format, bool big>
void encode_frames(sound_file* h, const float* in, std::size_t n, std::uint64_t first_frame, unsigned char* out) {
#if defined(__SSE2__) && defined(__x86_64__)
  if constexpr (format == SF_FORMAT_PCM16 && !big)
    if (encode_pcm16_le_inside(h, in, n, first_frame, out)) return;
#endif
  const int ch = h->channels;
  const bool clips_measure = format != SF_FORMAT_FLOAT || h->clip;
  for (std::size_t f = 0; f < n; ++f) {
    for (int c = 0; c < ch; ++c) {
      float x = *in++;
      if (x != x) x = 0.0f;  // a NaN has no integer value; it is written as silence
      float clipped = x, measured = x;
      if (!(x < 1.0f && x > -1.0f)) [[unlikely]] {  // the rare case stays off the common path
        clipped = clip_unit(x);
        if (clips_measure) {
          measured = clipped;
          if (clipped != x) ++h->clipped[static_cast<std::size_t>(c)];
        }
      }
      sf_peak& peak = h->peaks[static_cast<std::size_t>(c)];
      if (std::fabs(measured) > peak.value) {
        peak.value = std::fabs(measured);
        peak.frame = static_cast<std::uint32_t>(first_frame + f);
      }
      out = put_sample<format, big>(out, x, clipped);
    }
  }
}

template <bool big>
void encode_in_order(sound_file* h, const float* in, std::size_t n, std::uint64_t first_frame, unsigned char* out) {
  switch (h->format) {
    case SF_FORMAT_PCM16: return encode_frames<SF_FORMAT_PCM16, big>(h, in, n, first_frame, out);
    case SF_FORMAT_PCM24: return encode_frames<SF_FORMAT_PCM24, big>(h, in, n, first_frame, out);
    case SF_FORMAT_PCM32: return encode_frames<SF_FORMAT_PCM32, big>(h, in, n, first_frame, out);
    default: return encode_frames<SF_FORMAT_FLOAT, big>(h, in, n, first_frame, out);
  }
}

// Converts `n` frames to file bytes at `out`, updating the peaks. `first_frame` is the index in the
// file of the first of them (a PEAK record holds 32 bits of it).
void encode_block(sound_file* h, const float* in, std::size_t n, std::uint64_t first_frame,
                  unsigned char* out) {
  if (h->file_kind != SF_KIND_WAV) return encode_in_order<true>(h, in, n, first_frame, out);
  encode_in_order<false>(h, in, n, first_frame, out);
}

void decode_block(const sound_file* h, const unsigned char* in, std::size_t samples, float* out) {
  const bool big = h->big_endian;
  constexpr double two31 = 2147483648.0;
  switch (h->format) {
    case SF_FORMAT_PCM8: {
      const int offset = h->unsigned_8 ? 128 : 0;
      for (std::size_t i = 0; i < samples; ++i) {
        const int v = h->unsigned_8 ? in[i] - offset : static_cast<std::int8_t>(in[i]);
        out[i] = static_cast<float>(v / 128.0);
      }
      break;
    }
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
    case SF_FORMAT_DOUBLE:
      for (std::size_t i = 0; i < samples; ++i, in += 8) {
        const std::uint64_t hi = big ? get_be32(in) : get_le32(in + 4);
        const std::uint64_t lo = big ? get_be32(in + 4) : get_le32(in);
        const std::uint64_t u = hi << 32 | lo;
        double d;
        std::memcpy(&d, &u, 8);
        auto v = static_cast<float>(d);
        if (h->rescale) v *= h->rescale_factor;
        out[i] = v;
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
  // Room for the ds64 chunk, should the file grow past 4 GiB and become RF64.
  b.tag("JUNK");
  b.le32(ds64_size);
  for (std::uint32_t i = 0; i < ds64_size; ++i) b.u8(0);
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

// --- Header updates while writing, and the finish at close ---

// Writes `n` bytes at absolute offset `pos`. A seek that fails on a stream that cannot seek (a pipe)
// skips the value; one that fails because the data before it could not be written out is an error.
bool put_at(sound_file* h, std::uint64_t pos, const void* p, std::size_t n) {
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return true;
  if (std::fseek(h->file, static_cast<long>(pos), SEEK_SET) != 0) return !std::ferror(h->file);
  return std::fwrite(p, 1, n, h->file) == n;
}

// PEAK timestamp (now, whole seconds) followed by the records, at peak_time_pos.
bool put_peaks(sound_file* h, bool big) {
  byte_buffer b;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  big ? b.be32(now) : b.le32(now);
  put_peak_records(b, h, big);
  return put_at(h, h->peak_time_pos, b.bytes.data(), b.size());
}

// Appends the zero pad byte that RIFF and AIFF chunks of odd size get.
bool put_pad_byte(sound_file* h) {
  if (std::fseek(h->file, 0, SEEK_END) != 0) return true;
  const unsigned char zero = 0;
  return write_bytes(h, &zero, 1);
}

std::uint64_t data_bytes(const sound_file* h) { return h->frames * h->block_align; }

// The sizes and PEAK of what has been written. `final`: the file is complete, so odd-sized sound
// data gets its pad byte (counted in the RIFF or FORM size). Leaves the file positioned at its end.
int put_wav_sizes(sound_file* h, bool final) {
  if (h->data_start == 0) return SF_ERR_STATE;
  int rc = SF_OK;
  const std::uint64_t data = data_bytes(h);
  if (final && (data & 1u) && !put_pad_byte(h)) rc = SF_ERR_WRITE;
  unsigned char v[ds64_size];
  if (h->rf64) {
    // The 32-bit sizes stay at 0xFFFFFFFF; the true ones are in ds64.
    const std::uint64_t fields[3] = {h->bytes_written - 8, data, h->frames};
    for (int i = 0; i < 3; ++i) {
      put_le32(v + 8 * i, static_cast<std::uint32_t>(fields[i]));
      put_le32(v + 8 * i + 4, static_cast<std::uint32_t>(fields[i] >> 32));
    }
    put_le32(v + 24, 0);  // no table of other chunk sizes
    if (!put_at(h, ds64_pos + 8, v, ds64_size)) rc = SF_ERR_WRITE;
  } else {
    put_le32(v, static_cast<std::uint32_t>(h->bytes_written - 8));
    if (!put_at(h, 4, v, 4)) rc = SF_ERR_WRITE;
    put_le32(v, static_cast<std::uint32_t>(data));
    if (!put_at(h, h->data_start - 4, v, 4)) rc = SF_ERR_WRITE;
  }
  if (!h->peaks.empty()) {
    if (h->peak_time_pos == 0) return SF_ERR_STATE;
    if (!put_peaks(h, false)) rc = SF_ERR_WRITE;
  }
  std::fseek(h->file, 0, SEEK_END);
  return rc;
}

int put_aiff_sizes(sound_file* h, bool final) {
  if (h->data_start == 0) return SF_ERR_STATE;
  int rc = SF_OK;
  // Chunks are padded to even length: when the sound data ends at an odd offset, the finished file
  // gets a zero pad byte, which the FORM size counts.
  const bool pad = (h->bytes_written & 1u) != 0;
  const std::uint64_t form = h->bytes_written + (final && pad ? 1 : 0) - 8;
  unsigned char v[4];
  put_be32(v, static_cast<std::uint32_t>(form));
  if (!put_at(h, 4, v, 4)) rc = SF_ERR_WRITE;
  put_be32(v, static_cast<std::uint32_t>(h->frames));
  if (!put_at(h, h->format_chunk_pos + 2, v, 4)) rc = SF_ERR_WRITE;
  if (!h->peaks.empty()) {
    if (h->peak_time_pos == 0) return SF_ERR_STATE;
    if (!put_peaks(h, true)) rc = SF_ERR_WRITE;
  }
  put_be32(v, static_cast<std::uint32_t>(data_bytes(h) + 8));
  if (!put_at(h, h->data_start - 12, v, 4)) rc = SF_ERR_WRITE;
  if (final && pad) {
    if (!put_pad_byte(h)) rc = SF_ERR_WRITE;
  } else {
    std::fseek(h->file, 0, SEEK_END);
  }
  return rc;
}

int put_sizes(sound_file* h, bool final) {
  return h->file_kind == SF_KIND_WAV ? put_wav_sizes(h, final) : put_aiff_sizes(h, final);
}

// A WAV file about to pass its 32-bit sizes: the JUNK chunk becomes ds64, the 32-bit sizes 0xFFFFFFFF.
int become_rf64(sound_file* h) {
  unsigned char v[4];
  bool ok = put_at(h, 0, "RF64", 4);
  put_le32(v, 0xFFFFFFFFu);
  ok = put_at(h, 4, v, 4) && ok;
  ok = put_at(h, ds64_pos, "ds64", 4) && ok;
  ok = put_at(h, h->data_start - 4, v, 4) && ok;
  h->rf64 = true;
  const int rc = put_wav_sizes(h, false);
  return ok ? rc : SF_ERR_WRITE;
}

// --- Reading headers ---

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
    h->clipped.assign(h->channels, 0);
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  return SF_OK;
}

// The tail that every WAVE_FORMAT_EXTENSIBLE sub-format GUID of a plain format tag shares.
constexpr unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The "fmt " chunk: PCM or float samples, plainly or as WAVE_FORMAT_EXTENSIBLE.
int read_wav_format(sound_file* h, std::uint32_t size) {
  if (size < 16) return fail(h, SF_ERR_MALFORMED, "The WAV format chunk is only %u bytes long.", size);
  h->format_chunk_pos = static_cast<std::uint32_t>(current_offset(h));
  unsigned char f[16];
  if (!read_bytes(h, f, 16)) return SF_ERR_READ;
  unsigned tag = get_le16(f);
  h->channels = get_le16(f + 2);
  h->rate = get_le32(f + 4);
  h->byte_rate = get_le32(f + 8);
  h->block_align = get_le16(f + 12);
  h->bits = get_le16(f + 14);
  std::int64_t consumed = 16;
  if (tag == 0xFFFE) {
    if (size < 40)
      return fail(h, SF_ERR_MALFORMED, "The extensible WAV format chunk is only %u bytes long.", size);
    unsigned char x[24];  // extension size, valid bits, channel mask, sub-format GUID
    if (!read_bytes(h, x, 24)) return SF_ERR_READ;
    consumed = 40;
    const unsigned char* guid = x + 8;
    tag = get_le16(guid);
    if (guid[2] != 0 || guid[3] != 0 || std::memcmp(guid + 4, guid_tail + 2, 12) != 0)
      return fail(h, SF_ERR_UNSUPPORTED,
                  "WAV sub-format %02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X is not PCM or float.",
                  guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9], guid[10],
                  guid[11], guid[12], guid[13], guid[14], guid[15]);
    if (get_le16(x + 2) > h->bits)
      return fail(h, SF_ERR_MALFORMED, "The WAV file claims %u valid bits in %u-bit samples.", get_le16(x + 2), h->bits);
  } else if (tag == 1 || tag == 3) {
    if (size > 18) return fail(h, SF_ERR_UNSUPPORTED, "A WAV format chunk of %u bytes is not supported.", size);
    if (size >= 17) {
      // The extension size (with size 17, one byte of it is the chunk's pad byte); it must be 0.
      unsigned char ext[2];
      if (!read_bytes(h, ext, 2)) return SF_ERR_READ;
      if (ext[0] != 0 || ext[1] != 0)
        return fail(h, SF_ERR_MALFORMED, "The WAV format chunk has an extension that PCM and float samples do not have.");
      consumed = 18;
    }
  }
  if (tag != 1 && tag != 3)
    return fail(h, SF_ERR_UNSUPPORTED, "WAV sub-format 0x%04X (%s) is not PCM or float.", tag, wav_format_name(tag));
  h->format_tag = static_cast<std::uint16_t>(tag);
  if (h->channels == 0) return fail(h, SF_ERR_MALFORMED, "The WAV file has no channels.");
  // Samples in a container wider than their bits (or a lying block_align) are not ours to read.
  const unsigned width = h->block_align % h->channels == 0 ? h->block_align / h->channels : 0;
  int format = 0;
  if (h->bits == 8 * width) {
    if (tag == 1) {
      format = width == 1 ? SF_FORMAT_PCM8 : width == 2 ? SF_FORMAT_PCM16 : width == 3 ? SF_FORMAT_PCM24
                                                           : width == 4 ? SF_FORMAT_PCM32 : 0;
    } else {
      format = width == 4 ? SF_FORMAT_FLOAT : width == 8 ? SF_FORMAT_DOUBLE : 0;
    }
  }
  if (format == 0) {
    if (width == 0)
      return fail(h, SF_ERR_UNSUPPORTED, "WAV frames of %u bytes do not hold %u channels.", h->block_align, h->channels);
    return fail(h, SF_ERR_UNSUPPORTED, "WAV %s samples of %u bits in %u bytes are not supported.",
                tag == 1 ? "integer" : "float", h->bits, width);
  }
  h->format = format;
  h->big_endian = false;
  h->unsigned_8 = format == SF_FORMAT_PCM8;
  if (!skip_bytes(h, padded(size) - consumed)) return SF_ERR_SEEK;
  return SF_OK;
}

// `first` holds the file's first 12 bytes: "RIFF" or "RF64", the size, "WAVE".
int read_wav_header(sound_file* h, long file_len, const unsigned char* first) {
  const bool rf64 = !same_id(first, "RIFF");
  if (!rf64 && get_le32(first + 4) < 22)
    return fail(h, SF_ERR_MALFORMED, "The RIFF size (%u) is too small for a WAV file.", get_le32(first + 4));
  bool have_fmt = false;
  bool have_ds64 = false;
  std::uint64_t ds64_data = 0;
  unsigned char b[8];
  for (;;) {
    if (!read_bytes(h, b, 8))
      return fail(h, SF_ERR_READ, have_fmt ? "The WAV file ends before its data chunk." : "The WAV file ends before its format chunk.");
    const std::uint32_t size = get_le32(b + 4);
    if (same_id(b, "fmt ")) {
      if (int rc = read_wav_format(h, size); rc != SF_OK) return rc;
      have_fmt = true;
    } else if (same_id(b, "PEAK")) {
      if (int rc = alloc_peaks(h); rc != SF_OK) return rc;
      if (size != 8 + 8u * h->channels) return fail(h, SF_ERR_MALFORMED, "The PEAK chunk does not match the channels.");
      unsigned char vt[8];  // version and timestamp, neither checked
      if (!read_bytes(h, vt, 4)) return SF_ERR_READ;
      h->peak_time_pos = static_cast<std::uint32_t>(current_offset(h));
      if (!read_bytes(h, vt + 4, 4)) return SF_ERR_READ;
      if (int rc = read_peak_records(h, false); rc != SF_OK) return rc;
    } else if (rf64 && same_id(b, "ds64")) {
      if (size < 24) return fail(h, SF_ERR_MALFORMED, "The RF64 ds64 chunk is only %u bytes long.", size);
      unsigned char d[24];  // RIFF size, data size, frames
      if (!read_bytes(h, d, 24)) return SF_ERR_READ;
      ds64_data = std::uint64_t{get_le32(d + 12)} << 32 | get_le32(d + 8);
      have_ds64 = true;
      if (!skip_bytes(h, padded(size) - 24)) return SF_ERR_SEEK;
    } else if (same_id(b, "data")) {
      h->data_start = static_cast<std::uint32_t>(current_offset(h));
      if (!have_fmt) return fail(h, SF_ERR_MALFORMED, "The WAV file's data chunk comes before its format chunk.");
      const std::uint64_t bytes = rf64 && have_ds64 && size == 0xFFFFFFFFu ? ds64_data : size;
      h->frames = frames_in_file(bytes / h->block_align, file_len, h->data_start, h->block_align);
      return SF_OK;
    } else {
      // RIFF pads odd-sized chunks to even length; other tools' files rely on the pad being skipped.
      if (!skip_bytes(h, padded(size))) return SF_ERR_SEEK;
    }
  }
}

// The sample layout an AIFC compression type stands for.
struct aifc_type {
  const char* id;
  int bytes;         // 0: from the sample size
  bool is_float;
  bool big_endian;
  bool unsigned_8;
};
constexpr aifc_type aifc_types[] = {
    {"NONE", 0, false, true, false}, {"twos", 0, false, true, false}, {"sowt", 0, false, false, false},
    {"in24", 3, false, true, false}, {"in32", 4, false, true, false}, {"23ni", 3, false, false, false},
    {"42ni", 4, false, false, false}, {"raw ", 1, false, true, true},  {"fl32", 4, true, true, false},
    {"FL32", 4, true, true, false},  {"fl64", 8, true, true, false},  {"FL64", 8, true, true, false},
};

// Names of the AIFC compressions a user is likely to meet, for files that do not name theirs.
std::string aifc_compression_name(const std::string& id) {
  static const char* const names[][2] = {
      {"ulaw", "mu-law"}, {"ULAW", "mu-law"}, {"alaw", "A-law"}, {"ALAW", "A-law"}, {"ima4", "IMA ADPCM"},
      {"MAC3", "MACE 3:1"}, {"MAC6", "MACE 6:1"}, {"GSM ", "GSM"}, {"Qclp", "QUALCOMM PureVoice"},
      {"QDMC", "QDesign Music"}, {"QDM2", "QDesign Music 2"}, {"G722", "G.722"}, {"G726", "G.726"},
  };
  for (const auto& n : names)
    if (id == n[0]) return n[1];
  return "";
}

// COMM of AIFF (18 bytes) or AIFC (22 bytes and the compression name).
int read_comm(sound_file* h, std::uint32_t size, bool aifc, std::int64_t body) {
  if (aifc ? size < 22 : size != 18)
    return fail(h, SF_ERR_MALFORMED, "The %s COMM chunk has the wrong size (%u bytes).", aifc ? "AIFC" : "AIFF", size);
  h->format_chunk_pos = static_cast<std::uint32_t>(current_offset(h));
  unsigned char c[22];
  if (!read_bytes(h, c, aifc ? 22 : 18)) return SF_ERR_READ;
  std::int64_t consumed = aifc ? 22 : 18;
  h->channels = get_be16(c);
  h->frames = get_be32(c + 2);
  h->bits = get_be16(c + 6);
  const double rate = IEEE80ToDouble(c + 8);
  h->rate = rate >= 0 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate)
                                             : (rate >= 4294967296.0 ? 0xFFFFFFFFu : 0);
  const aifc_type* type = &aifc_types[0];
  if (aifc) {
    type = nullptr;
    for (const aifc_type& t : aifc_types)
      if (same_id(c + 18, t.id)) type = &t;
    if (!type) {
      // The compression name, a count-prefixed string, says what the type is in words.
      std::string name;
      unsigned char count = 0;
      if (size > 22 && read_bytes(h, &count, 1)) {
        consumed++;
        for (unsigned i = 0; i < count && consumed < size; ++i, ++consumed) {
          unsigned char ch;
          if (!read_bytes(h, &ch, 1)) break;
          name += ch >= 32 && ch < 127 ? static_cast<char>(ch) : '?';
        }
      }
      const std::string id = printable_id(c + 18);
      if (name.empty()) name = aifc_compression_name(id);
      if (name.empty()) return fail(h, SF_ERR_UNSUPPORTED, "AIFC compression '%s' is not supported.", id.c_str());
      return fail(h, SF_ERR_UNSUPPORTED, "AIFC compression '%s' (%s) is not supported.", id.c_str(), name.c_str());
    }
  }
  int bytes = type->bytes;
  if (type->is_float) {
    if (h->bits != 8 * bytes)
      return fail(h, SF_ERR_MALFORMED, "AIFC '%s' samples cannot have %u bits.", type->id, h->bits);
  } else {
    if (h->bits < 1 || h->bits > 32)
      return fail(h, SF_ERR_UNSUPPORTED, "%s samples of %u bits are not supported.", aifc ? "AIFC" : "AIFF", h->bits);
    if (bytes == 0) bytes = (h->bits + 7) / 8;
    if (h->bits > 8 * bytes)
      return fail(h, SF_ERR_MALFORMED, "AIFC '%s' samples cannot have %u bits.", type->id, h->bits);
  }
  if (h->channels == 0) return fail(h, SF_ERR_MALFORMED, "The %s file has no channels.", aifc ? "AIFC" : "AIFF");
  if (bytes * h->channels > 0xFFFF) return fail(h, SF_ERR_UNSUPPORTED, "Frames of %u channels are not supported.", h->channels);
  switch (bytes) {
    case 1: h->format = SF_FORMAT_PCM8; break;
    case 2: h->format = SF_FORMAT_PCM16; break;
    case 3: h->format = SF_FORMAT_PCM24; break;
    case 4: h->format = type->is_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM32; break;
    default: h->format = SF_FORMAT_DOUBLE; break;
  }
  h->format_tag = type->is_float ? 3 : 1;
  h->big_endian = type->big_endian;
  h->unsigned_8 = type->unsigned_8;
  h->block_align = static_cast<std::uint16_t>(bytes * h->channels);
  h->byte_rate = h->rate * h->block_align;
  if (!skip_bytes(h, body - consumed)) return SF_ERR_SEEK;
  return SF_OK;
}

// AIFF and AIFC: the same chunk walk; AIFC adds FVER and the compression type in COMM. `first` holds
// the file's first 12 bytes.
int read_aiff_header(sound_file* h, long file_len, bool aifc, const unsigned char* first) {
  const char* kind = aifc ? "AIFC" : "AIFF";
  // The walk stays inside the FORM size, and inside the file: a FORM that claims more than the file
  // holds (a truncated file) is read up to the file's end.
  std::int64_t remaining = std::int64_t{get_be32(first + 4)} - 4;
  remaining = std::min<std::int64_t>(remaining, std::int64_t{file_len} - 12);
  bool have_comm = false, have_ssnd = false, have_fver = false;
  unsigned char b[8];
  while (remaining > 0) {
    if (!read_bytes(h, b, 8)) return fail(h, SF_ERR_READ, "The %s file ends inside a chunk header.", kind);
    remaining -= 8;
    const std::uint32_t size = get_be32(b + 4);
    const std::int64_t body = padded(size);
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
      return fail(h, SF_ERR_MALFORMED, "The %s file has a chunk without a name.", kind);
    if (same_id(b, "COMM")) {
      if (int rc = read_comm(h, size, aifc, body); rc != SF_OK) return rc;
      have_comm = true;
    } else if (same_id(b, "PEAK")) {
      if (!have_comm || size != 8 + 8u * h->channels)
        return fail(h, SF_ERR_MALFORMED, "The PEAK chunk does not match the channels.");
      unsigned char v[4];
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      if (get_be32(v) != 1) return fail(h, SF_ERR_UNSUPPORTED, "PEAK chunk version %u is not supported.", get_be32(v));
      if (int rc = alloc_peaks(h); rc != SF_OK) return rc;
      h->peak_time_pos = static_cast<std::uint32_t>(current_offset(h));
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      h->peak_time = get_be32(v);
      if (int rc = read_peak_records(h, true); rc != SF_OK) return rc;
    } else if (same_id(b, "SSND")) {
      if (size < 8) return fail(h, SF_ERR_MALFORMED, "The SSND chunk is only %u bytes long.", size);
      unsigned char s[8];
      if (!read_bytes(h, s, 8)) return SF_ERR_READ;
      const std::int64_t start = std::int64_t{current_offset(h)} + get_be32(s);
      if (start > std::numeric_limits<std::int32_t>::max())
        return fail(h, SF_ERR_MALFORMED, "The SSND chunk's offset points past the file.");
      h->data_start = static_cast<std::uint32_t>(start);
      if (!skip_bytes(h, body - 8)) return SF_ERR_SEEK;
      have_ssnd = true;
    } else if (aifc && same_id(b, "FVER")) {
      if (size != 4) return fail(h, SF_ERR_MALFORMED, "The FVER chunk is %u bytes long instead of 4.", size);
      unsigned char v[4];
      if (!read_bytes(h, v, 4)) return SF_ERR_READ;
      if (get_be32(v) != aifc_version) return fail(h, SF_ERR_UNSUPPORTED, "AIFC version 0x%08X is not supported.", get_be32(v));
      have_fver = true;
    } else {
      if (!skip_bytes(h, body)) return SF_ERR_SEEK;
    }
    remaining -= body;
  }
  if (!have_comm) return fail(h, SF_ERR_MALFORMED, "The %s file has no COMM chunk.", kind);
  if (!have_ssnd) return fail(h, SF_ERR_MALFORMED, "The %s file has no SSND chunk.", kind);
  if (aifc && !have_fver) return fail(h, SF_ERR_MALFORMED, "The AIFC file has no FVER chunk.");
  h->frames = frames_in_file(h->frames, file_len, h->data_start, h->block_align);
  if (std::fseek(h->file, static_cast<long>(h->data_start), SEEK_SET) != 0) return SF_ERR_SEEK;
  h->frame_pos = 0;
  return SF_OK;
}

// The reason of a failed open that no more precise one was given for.
const char* default_reason(int code) {
  switch (code) {
    case SF_ERR_READ: return "The file ends inside its header.";
    case SF_ERR_NOT_RIFF: return "Not a WAV, AIFF or AIFC file.";
    case SF_ERR_MALFORMED: return "The file's header is malformed.";
    case SF_ERR_UNSUPPORTED: return "The file's sample format is not supported.";
    case SF_ERR_MEMORY: return "Out of memory.";
    case SF_ERR_SEEK: return "A chunk of the file's header runs past its end.";
    default: return "The file cannot be read.";
  }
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
    h->clipped.assign(h->channels, 0);
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  h->file = std::fopen(name, "wb+");
  if (!h->file) return SF_ERR_OPEN;
  h->read_mode = 0;
  h->bytes_written = 0;
  h->frames = 0;
  h->rf64 = false;
  h->next_refresh = h->refresh_frames ? h->refresh_frames : std::max<std::uint64_t>(1, h->rate) * refresh_seconds;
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
  if (h->read_mode || h->peaks.size() < h->channels || h->clipped.size() < h->channels) return SF_ERR_STATE;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * h->channels;
  const std::size_t per_block = block_frames(h);
  std::size_t done = 0;
  const auto total = static_cast<std::size_t>(count);
  // The RIFF or FORM size after `k` more frames, with the pad byte odd-sized data gets at the end.
  auto size_after = [h, frame_bytes](std::uint64_t k) {
    const std::uint64_t end = h->bytes_written + k * frame_bytes;
    return end + (end & 1u) - 8;
  };
  while (done < total) {
    std::size_t n = std::min(per_block, total - done);
    bool at_limit = false;
    if (!h->rf64 && size_after(n) > h->size_limit) {
      if (h->file_kind == SF_KIND_WAV) {
        if (become_rf64(h) != SF_OK) return SF_ERR_WRITE;
      } else {
        // AIFF has no larger form: write what still fits, and say so.
        const std::uint64_t end_max = h->size_limit + 8;
        const std::uint64_t room = end_max > h->bytes_written ? end_max - h->bytes_written : 0;
        std::size_t fit = static_cast<std::size_t>(std::min<std::uint64_t>(n, room / frame_bytes));
        if (fit > 0 && size_after(fit) > h->size_limit) fit--;  // no room left for the pad byte
        n = fit;
        at_limit = true;
      }
    }
    try {
      if (h->io_buffer.size() < n * frame_bytes) h->io_buffer.resize(per_block * frame_bytes);
    } catch (const std::bad_alloc&) {
      return SF_ERR_MEMORY;
    }
    encode_block(h, samples + done * h->channels, n, h->frames, h->io_buffer.data());
    const std::size_t written = std::fwrite(h->io_buffer.data(), 1, n * frame_bytes, h->file);
    h->bytes_written += written;
    h->frames += written / frame_bytes;
    if (written != n * frame_bytes) return SF_ERR_WRITE;
    done += n;
    if (h->frames >= h->next_refresh) {
      // So that a file cut short (a crash, a full disk, a power failure) still opens with what it had.
      if (put_sizes(h, false) != SF_OK) return SF_ERR_WRITE;
      h->next_refresh = h->frames + (h->refresh_frames ? h->refresh_frames
                                                       : std::max<std::uint64_t>(1, h->rate) * refresh_seconds);
    }
    if (at_limit) return SF_ERR_TOO_LARGE;
  }
  return count;
}

int sf_close(sound_file* h) {
  if (!h || !h->file) return SF_ERR_STATE;
  int rc = SF_OK;
  if (!h->read_mode) {
    if (known_kind(h->file_kind)) {
      rc = put_sizes(h, true);
    } else {
      rc = SF_ERR_CLOSE;
    }
  }
  const int closed = std::fclose(h->file);
  h->file = nullptr;
  return closed != 0 ? SF_ERR_CLOSE : rc;
}

namespace {

int open_read(sound_file* h, const char* name) {
  h->file = std::fopen(name, "rb");
  if (!h->file) return fail(h, SF_ERR_OPEN, "%s.", std::strerror(errno));
  try {
    h->path = name;
  } catch (const std::bad_alloc&) {
    return SF_ERR_MEMORY;
  }
  h->read_mode = 1;
  h->bytes_written = 0;
  h->frames = 0;
  const long len = file_length(h->file);
  if (len < 0) return fail(h, SF_ERR_SEEK, "The file cannot be searched (is it a pipe?).");
  if (len == 0) return fail(h, SF_ERR_READ, "The file is empty.");
  // The kind comes from the file's own first bytes: names lie (an AIFC under an .aiff name).
  unsigned char first[12] = {};
  const std::size_t got = std::fread(first, 1, 12, h->file);
  if (got < 12) {
    // Cut inside the header of a sound file, or something else altogether.
    const bool sound_start = got >= 4 && (same_id(first, "RIFF") || same_id(first, "RF64") || same_id(first, "FORM"));
    return sound_start ? fail(h, SF_ERR_READ, "The file ends inside its header.")
                       : fail(h, SF_ERR_NOT_RIFF, "Not a WAV, AIFF or AIFC file.");
  }
  int kind = 0;
  if ((same_id(first, "RIFF") || same_id(first, "RF64") || same_id(first, "BW64")) && same_id(first + 8, "WAVE"))
    kind = SF_KIND_WAV;
  else if (same_id(first, "FORM") && same_id(first + 8, "AIFF"))
    kind = SF_KIND_AIFF;
  else if (same_id(first, "FORM") && same_id(first + 8, "AIFC"))
    kind = SF_KIND_AIFC;
  else
    return fail(h, SF_ERR_NOT_RIFF, "Not a WAV, AIFF or AIFC file.");
  const int rc = kind == SF_KIND_WAV ? read_wav_header(h, len, first)
                                     : read_aiff_header(h, len, kind == SF_KIND_AIFC, first);
  if (rc != SF_OK) return rc;
  // A rate of 0 would never deliver a frame to a reader that paces itself by it.
  if (h->rate == 0) return fail(h, SF_ERR_MALFORMED, "The file's sampling rate is 0 Hz.");
  if (h->rate > 0x7FFFFFFFu) return fail(h, SF_ERR_UNSUPPORTED, "A sampling rate of %u Hz is not supported.", h->rate);
  h->file_kind = kind;
  return SF_OK;
}

}  // namespace

int sf_open_read(sound_file* h, const char* name, int rescale) {
  if (!h || !name) return SF_ERR_STATE;
  if (h->file) return SF_ERR_OPEN;
  h->reason.clear();
  h->rescale = rescale;
  h->host_order = byteswap_order();
  const int rc = open_read(h, name);
  if (rc != SF_OK) {
    if (h->reason.empty()) h->reason = default_reason(rc);
    return rc;
  }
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
  const std::int64_t left = static_cast<std::int64_t>(h->frames) - h->frame_pos;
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
  h->frame_pos += static_cast<std::int64_t>(n_total);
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
  h->frame_pos = reached;
  return static_cast<int>(reached);
}
