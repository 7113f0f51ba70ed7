// Bit-level reading and writing: packing order, the buffer boundary, the end of the file, failures.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "bitstream/bitstream.h"
#include "test_files.h"
#include "util/fatal.h"

namespace {

// The status a fatal path ended with, or -1 when none did.
template <class F>
int fatal_status(F f) {
  // A fatal path is expected to throw util::exit_status, so catching it here lets the test go on
  // in the same process and look at the status.
  try {
    f();
  } catch (const util::exit_status& e) {
    // The report is made while the caller's stderr capture is still open, which is why the tests
    // start the capture before calling this.
    util::report(e, util::console());
    return e.status;
  }
  return -1;
}

// Packs fields one bit at a time: the model the buffer code must agree with.
struct bit_model {
  // Holds nbits / 8 bytes, rounded up; the bits of the last byte not yet used are zero, as they
  // must be in a finished file.
  bytes out;
  std::size_t nbits = 0;
  void put(std::uint32_t v, int n) {
    // Runs from bit n - 1 down to 0, so the highest bit goes first. On an empty model, put(0b101,
    // 3) ORs in 0x80, skips 0x40 and ORs in 0x20, leaving 0xA0. A width of 0 adds nothing.
    for (int i = n - 1; i >= 0; --i) {
      if (nbits % 8 == 0) out.push_back(0);
      if ((v >> i) & 1u) out.back() |= static_cast<std::uint8_t>(0x80u >> (nbits % 8));
      ++nbits;
    }
  }
};

// A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined. For n = 5 the
// mask is 0x1F.
std::uint32_t low_bits(std::uint32_t v, int n) { return n == 32 ? v : v & ((1u << n) - 1u); }

}  // namespace

TEST(bits_io, three_bits_finish_to_one_byte_with_zero_low_bits) {
  const bytes file = written_by([](Bitstream& bs) { bs.putbits(0b101, 3); });
  EXPECT_EQ(file, (bytes{0xA0}));
}

TEST(bits_io, eight_bits_finish_to_exactly_one_byte) {
  const bytes file = written_by([](Bitstream& bs) {
    bs.putbits(0x5A, 8);
    // The count is right before finish() is called, and finish() must then add no padding byte,
    // since the field already ends on a byte boundary.
    EXPECT_EQ(bs.total_bits(), 8);
  });
  EXPECT_EQ(file, (bytes{0x5A}));
}

TEST(bits_io, nothing_written_gives_empty_file) {
  // written_by() still calls finish(), which must not write a padding byte when no bit is pending.
  EXPECT_TRUE(written_by([](Bitstream&) {}).empty());
}

TEST(bits_io, fields_pack_most_significant_bit_first) {
  // 1 | 0110 | 000000011 | 0x3FF (10 bits) | 0xABCDEF12 (32 bits) = 56 bits
  const bytes file = written_by([](Bitstream& bs) {
    bs.putbits(1, 1);
    bs.putbits(0b0110, 4);
    bs.putbits(3, 9);
    bs.putbits(0x3FF, 10);
    bs.putbits(0xABCDEF12u, 32);
  });
  // 1011 0000 | 0000 1111 | 1111 1111 | 1010 1011 | 1100 1101 | 1110 1111 | 0001 0010
  EXPECT_EQ(file, (bytes{0xB0, 0x0F, 0xFF, 0xAB, 0xCD, 0xEF, 0x12}));
  read_from(file, [](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(1), 1u);
    EXPECT_EQ(bs.getbits(4), 0b0110u);
    EXPECT_EQ(bs.getbits(9), 3u);
    EXPECT_EQ(bs.getbits(10), 0x3FFu);
    EXPECT_EQ(bs.getbits(32), 0xABCDEF12u);
    EXPECT_EQ(bs.status(), BS_OK);
  });
}

