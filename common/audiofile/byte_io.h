/*
 * Converts integers and float bit patterns to and from big- or little-endian bytes. The get_ and
 * put_ functions work on a caller's pointer and check no length, so the caller must supply 2 or 4
 * accessible bytes. byte_buffer appends the same encodings to a growing vector, and its size()
 * serves as a file offset when the header starts at byte 0.
 */
#pragma once
// Internal to the audiofile library: building and taking apart file fields byte by byte.
// Fields are assembled with shifts, so the bytes in the file never depend on the host's order.
#include <cstdint>
#include <cstring>
#include <vector>

namespace audiofile_detail {

// Exactly four bytes are compared, with no terminator, so shorter ids need their trailing space,
// as in "fmt ".
inline bool same_id(const unsigned char* id, const char* tag) { return std::memcmp(id, tag, 4) == 0; }

inline std::uint16_t get_be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint16_t get_le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t get_be32(const unsigned char* p) {
  // Widening before the shift matters: a top byte of 0x80 or more would otherwise reach the sign
  // bit of int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline float bits_to_float(std::uint32_t u) {
  float f;
  // Copies the bit pattern without numeric conversion: 0x3F800000 becomes 1.0f.
  std::memcpy(&f, &u, 4);
  return f;
}
inline std::uint32_t float_to_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Keeps only the low 16 bits, so a negative sample passed as unsigned survives: -2 arrives as
// 0xFFFFFFFE and is stored as FF FE.
inline void put_be16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_le16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// A header under construction.
struct byte_buffer {
  std::vector<unsigned char> bytes;

  std::size_t size() const { return bytes.size(); }
  void tag(const char* id) { bytes.insert(bytes.end(), id, id + 4); }
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void u8(std::uint32_t v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void be16(std::uint32_t v) { put(v, 2, true); }
  void le16(std::uint32_t v) { put(v, 2, false); }
  void be32(std::uint32_t v) { put(v, 4, true); }
  void le32(std::uint32_t v) { put(v, 4, false); }

 private:
  void put(std::uint32_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) {
      // For n = 4 the shifts run 24, 16, 8, 0 when big and 0, 8, 16, 24 otherwise.
      const int shift = big ? 8 * (n - 1 - i) : 8 * i;
      bytes.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
};

}  // namespace audiofile_detail
