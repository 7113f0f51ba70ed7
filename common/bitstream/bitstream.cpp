#include "bitstream/bitstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/errors.h"
#include "util/format.h"

namespace {

constexpr unsigned int mask_of(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

// Entry n keeps the low n bits; entry 0 is 0 and entry 32 is all ones.
constexpr auto bit_masks = [] {
  std::array<unsigned int, 33> m{};
  for (int n = 0; n <= 32; ++n) m[n] = mask_of(n);
  return m;
}();

// Reads until `want` bytes came, the file ended or a read failed. A pipe may deliver less than asked
// for while more is still coming; only a read of 0 bytes is the end.
// Returns the bytes got, or -1 when a read failed before any byte came.
long read_full(int fd, unsigned char* to, int want) {
  long got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, to + got, static_cast<std::size_t>(want - got));
    if (r > 0) {
      got += r;
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      return got > 0 ? got : -1;
    }
  }
  return got;
}

bool write_all(int fd, const unsigned char* from, int count) {
  int done = 0;
  while (done < count) {
    const ssize_t w = ::write(fd, from + done, static_cast<std::size_t>(count - done));
    if (w > 0) {
      done += static_cast<int>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Bitstream::Bitstream(const std::string& name, int type) : type_(type) {
  std::memset(buf_, 0, sizeof buf_);
  // A name that does not fit the name field is refused like a file that cannot be opened.
  const bool name_fits = name.size() < static_cast<std::size_t>(max_name);
  if (name_fits) name_ = name;
  if (type == BS_READ) {
    if (name_fits) fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      fatal_error_on_stderr(util::strformat("Bitstream::Bitstream: cannot open file '%s'\n", name.c_str()));
    }
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) file_bytes_ = st.st_size;
    bitpos_ = buffer_size * 8;  // the whole buffer counts as consumed
    refill();
  } else if (type == BS_WRITE) {
    if (name_fits) fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      fatal_error_on_stderr(util::strformat("Bitstream::Bitstream: cannot create file '%s'\n", name.c_str()));
    }
  } else {
    fatal_error_on_stderr(util::strformat("Bitstream::Bitstream: unknown bitstream type %d\n", type));
  }
}

// The owner calls finish() itself; closing here only releases the descriptor.
Bitstream::~Bitstream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t Bitstream::bits_left() const {
  if (type_ != BS_READ || ended()) return 0;
  if (file_bytes_ >= 0) return std::max<std::int64_t>(0, file_bytes_ * 8 - total_bits_);
  return std::max(0, buf_bytes_ * 8 - bitpos_);
}

unsigned int Bitstream::getbits(int n) {
  if (n <= 0 || status_ == BS_EOF) return 0;
  n = std::min(n, 32);
  if (buf_bytes_ * 8 < bitpos_ + n) refill();
  if (status_ == BS_EOF) return 0;
  // At most five bytes hold the field; after a failed refill bitpos_ is below 8, so they are all
  // inside the buffer (zeroed past the valid data).
  const int byte = bitpos_ / 8;
  const int off = bitpos_ % 8;
  const int nbytes = (off + n + 7) / 8;
  std::uint64_t acc = 0;
  for (int i = 0; i < nbytes; ++i) acc = (acc << 8) | buf_[byte + i];
  bitpos_ += n;
  total_bits_ += n;
  return static_cast<unsigned int>(acc >> (nbytes * 8 - off - n)) & bit_masks[n];
}

unsigned int Bitstream::putbits(unsigned int value, int n) {
  if (n <= 0) return value;
  n = std::min(n, 32);
  if (buf_bytes_ * 8 < bitpos_ + n) flush();
  const int byte = bitpos_ / 8;
  const int off = bitpos_ % 8;
  const int nbytes = (off + n + 7) / 8;
  std::uint64_t acc = static_cast<std::uint64_t>(value & bit_masks[n]) << (nbytes * 8 - off - n);
  for (int i = nbytes - 1; i >= 0; --i) {
    buf_[byte + i] |= static_cast<unsigned char>(acc & 0xFF);
    acc >>= 8;
  }
  bitpos_ += n;
  total_bits_ += n;
  return value;
}

float Bitstream::getfloat() { return std::bit_cast<float>(getbits(32)); }

void Bitstream::putfloat(float x) { putbits(std::bit_cast<unsigned int>(x), 32); }

// Moves the unconsumed bytes to the front and fills the rest of the buffer from the file.
void Bitstream::refill() {
  const int used = bitpos_ / 8;
  const int keep = buf_bytes_ - used;
  std::memmove(buf_, buf_ + used, static_cast<std::size_t>(keep));
  std::memset(buf_ + keep, 0, static_cast<std::size_t>(used));
  const long got = read_full(fd_, buf_ + keep, used);
  if (got == 0) {
    at_eof_ = true;
    status_ = BS_EOF;
    return;
  }
  if (got < 0) {
    at_eof_ = true;
    status_ = BS_READ_ERROR;
    // The bytes were moved: keep the position consistent with them so that reading goes on inside
    // the (zeroed) buffer instead of past its end.
    bitpos_ %= 8;
    return;
  }
  if (got < used) buf_bytes_ = keep + static_cast<int>(got);
  bitpos_ %= 8;
}

// Writes the complete bytes and keeps the partial one at the front.
void Bitstream::flush() {
  const int whole = bitpos_ / 8;
  // A failed write loses these bytes; the buffer is emptied anyway so that writing goes on in bounds.
  if (!write_all(fd_, buf_, whole)) status_ = BS_WRITE_ERROR;
  const unsigned char partial = bitpos_ % 8 != 0 ? buf_[whole] : 0;
  // Every byte past `whole` is already zero.
  std::memset(buf_, 0, static_cast<std::size_t>(std::min(whole + 1, buffer_size)));
  buf_[0] = partial;
  bitpos_ %= 8;
}

void Bitstream::finish() {
  if (type_ != BS_WRITE) return;
  flush();
  if (bitpos_ != 0) {
    if (write_all(fd_, buf_, 1)) {
      buf_[0] = 0;
      bitpos_ = 0;
    } else {
      status_ = BS_WRITE_ERROR;
    }
  }
}