TEST(bits_io, putbits_returns_value_and_masks_wider_values) {
  const bytes file = written_by([](Bitstream& bs) {
    // The return value is the argument unmasked, while only its low four bits, 0101, reach the
    // file. With the four zeros put next, the byte is 0101 0000, or 0x50.
    EXPECT_EQ(bs.putbits(0xFFFFFFF5u, 4), 0xFFFFFFF5u);
    bs.putbits(0, 4);
  });
  EXPECT_EQ(file, (bytes{0x50}));
}

TEST(bits_io, getbits_zero_is_zero_and_consumes_nothing) {
  read_from({0xFF}, [](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(0), 0u);
    EXPECT_EQ(bs.total_bits(), 0);
    EXPECT_EQ(bs.getbits(8), 0xFFu);
  });
}

TEST(bits_io, float_at_non_byte_offset) {
  const float x = std::nextafter(1.0f, 2.0f);  // 0x3F800001: the lowest bit shows
  // 101 | 0011 1111 1000 0000 0000 0000 0000 0001 | padding
  const bytes file = written_by([&](Bitstream& bs) {
    bs.putbits(0b101, 3);
    bs.putfloat(x);
  });
  // The first byte joins 101 with the float's top five bits, 00111, giving 0xA7. The float's
  // lowest bit is bit 3 + 31 = 34 of the file, the third from the top in byte 4, hence 0x20.
  EXPECT_EQ(file, (bytes{0xA7, 0xF0, 0x00, 0x00, 0x20}));
  read_from(file, [&](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(3), 0b101u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(bs.getfloat()), 0x3F800001u);
  });
}

TEST(bits_io, float_bit_patterns_survive_every_offset) {
  const float specials[] = {-0.0f,
                            0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::bit_cast<float>(0x7FC01234u),  // a NaN with payload
                            std::numeric_limits<float>::denorm_min(),
                            -123.456f};
  for (int offset = 0; offset < 8; ++offset) {
    const bytes file = written_by([&](Bitstream& bs) {
      // At offset 0 this is a field of no width and must write nothing. Each float is four whole
      // bytes, so all of them start at the same offset within a byte.
      bs.putbits(0, offset);
      for (float x : specials) bs.putfloat(x);
    });
    read_from(file, [&](Bitstream& bs) {
      EXPECT_EQ(bs.getbits(offset), 0u);
      // Bit patterns are compared because float equality would take -0.0f for 0.0f and would fail
      // for a NaN even when it came back intact.
      for (float x : specials)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(bs.getfloat()), std::bit_cast<std::uint32_t>(x)) << offset;
    });
  }
}

TEST(bits_io, field_across_buffer_boundary_written) {
  // 1023 bytes, then 10101 and 0xDEADBEEF from bit 8189: the field starts in the last byte of the
  // buffer and ends four bytes past it.
  const bytes file = written_by([](Bitstream& bs) {
    // These are 8184 bits, and the next five bring the count to 8189. Three bits of the 32-bit
    // field fit before bit 8192 and 29 come after it; the last three bits complete byte 1028.
    for (int i = 0; i < 1023; ++i) bs.putbits(0x11, 8);
    bs.putbits(0b10101, 5);
    bs.putbits(0xDEADBEEFu, 32);
    bs.putbits(0b111, 3);
  });
  ASSERT_EQ(file.size(), 1028u);
  EXPECT_EQ(file[1022], 0x11);
  // 10101 110 | 1 1110 101 | 0 1101 101 | 1 1110 111 | 0 1111 111
  EXPECT_EQ(bytes(file.begin() + 1023, file.end()), (bytes{0xAE, 0xF5, 0x6D, 0xF7, 0x7F}));
}

