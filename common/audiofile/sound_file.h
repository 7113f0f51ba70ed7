#pragma once
// sound_file: the decoder's reader and writer of WAV, AIFF and AIFC sound files.
//
// One handle type for all three kinds. Samples cross the interface as interleaved 32-bit floats with
// 1.0 as full scale. Written files hold 16-, 24- or 32-bit integers or 32-bit floats, little-endian
// in WAV and big-endian in AIFF/AIFC whatever the host, and always a PEAK chunk. The header is
// written with placeholder sizes when the file is opened, brought up to date every two seconds of
// sound (so a file cut short by a crash still opens with what it had), and finished (sizes, PEAK
// values and timestamp) when it is closed. A WAV file that grows past 4 GiB becomes RF64 in place:
// every WAV file starts with a JUNK chunk that the ds64 chunk can take over. An AIFF/AIFC file stops
// at its 4 GiB limit with SF_ERR_TOO_LARGE.
//
// Reading takes whatever the header says, whatever the name: WAV (also RF64 and
// WAVE_FORMAT_EXTENSIBLE) with 8-bit unsigned, 16-, 24-, 32-bit integer, 32- or 64-bit float
// samples; AIFF with 1- to 32-bit integers; AIFC uncompressed (NONE, twos, sowt, in24, in32, 23ni,
// 42ni, raw) or float (fl32, fl64). A file that cannot be read leaves the reason in `reason`.
//
// Every function returns an integer status: 0 or a count on success, one of the negative SF_ERR_*
// codes below on failure. The library prints nothing (except the two messages of the shared
// conversion routines at the end of this header); turning a code into a message is the caller's job.
//
// Writing:  sf_new, sf_set_format, sf_open_write, sf_write_frames..., sf_close, sf_free.
// Reading:  sf_new, sf_open_read, sf_read_frames / sf_seek_frame..., sf_close, sf_free.
//
// A handle whose output file is still open when it is destroyed (sf_free, or a unique_ptr going out of
// scope while a fatal error unwinds) is closed with sf_close first, so a file that was being written
// always ends with its true sizes and PEAK chunk. sf_close itself is idempotent: on a handle without
// an open file it only returns SF_ERR_STATE.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Status codes. ORDER SF_ERR
inline constexpr int SF_OK = 0;
inline constexpr int SF_ERR_OPEN = -1;         // the file could not be opened or created, or the handle is in use
inline constexpr int SF_ERR_CLOSE = -2;        // unknown kind at close, or closing the stream failed
inline constexpr int SF_ERR_WRITE = -3;        // a write failed
inline constexpr int SF_ERR_READ = -4;         // a read failed or the file ended early
inline constexpr int SF_ERR_NOT_RIFF = -5;     // not a RIFF/WAVE file
inline constexpr int SF_ERR_MALFORMED = -7;    // chunk of the wrong size, zero chunk id, required chunk missing...
inline constexpr int SF_ERR_UNSUPPORTED = -8;  // unsupported kind, sample width, format, compression or version
inline constexpr int SF_ERR_MEMORY = -9;       // memory ran out
inline constexpr int SF_ERR_STATE = -10;       // missing argument or wrong handle state
inline constexpr int SF_ERR_SEEK = -11;        // a seek failed
inline constexpr int SF_ERR_TOO_LARGE = -12;   // the output reached the largest size its kind can hold

// File kinds (sf_kind_from_name, sf_open_write, file_kind).
inline constexpr int SF_KIND_WAV = 1;
inline constexpr int SF_KIND_AIFF = 3;
inline constexpr int SF_KIND_AIFC = 4;

// Sample format codes (sf_set_format, format). The decoder's "-ofmt" 1, 2, 3, 4 map to 2, 3, 6, 5.
inline constexpr int SF_FORMAT_PCM16 = 2;
inline constexpr int SF_FORMAT_PCM24 = 3;
inline constexpr int SF_FORMAT_PCM32 = 5;
inline constexpr int SF_FORMAT_FLOAT = 6;
// Read only: 8-bit integers (unsigned in WAV, signed in AIFF) and 64-bit floats.
inline constexpr int SF_FORMAT_PCM8 = 1;
inline constexpr int SF_FORMAT_DOUBLE = 7;

// The largest RIFF or FORM size field: past it a WAV file becomes RF64 and an AIFF file ends.
inline constexpr std::uint64_t SF_SIZE_LIMIT = 0xFFFFFFFFu;

// Largest absolute sample value of one channel and the index of the frame (in the file) where it was
// first reached.
struct sf_peak {
  float value = 0.0f;
  std::uint32_t frame = 0;
};

