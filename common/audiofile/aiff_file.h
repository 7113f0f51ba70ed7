#pragma once
// aiff_file: a chunk-oriented AIFF/AIFC library, used by both programs (the decoder writes the sample
// files of a bitstream with it, the encoder reads sample files with it).
//
// The whole header lives in memory: the common, version, instrument, marker and comment chunks as
// fields, the text chunks (NAME, AUTH, "(c) ", ANNO) and every other chunk as raw bytes. Reading fills
// it chunk by chunk through a table of known chunk kinds; writing puts it out again in the table's
// order (FVER, COMM, INST, MARK, COMT, the text chunks, the application chunks, every text chunk,
// every other chunk, SSND), choosing the chunks by the bits of `chunk_mask`. Sample frames move as
// raw bytes in the file's sample width: big-endian in the file, host order in the caller's buffers.
// All multi-byte fields in the files are big-endian.
//
// Reading:  aiff_new, aiff_open_read, aiff_get_params, aiff_read_frames..., aiff_close.
// Writing:  aiff_new, aiff_set_params, aiff_open_write, aiff_write_frames..., aiff_close.
// Closing a written file rewrites the SSND size, the frame count and the FORM size. A handle destroyed
// with its file still open closes it the same way. The library prints nothing.
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Result codes of aiff_open_read, aiff_open_write and aiff_close.
inline constexpr int AIFF_OK = 0;
inline constexpr int AIFF_ERR_OPEN = 1;       // the file cannot be opened or created
inline constexpr int AIFF_ERR_NOT_AIFF = 2;   // not a FORM file of type AIFF or AIFC
inline constexpr int AIFF_ERR_WRITE = 3;      // writing the header failed, or there was no open file
inline constexpr int AIFF_ERR_CHUNKS = 4;     // bad chunk structure
inline constexpr int AIFF_ERR_MISSING = 5;    // a required chunk is missing

// Bits of chunk_mask: which chunks were read, and which are written. ORDER aiff_chunk_table
inline constexpr std::uint32_t AIFF_MASK_COMM = 0x1;
inline constexpr std::uint32_t AIFF_MASK_FVER = 0x2;
inline constexpr std::uint32_t AIFF_MASK_SSND = 0x4;
inline constexpr std::uint32_t AIFF_MASK_MARK = 0x8;
inline constexpr std::uint32_t AIFF_MASK_INST = 0x10;
inline constexpr std::uint32_t AIFF_MASK_COMT = 0x20;
inline constexpr std::uint32_t AIFF_MASK_NAME = 0x40;
inline constexpr std::uint32_t AIFF_MASK_AUTH = 0x80;
inline constexpr std::uint32_t AIFF_MASK_COPYRIGHT = 0x100;  // "(c) "
inline constexpr std::uint32_t AIFF_MASK_ANNO = 0x200;
inline constexpr std::uint32_t AIFF_MASK_APPL = 0x400;
inline constexpr std::uint32_t AIFF_MASK_AESD = 0x800;
inline constexpr std::uint32_t AIFF_MASK_MIDI = 0x1000;
inline constexpr std::uint32_t AIFF_MASK_SAXL = 0x2000;
inline constexpr std::uint32_t AIFF_MASK_TEXTS = 0x10000;   // write every text chunk
inline constexpr std::uint32_t AIFF_MASK_OTHERS = 0x20000;  // write every other chunk (unknown ids too)

// Parameter codes of aiff_set_params / aiff_get_params.
inline constexpr int AIFF_PARAM_KIND = 1;              // set: 2 = AIFC, anything else AIFF; get: 2 AIFC, 1 AIFF
inline constexpr int AIFF_PARAM_RATE = 2;              // set: integer Hz; get: the rate as a single float
inline constexpr int AIFF_PARAM_SAMPLE_SIZE = 3;       // bits per sample
inline constexpr int AIFF_PARAM_CHANNELS = 4;
inline constexpr int AIFF_PARAM_FRAMES = 5;            // sample frames
inline constexpr int AIFF_PARAM_COMPRESSION_TYPE = 6;  // text: four characters
inline constexpr int AIFF_PARAM_COMPRESSION_NAME = 7;  // text (empty = none)
inline constexpr int AIFF_PARAM_FVER_TIME = 8;
inline constexpr int AIFF_PARAM_DATA_START = 9;
inline constexpr int AIFF_PARAM_DATA_BYTES = 10;
inline constexpr int AIFF_PARAM_CHUNK_MASK = 11;
inline constexpr int AIFF_PARAM_STREAM = 12;           // get only: the open stream

// One (code, value) pair. Numeric codes use `value`; codes 6 and 7 use `text`; code 12 `stream`.
struct aiff_param {
  int code = 0;
  double value = 0;
  std::string text;
  std::FILE* stream = nullptr;

  aiff_param() = default;
  aiff_param(int code_, double value_ = 0) : code(code_), value(value_) {}
  aiff_param(int code_, std::string text_) : code(code_), text(std::move(text_)) {}
};

// Where a chunk sat in the file and what its header said.
struct aiff_chunk_header {
  std::int32_t offset = 0;  // file offset of the chunk's id
  char id[4] = {};
  std::uint32_t size = 0;
};

struct aiff_marker {
  std::int16_t id = 0;
  std::uint32_t position = 0;
  std::string name;  // empty = none
};

struct aiff_comment {
  std::uint32_t timestamp = 0;
  std::int16_t marker_id = 0;
  std::uint16_t length = 0;  // bytes of text
  std::string text;
};