TEST(bits_io, field_across_buffer_boundary_read_as_from_small_file) {
  bytes big(1023, 0x11);
  const bytes tail = {0xAE, 0xF5, 0x6D, 0xF7, 0x7F};
  big.insert(big.end(), tail.begin(), tail.end());
  read_from(big, [](Bitstream& bs) {
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(bs.getbits(8), 0x11u);
    EXPECT_EQ(bs.getbits(5), 0b10101u);
    EXPECT_EQ(bs.getbits(32), 0xDEADBEEFu);
    EXPECT_EQ(bs.getbits(3), 0b111u);
    EXPECT_EQ(bs.status(), BS_OK);
  });
  // The same fields with no boundary in the way must give the same values.
  read_from(tail, [](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(5), 0b10101u);
    EXPECT_EQ(bs.getbits(32), 0xDEADBEEFu);
  });
}

TEST(bits_io, random_fields_match_bit_model_and_read_back) {
  // The fixed seed gives the same fields in each run, so a failure can be repeated.
  std::mt19937 rng(6);
  std::vector<std::pair<std::uint32_t, int>> fields;
  bit_model model;
  for (int i = 0; i < 20000; ++i) {
    const int n = 1 + static_cast<int>(rng() % 32);
    // Values are cut to their width because getbits() hands back just n bits, and the comparison
    // further down is with the stored value.
    const std::uint32_t v = low_bits(rng(), n);
    fields.emplace_back(v, n);
    model.put(v, n);
  }
  const bytes file = written_by([&](Bitstream& bs) {
    for (auto [v, n] : fields) bs.putbits(v, n);
    EXPECT_EQ(bs.total_bits(), static_cast<std::int64_t>(model.nbits));
  });
  ASSERT_EQ(file, model.out);
  read_from(file, [&](Bitstream& bs) {
    for (auto [v, n] : fields) ASSERT_EQ(bs.getbits(n), v);
    EXPECT_EQ(bs.status(), BS_OK);
    EXPECT_EQ(bs.total_bits(), static_cast<std::int64_t>(model.nbits));
    // At most seven padding bits are left, so 16 bits cannot be there whatever the total was; a
    // shorter read might still succeed within the padding.
    EXPECT_EQ(bs.getbits(16), 0u);  // past the padding
    EXPECT_EQ(bs.status(), BS_EOF);
  });
}

TEST(bits_io, reading_past_the_end) {
  read_from({0xAB, 0xCD, 0xEF}, [](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(8), 0xABu);
    EXPECT_EQ(bs.getbits(12), 0xCDEu);
    EXPECT_EQ(bs.status(), BS_OK);
    EXPECT_EQ(bs.bits_left(), 4);
    // Reaches past the last byte: 0, and so is everything after, even the 4 bits still buffered.
    EXPECT_EQ(bs.getbits(8), 0u);
    EXPECT_EQ(bs.status(), BS_EOF);
    EXPECT_TRUE(bs.at_eof());
    EXPECT_TRUE(bs.ended());
    EXPECT_EQ(bs.getbits(4), 0u);
    EXPECT_EQ(bs.getfloat(), 0.0f);
    // 8 + 12 bits were delivered. The reads that failed do not add to the count.
    EXPECT_EQ(bs.total_bits(), 20);
  });
}

TEST(bits_io, field_ending_exactly_at_the_end_is_read) {
  read_from({0x12, 0x34}, [](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(16), 0x1234u);
    // Using up the last bit is not yet the end: the status changes when a read asks for more than
    // is left.
    EXPECT_EQ(bs.status(), BS_OK);
    EXPECT_EQ(bs.getbits(1), 0u);
    EXPECT_EQ(bs.status(), BS_EOF);
  });
}

TEST(bits_io, file_of_exactly_one_buffer) {
  bytes data(1024);
  // As 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so a skipped or
  // doubled byte shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  read_from(data, [&](Bitstream& bs) {
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(bs.getbits(8), data[i]);
    EXPECT_EQ(bs.status(), BS_OK);
    EXPECT_EQ(bs.getbits(1), 0u);
    EXPECT_EQ(bs.status(), BS_EOF);
  });
}