struct sound_file {
  std::FILE* file = nullptr;           // the open file, or none; owned while open
  std::string path;                    // copy of the file name
  std::uint64_t bytes_written = 0;     // write mode: bytes written so far, headers included
  std::int64_t frame_pos = 0;          // read mode: frames consumed by reads or set by sf_seek_frame
  std::uint64_t frames = 0;            // write mode: frames written so far; read mode: frames in the file
  int read_mode = 1;                   // 1 after sf_new and sf_open_read, 0 after sf_open_write
  int clip = 1;                        // clip float samples to full scale for the PEAK measurement
  int rescale = 0;                     // scale float samples by rescale_factor when reading
  float rescale_factor = 1.0f;         // 1 / (largest PEAK value of the file) when that exceeds 1.0
  int file_kind = SF_KIND_WAV;         // SF_KIND_*
  int host_order = 3;                  // byteswap_order() of this host
  int format = SF_FORMAT_PCM16;        // SF_FORMAT_*
  std::uint32_t data_start = 0;        // file offset of the first sample byte; 0 = none
  std::uint32_t format_chunk_pos = 0;  // file offset of the body of the "fmt " or COMM chunk
  std::uint32_t peak_time_pos = 0;     // file offset of the PEAK chunk's timestamp; 0 = no PEAK chunk
  // The next six lie in the order and widths of a WAV "fmt " chunk body.
  std::uint16_t format_tag = 1;        // 1 = integer PCM, 3 = IEEE float
  std::uint16_t channels = 1;          // channel count
  std::uint32_t rate = 44100;          // sampling rate in Hz
  std::uint32_t byte_rate = 88200;     // bytes per second
  std::uint16_t block_align = 2;       // bytes per frame
  std::uint16_t bits = 16;             // bits per sample
  std::vector<sf_peak> peaks;          // one record per channel; empty = no PEAK data
  // Write mode: per channel, the samples that clipping changed, in the data (integer formats) or in
  // the PEAK measurement (floats with `clip` set). NaNs, written as silence, are not counted.
  std::vector<std::uint64_t> clipped;
  std::uint32_t peak_time = 0;         // timestamp read from an AIFF/AIFC PEAK chunk

  bool big_endian = false;             // read mode: samples are big-endian (AIFF, AIFC but sowt)
  bool unsigned_8 = false;             // read mode: 8-bit samples are offset by 128 (WAV, AIFC raw)
  std::string reason;                  // why the last sf_open_read failed, one sentence for the user

  // Write mode. size_limit is the largest RIFF/FORM size allowed (tests lower it to reach the limit
  // with small files); refresh_frames the frames between header updates (0: two seconds of sound).
  std::uint64_t size_limit = SF_SIZE_LIMIT;
  std::uint64_t refresh_frames = 0;
  std::uint64_t next_refresh = 0;
  bool rf64 = false;                   // the WAV output has become RF64

  // Scratch space for converting blocks of frames; grows once to its working size, so that the
  // per-period reads and writes allocate nothing.
  std::vector<unsigned char> io_buffer;

  sound_file() = default;
  sound_file(const sound_file&) = delete;
  sound_file& operator=(const sound_file&) = delete;
  ~sound_file();  // finishes and closes a file that is still open (see the note at the top)
};

// A new handle with the defaults above, or none when memory runs out.
std::unique_ptr<sound_file> sf_new();

// Frees the handle (the destructor closes a file that is still open).
void sf_free(std::unique_ptr<sound_file> handle);

// Sets the sample format, channel count and rate of a handle without an open file (else
// SF_ERR_STATE); an unknown format code gives SF_ERR_UNSUPPORTED.
int sf_set_format(sound_file* handle, int format, int channels, long rate);

// 1 (WAV) for ".wav", 3 (AIFF) for ".aif"/".aiff", 4 (AIFC) for ".afc"/".aifc", compared without
// regard to case; 0 for anything else, for a missing name and for a name of 3 characters or fewer.
int sf_kind_from_name(const char* name);

// Creates the file and writes its header with placeholders. AIFF with the float format is written as
// AIFC. `clip` set: float samples above full scale count as 1.0 in PEAK (the data keeps them).
int sf_open_write(sound_file* handle, const char* name, int kind, int clip);

// Writes `count` interleaved frames (count x channels floats). Returns count or a negative code.
// A WAV output that would pass size_limit becomes RF64 first; an AIFF/AIFC output writes the frames
// that fit and returns SF_ERR_TOO_LARGE (the file can still be closed normally).
int sf_write_frames(sound_file* handle, const float* samples, int count);

// Finishes the header of a written file (sizes, PEAK, the RIFF pad byte after odd-sized data) and
// closes the file; the handle stays allocated. Safe at any point after sf_open_write, also while
// a fatal error unwinds.
int sf_close(sound_file* handle);

// Opens and parses a file whose kind is taken from its first bytes, not from its name. On success the
// file is positioned at the first sample and `frames` holds the frame count (never more than the file
// holds). `rescale` set: float samples are scaled down by the file's PEAK value when that exceeds 1.0.
// On failure `reason` says why in one sentence.
int sf_open_read(sound_file* handle, const char* name, int rescale);

// Reads up to `count` frames into interleaved floats. Returns the frames read (0 at the end of the
// data) or a negative code.
int sf_read_frames(sound_file* handle, float* samples, int count);

// Positions the file at frame `frame` of the data; returns the frame reached (also frame_pos).
int sf_seek_frame(sound_file* handle, long frame);

// --- Shared with the AIFF chunk library ---

// 80-bit IEEE 754 extended conversions (AIFF sampling rates), most significant byte first.
void DoubleToIEEE80(double value, unsigned char* bytes10);
double IEEE80ToDouble(const unsigned char* bytes10);
// Truncates a non-negative value below 2^32 to 32 bits; prints "IEEE80:DoubleToUlong: val < 0\n" to
// standard error for a negative value and goes on.
std::uint32_t DoubleToUlong(double value);

// Host longword order: 0 big-endian, 1 bytes of each 16-bit half swapped, 2 halves swapped, 3
// little-endian; negative (after a message on standard error) for anything else.
int byteswap_order();