// A text chunk or any other chunk, kept as raw bytes. Text chunks keep a terminating zero after their
// `size` bytes (data.size() == size + 1); other chunks keep exactly their `size` bytes. Writing puts
// out `size` bytes, so a chunk read from a file is written back byte for byte.
struct aiff_chunk {
  char id[4] = {};
  std::uint32_t size = 0;
  std::vector<unsigned char> data;
  std::int32_t offset = 0;
};

struct aiff_loop {
  std::int16_t play_mode = 0;
  std::int16_t begin_marker = 1;
  std::int16_t end_marker = 1;
};

struct aiff_file {
  std::FILE* file = nullptr;  // owned while open
  std::string path;           // written files only
  std::int32_t file_length = -1;  // -1 = unknown
  std::int32_t position = -1;     // the library's own count of the file offset
  std::int32_t data_bytes = 0;    // SSND size - offset - 8
  std::int32_t data_start = 0;    // file offset of the first sample byte
  int read_mode = 1;              // 1 until opened for writing
  int aifc = 1;                   // 1 = AIFC, 0 = AIFF
  std::uint32_t chunk_mask = 0;   // AIFF_MASK_* bits
  int host_order = 3;             // byteswap_order() of this host, found at open
  int frame_bytes = 4;            // channels x bytes per sample (0 for compressed AIFC)

  struct {
    char id[4] = {'F', 'O', 'R', 'M'};
    std::uint32_t size = 0;
    char type[4] = {'A', 'I', 'F', 'C'};
  } form;
  struct {
    aiff_chunk_header header{0, {'C', 'O', 'M', 'M'}, 0};
    std::int16_t channels = 2;
    std::uint32_t frames = 0xFFFFFFFFu;
    std::int16_t sample_size = 16;
    unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100 Hz
    char compression_type[4] = {'N', 'O', 'N', 'E'};
    std::string compression_name = "not compressed";
  } comm;
  struct {
    aiff_chunk_header header{0, {'F', 'V', 'E', 'R'}, 0};
    std::uint32_t timestamp = 0xA2805140u;
  } fver;
  struct {
    aiff_chunk_header header{0, {'M', 'A', 'R', 'K'}, 0};
    std::uint16_t count = 0;
    std::vector<aiff_marker> markers;  // sorted by ascending id
  } mark;
  struct {
    aiff_chunk_header header{0, {'C', 'O', 'M', 'T'}, 0};
    std::uint16_t count = 0;
    std::vector<aiff_comment> comments;  // in file order
  } comt;
  struct {
    aiff_chunk_header header{0, {'I', 'N', 'S', 'T'}, 0};
    std::int8_t base_note = 60;
    std::int8_t detune = 0;
    std::int8_t low_note = 0;
    std::int8_t high_note = 0;
    std::int8_t low_velocity = 1;
    std::int8_t high_velocity = 127;
    std::int16_t gain = 0;
    aiff_loop sustain_loop;
    aiff_loop release_loop;
  } inst;
  struct {
    aiff_chunk_header header{0, {'S', 'S', 'N', 'D'}, 0};
    std::uint32_t offset = 0;
    std::uint32_t block_size = 0;
  } ssnd;
  std::list<aiff_chunk> texts;   // new chunks at the head
  std::list<aiff_chunk> others;  // new chunks at the head

  std::vector<unsigned char> swap_buffer;  // big-endian copy of the frames being written

  aiff_file() = default;
  aiff_file(const aiff_file&) = delete;
  aiff_file& operator=(const aiff_file&) = delete;
  ~aiff_file();  // closes a file that is still open (finishing a written one)
};

// A handle with the defaults above (a stereo 16-bit 44100 Hz AIFC header), or none when memory runs out.
std::unique_ptr<aiff_file> aiff_new();

// Sets each (code, value) pair; returns the recomputed bytes per frame.
int aiff_set_params(aiff_file* handle, std::span<const aiff_param> pairs);

// Fills the value of each pair from the handle; returns 0.
int aiff_get_params(aiff_file* handle, std::span<aiff_param> pairs);

// Opens and reads the header; on success the file is positioned at the first sample byte.
// Returns AIFF_OK, AIFF_ERR_OPEN, AIFF_ERR_NOT_AIFF, AIFF_ERR_CHUNKS or AIFF_ERR_MISSING; on a
// failure the stream is closed again.
int aiff_open_read(aiff_file* handle, const char* name);

// Creates the file and writes every header chunk. `data_bytes` is the number of sound data bytes to
// come, or -1 when unknown. Returns AIFF_OK, AIFF_ERR_OPEN or AIFF_ERR_WRITE.
int aiff_open_write(aiff_file* handle, const char* name, long data_bytes);

// Reads up to `frames` frames (never past the sound data) into `buffer`, in host byte order; returns
// the frames read.
int aiff_read_frames(aiff_file* handle, void* buffer, int frames);

// Writes `frames` frames from `buffer` (host byte order; left unchanged); returns the frames written
// (0 after a short write).
int aiff_write_frames(aiff_file* handle, const void* buffer, int frames);

// Finishes a written file (pad byte, SSND size, frames, FORM size) and closes the stream.
int aiff_close(aiff_file* handle);

// Adds a marker, or replaces the position (and the name, when one is given) of the marker with that
// id; the list stays sorted by id. Sets AIFF_MASK_MARK. Returns 0.
int aiff_add_marker(aiff_file* handle, int id, std::uint32_t position, const char* name);