TEST(bits_io, many_refills_at_odd_offset) {
  bytes data(5000);
  std::mt19937 rng(11);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Read 32-bit words starting at bit 3, so that every word straddles bytes and some the refills.
  read_from(data, [&](Bitstream& bs) {
    EXPECT_EQ(bs.getbits(3), static_cast<unsigned>(data[0] >> 5));
    // 39997 bits remain after the first three, enough for 1249 words with 29 bits over, so no read
    // here reaches the end.
    const std::size_t words = (data.size() * 8 - 3) / 32;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t bit = 3 + w * 32;
      std::uint64_t acc = 0;
      // A word that starts at bit 3 of a byte lies within five bytes, 40 bits, which is why acc is
      // 64 bits wide. Shifting right by 5 drops the bits after the word, and the cast to 32 bits
      // drops the three before it.
      for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t i = bit / 8 + k;
        acc = (acc << 8) | (i < data.size() ? data[i] : 0);
      }
      const auto expect = static_cast<std::uint32_t>(acc >> (8 - bit % 8));
      ASSERT_EQ(bs.getbits(32), expect) << w;
    }
    EXPECT_EQ(bs.status(), BS_OK);
  });
}

TEST(bits_io, empty_file_is_at_end_at_once) {
  read_from({}, [](Bitstream& bs) {
    // With no data at all the end is known right after opening, before any read, unlike a file
    // whose last bit has just been used.
    EXPECT_EQ(bs.status(), BS_EOF);
    EXPECT_EQ(bs.getbits(1), 0u);
    EXPECT_EQ(bs.bits_left(), 0);
  });
}

TEST(bits_io, bits_left_counts_down) {
  read_from(bytes(3000, 0x55), [](Bitstream& bs) {
    // The file is longer than the 1024-byte buffer, so the count must cover what is still unread
    // in the file, not just what is buffered.
    EXPECT_EQ(bs.bits_left(), 24000);
    bs.getbits(13);
    EXPECT_EQ(bs.bits_left(), 24000 - 13);
  });
}

TEST(bits_io, reads_a_pipe_that_delivers_in_small_pieces) {
  scratch_file fifo;
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  bytes data(3000);
  // The XOR makes each block of 256 bytes differ from the others: index 5 gives 5, index 261 gives
  // 4. A block lost or read twice is therefore noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  // The writer never stops early: a reader that hung up would kill the test with SIGPIPE instead of
  // reporting the mismatch.
  std::thread writer([&] {
    // Opening a FIFO for writing waits until a reader opens it, so this has to run beside the
    // Bitstream constructor on the main thread.
    const int fd = ::open(fifo.path().c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < data.size(); at += 7) {
      const std::size_t n = std::min<std::size_t>(7, data.size() - at);
      if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) break;
      if (at % 700 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closing the only write end is what gives the reader its end of file; without it the read
    // past the data would wait forever.
    if (fd >= 0) ::close(fd);
  });
  {
    Bitstream bs(fifo.path(), BS_READ);
    std::size_t mismatches = 0;
    // Mismatches are counted rather than asserted: an ASSERT would return before join(), and
    // destroying a thread that is still joinable terminates the program.
    for (std::size_t i = 0; i < data.size(); ++i) mismatches += bs.getbits(8) != data[i];
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(bs.status(), BS_OK);
    EXPECT_EQ(bs.getbits(8), 0u);
    EXPECT_EQ(bs.status(), BS_EOF);
  }
  writer.join();
}

TEST(bits_io, directory_gives_read_error_and_zero_bits) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  Bitstream bs(dir, BS_READ);
  // Opening a directory for reading succeeds but reading it fails, so the error shows as a status
  // right after construction and not as a fatal exit.
  EXPECT_EQ(bs.status(), BS_READ_ERROR);
  EXPECT_TRUE(bs.ended());
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(bs.getbits(32), 0u);
  EXPECT_EQ(bs.status(), BS_READ_ERROR);
}

