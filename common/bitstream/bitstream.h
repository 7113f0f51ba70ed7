#pragma once
// Bit-level file I/O for SA bitstreams.
//
// A Bitstream reads or writes one file as a sequence of fields of 1 to 32 bits, most significant bit
// first: bit k of the stream is bit 7 - (k mod 8) of byte k / 8, so multi-bit fields are big-endian
// and need not be byte aligned. Floats travel as the 32-bit IEEE 754 single pattern.
//
// All bits pass through one fixed 1024-byte buffer inside the object; the descriptor is read or
// written only when the buffer runs dry or fills, so a field never costs a system call of its own.
//
// Reading past the end: once a field reaches past the last byte of the file, that field and every
// later one read as 0 and status() is BS_EOF. Element readers stop at ended() (end of file or read
// error), which is how a truncated stream ends instead of crashing or spinning.
#include <cstdint>
#include <string>

#include "util/messages.h"

inline constexpr int BS_READ = 0;
inline constexpr int BS_WRITE = 1;

// Values of Bitstream::status().
inline constexpr int BS_OK = 0;
inline constexpr int BS_EOF = 1;          // end of file met while refilling
inline constexpr int BS_READ_ERROR = 3;   // a read of the file failed
inline constexpr int BS_WRITE_ERROR = 4;  // a write of the file failed or came short


class Bitstream {
 public:
  static constexpr int buffer_size = 1024;  // bytes
  static constexpr int max_name = 260;      // file names must be shorter than this

  // Opens `name` for reading (BS_READ) or creates/truncates it for writing (BS_WRITE, mode 0644).
  // On failure prints the message to standard error and throws util::exit_status{1}.
  Bitstream(const std::string& name, int type);
  ~Bitstream();
  Bitstream(const Bitstream&) = delete;
  Bitstream& operator=(const Bitstream&) = delete;

  // Next n bits (0 <= n <= 32), right-aligned. getbits(0) is 0 and consumes nothing.
  unsigned int getbits(int n);
  // Appends the low n bits of value (1 <= n <= 32; wider values are masked). Returns value.
  unsigned int putbits(unsigned int value, int n);
  float getfloat();
  void putfloat(float x);
  // Write mode, once after the last field: writes the buffered bytes and the last partial byte with
  // its unused low bits zero. Fields of consecutive elements are never padded; only this pads.
  void finish();

  // Where the elements' notes go while they are read (the console unless the reader gives its own).
  util::message_sink* messages = &util::console();

  int status() const { return status_; }
  // The stream can deliver no more real bits: end of file met, or a read failed.
  bool ended() const { return status_ == BS_EOF || status_ == BS_READ_ERROR; }
  bool at_eof() const { return at_eof_; }
  int type() const { return type_; }
  const std::string& name() const { return name_; }
  // Bits read or written since construction.
  std::int64_t total_bits() const { return total_bits_; }
  // Read mode: how many bits the file can still deliver. Readers never reserve room for more items
  // than this can hold. For a file of unknown size (a pipe) it is what the buffer still holds, so a
  // reader reserves no more than that and grows from there.
  std::int64_t bits_left() const;

 private:
  void refill();
  void flush();

  int type_;
  int fd_ = -1;
  std::string name_;
  std::int64_t file_bytes_ = -1;  // size of a regular file opened for reading, else -1
  unsigned char buf_[buffer_size];
  int buf_bytes_ = buffer_size;  // valid bytes in buf_; smaller only after a short read at the end
  int bitpos_ = 0;               // next bit inside buf_, counted from the first bit of buf_[0]
  std::int64_t total_bits_ = 0;
  bool at_eof_ = false;
  int status_ = BS_OK;
};