TEST(bits_io, cannot_open_is_fatal_with_message) {
  testing::internal::CaptureStderr();
  const int status = fatal_status([] { Bitstream bs("/nonexistent/dir/x.mp4", BS_READ); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bitstream::Bitstream: cannot open file '/nonexistent/dir/x.mp4'\n");
}

TEST(bits_io, cannot_create_is_fatal_with_message) {
  testing::internal::CaptureStderr();
  const int status = fatal_status([] { Bitstream bs("/nonexistent/dir/x.mp4", BS_WRITE); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bitstream::Bitstream: cannot create file '/nonexistent/dir/x.mp4'\n");
}

TEST(bits_io, unknown_type_is_fatal_with_message) {
  testing::internal::CaptureStderr();
  const int status = fatal_status([] { Bitstream bs("whatever", 2); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bitstream::Bitstream: unknown bitstream type 2\n");
}

TEST(bits_io, over_long_name_is_refused) {
  // Such a name does not fit the name field; it is refused even where the system would take it.
  const std::string dir = std::filesystem::temp_directory_path().string() + "/";
  // With "/tmp/" as the folder this adds 255 letters, a length that common file systems still
  // accept, so the refusal has to come from Bitstream.
  const std::string name = dir + std::string(260 - dir.size(), 'n');
  ASSERT_EQ(name.size(), 260u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([&] { Bitstream bs(name, BS_WRITE); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bitstream::Bitstream: cannot create file '" + name + "'\n");
  EXPECT_FALSE(std::filesystem::exists(name));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([&] { Bitstream bs(name, BS_READ); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bitstream::Bitstream: cannot open file '" + name + "'\n");
}

TEST(bits_io, name_of_259_characters_is_accepted) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/";
  // The process id keeps test processes running side by side apart, and the 10 is the length of
  // "bitstream_". With "/tmp/" and a four-digit id, 240 letters bring the name to 259.
  const std::string name = dir + "bitstream_" + std::to_string(::getpid()) +
                           std::string(259 - dir.size() - 10 - std::to_string(::getpid()).size(), 'n');
  ASSERT_EQ(name.size(), 259u);
  {
    Bitstream bs(name, BS_WRITE);
    EXPECT_EQ(bs.name(), name);
    bs.putbits(0x42, 8);
    bs.finish();
  }
  EXPECT_EQ(read_file(name), (bytes{0x42}));
  std::filesystem::remove(name);
}

TEST(bits_io, create_truncates_an_existing_file) {
  scratch_file f;
  write_file(f.path(), bytes(100, 1));
  {
    Bitstream bs(f.path(), BS_WRITE);
    // No bits are put, so the old 100 bytes can go only through the opening itself.
    bs.finish();
  }
  EXPECT_TRUE(read_file(f.path()).empty());
}

TEST(bits_io, created_file_has_mode_0644) {
  scratch_file f;
  // The mask is cleared because a usual one of 022 would turn a requested 0666 into 0644 and hide
  // the difference. It belongs to the whole process, so it is put back straight afterwards.
  const mode_t old = ::umask(0);
  { Bitstream bs(f.path(), BS_WRITE); }
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(bits_io, finish_twice_adds_nothing) {
  const bytes file = written_by([](Bitstream& bs) {
    bs.putbits(1, 1);
    // written_by() calls finish() once more after this. The single bit is padded to 0x80, and a
    // second byte would show that the pending bits were written again.
    bs.finish();
  });
  EXPECT_EQ(file, (bytes{0x80}));
}

TEST(bits_io, write_error_sets_status_and_writing_goes_on) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Bitstream bs("/dev/full", BS_WRITE);
  // Writes to /dev/full fail for lack of space. These 12000 bytes overflow the buffer several
  // times, so the error must appear before finish(), and the later putbits() calls must carry on
  // despite it.
  for (int i = 0; i < 3000; ++i) bs.putbits(0xFFFFFFFFu, 32);
  EXPECT_EQ(bs.status(), BS_WRITE_ERROR);
  bs.finish();
  EXPECT_EQ(bs.status(), BS_WRITE_ERROR);
}
