// aiff_file: the chunk library's defaults, the sample files the decoder writes, the files sox writes,
// its result codes, the in-memory chunks (markers, comments, text and unknown chunks) and sizes.
#include "audiofile/aiff_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audiofile/sound_file.h"
#include "tools.h"

namespace audiofile_test {
namespace {

// Tests the AIFF/AIFC library by writing files with it and checking them byte by byte, through its
// own readers and through sox and libsndfile, and by feeding it files made by sox or assembled by
// hand. The usual path is a new handle, parameters set before opening, an open for reading or
// writing, frames moved in blocks, then a close that completes the header. Hand-made files come
// from small builders that append one chunk at a time and fill in the FORM size last. Two tables
// drive the parameterised tests, one of sox encodings and one of malformed inputs with their
// result codes. Files are created under the fixture's temporary directory.
class aiff_file_test : public temp_dir_test {};

// Sends a one-entry request holding just the code and returns the value the library filled in.
// Numbers come back as double, which holds a 32-bit count such as 0xFFFFFFFF exactly, so the tests
// can compare with ==.
double get_param(aiff_file* h, int code) {
  aiff_param p[1] = {{code}};
  aiff_get_params(h, p);
  return p[0].value;
}

// Same one-entry request as get_param, for parameters whose answer is in the text member.
std::string get_text(aiff_file* h, int code) {
  aiff_param p[1] = {{code}};
  aiff_get_params(h, p);
  return p[0].text;
}

// The sample file writer of the decoder: 16-bit mono AIFF, unknown length, blocks of 1024.
int write_sample_aiff(const std::string& name, long rate, const std::vector<std::int16_t>& samples) {
  // Returns 0 on success. -1 means the parameters gave an unexpected frame size, -2 a short write,
  // and other values are passed on from opening or closing the file.
  auto h = aiff_new();
  const aiff_param params[] = {{AIFF_PARAM_KIND, 1}, {AIFF_PARAM_RATE, static_cast<double>(rate)},
                               {AIFF_PARAM_CHANNELS, 1}, {AIFF_PARAM_SAMPLE_SIZE, 16}};
  // The call returns the new frame size in bytes: 1 channel of 16 bits is 2.
  if (aiff_set_params(h.get(), params) != 2) return -1;
  // A length of -1 means the byte count isn't known yet, so the sizes in the header can be right
  // only after aiff_close.
  if (int rc = aiff_open_write(h.get(), name.c_str(), -1); rc != 0) return rc;
  for (std::size_t at = 0; at < samples.size(); at += 1024) {
    // The last block may be short: 2502 samples go out as 1024, 1024 and 454. With one channel a
    // frame is one sample, so the sample index also counts frames.
    const int n = static_cast<int>(std::min<std::size_t>(1024, samples.size() - at));
    if (aiff_write_frames(h.get(), samples.data() + at, n) != n) return -2;
  }
  return aiff_close(h.get());
}

// Pins the state of a handle on which nothing has been set or opened. Other tests here rely on it,
// for example by writing AIFC, 2 channels and 16 bits without setting them.
TEST_F(aiff_file_test, defaults) {
  auto h = aiff_new();
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_KIND), 2);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_RATE), 44100);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_SAMPLE_SIZE), 16);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_CHANNELS), 2);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_FRAMES), 0xFFFFFFFFu);
  EXPECT_EQ(get_text(h.get(), AIFF_PARAM_COMPRESSION_TYPE), "NONE");
  EXPECT_EQ(get_text(h.get(), AIFF_PARAM_COMPRESSION_NAME), "not compressed");
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_FVER_TIME), 0xA2805140u);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_CHUNK_MASK), 0);
  // 2 channels of 16 bits make 4 bytes per frame.
  EXPECT_EQ(h->frame_bytes, 4);
  EXPECT_EQ(h->read_mode, 1);
  EXPECT_EQ(h->file_length, -1);
  EXPECT_EQ(h->position, -1);
  EXPECT_EQ(h->inst.base_note, 60);
  EXPECT_EQ(h->inst.high_velocity, 127);
  EXPECT_EQ(h->inst.sustain_loop.begin_marker, 1);
  unsigned char rate[10];
  // The COMM chunk holds the rate as a 10-byte extended float, so the stored bytes are compared
  // with a fresh conversion of 44100.
  DoubleToIEEE80(44100, rate);
  EXPECT_EQ(std::memcmp(rate, h->comm.rate, 10), 0);
}

TEST_F(aiff_file_test, set_params_recompute_the_frame_size) {
  auto h = aiff_new();
  const aiff_param stereo24[] = {{AIFF_PARAM_CHANNELS, 2}, {AIFF_PARAM_SAMPLE_SIZE, 24}};
  // 2 channels of 3 bytes each.
  EXPECT_EQ(aiff_set_params(h.get(), stereo24), 6);
  const aiff_param compressed[] = {{AIFF_PARAM_COMPRESSION_TYPE, "ulaw"}};
  EXPECT_EQ(aiff_set_params(h.get(), compressed), 0) << "a compressed AIFC has no fixed frame size";
  const aiff_param aiff[] = {{AIFF_PARAM_KIND, 1}};
  // Going back to AIFF brings back 6, which shows that the channels and sample size set earlier
  // outlast the compressed setting.
  EXPECT_EQ(aiff_set_params(h.get(), aiff), 6) << "AIFF has no compression";
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_KIND), 1);
  // The fraction in 22050.9 tells truncation from rounding, which would give 22051.
  const aiff_param rate[] = {{AIFF_PARAM_RATE, 22050.9}, {AIFF_PARAM_DATA_START, 54}, {AIFF_PARAM_DATA_BYTES, 100},
                             {AIFF_PARAM_FRAMES, 7}, {AIFF_PARAM_CHUNK_MASK, 0x41}, {AIFF_PARAM_FVER_TIME, 3}};
  aiff_set_params(h.get(), rate);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_RATE), 22050) << "set as integer Hz";
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_DATA_START), 54);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_DATA_BYTES), 100);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_FRAMES), 7);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_CHUNK_MASK), 0x41);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_FVER_TIME), 3);
  aiff_param stream[1] = {{AIFF_PARAM_STREAM}};
  aiff_get_params(h.get(), stream);
  // No file has been opened on this handle, so there is no stream to hand out.
  EXPECT_EQ(stream[0].stream, nullptr);
}

TEST_F(aiff_file_test, decoder_sample_file_is_read_by_sox_and_libsndfile) {
  // 0.5 and -1.0 as the decoder converts them (x 32767, truncated): 16383 and -32767.
  std::vector<std::int16_t> s = {static_cast<std::int16_t>(0.5f * 32767), static_cast<std::int16_t>(-1.0f * 32767)};
  // A sawtooth that starts at -32768 and wraps 37 times, so both signs and many different byte
  // pairs occur. With the two samples above it makes 2502, which crosses two block boundaries in
  // the writer.
  for (int i = 0; i < 2500; ++i) s.push_back(static_cast<std::int16_t>((i * 977) % 65536 - 32768));
  const std::string name = path("samp_1.aif");
  ASSERT_EQ(write_sample_aiff(name, 32000, s), 0);

  const std::vector<unsigned char> b = read_file(name);
  // The 54 header bytes are FORM with its type (12), COMM (8 + 18) and the SSND header with its
  // offset and block size (8 + 8). SSND therefore starts at 38 and the samples at 54.
  ASSERT_EQ(b.size(), 54 + 2 * s.size());
  expect_aiff_start(b, 1, static_cast<std::uint32_t>(s.size()), 16);
  EXPECT_EQ(text_at(b, 38, 4), "SSND");
  // The SSND size covers the 8 bytes of offset and block size as well as the samples.
  EXPECT_EQ(be32_at(b, 42), 2 * s.size() + 8);
  EXPECT_EQ(be16_at(b, 54), 16383);
  EXPECT_EQ(be16_at(b, 56), static_cast<std::uint16_t>(-32767));

  const sox_info si = sox_read_info(name);
  EXPECT_EQ(si.rate, 32000);
  EXPECT_EQ(si.channels, 1);
  EXPECT_EQ(si.bits, 16);
  EXPECT_EQ(si.samples, static_cast<long>(s.size()));
  const std::vector<std::int32_t> got = sox_samples_int32(name);
  ASSERT_EQ(got.size(), s.size());
  // sox's 32-bit samples are left-justified, so a 16-bit value appears multiplied by 65536.
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(got[i], s[i] * 65536) << i;
  const sndfile_info li = sndfile_read_info(name);
  EXPECT_EQ(li.rate, 32000);
  EXPECT_EQ(li.frames, static_cast<long>(s.size()));
  // libsndfile's code for an AIFF container (0x20000) with 16-bit PCM (0x0002).
  EXPECT_EQ(li.format, 0x20002u) << li.report;

  // And by both of our readers.
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), name.c_str()), 0);
  EXPECT_EQ(get_param(r.get(), AIFF_PARAM_KIND), 1);
  EXPECT_EQ(get_param(r.get(), AIFF_PARAM_FRAMES), s.size());
  // Ten frames more than the file holds, so the read has to stop at the end of the data and report
  // the smaller count.
  std::vector<std::int16_t> back(s.size() + 10);
  EXPECT_EQ(aiff_read_frames(r.get(), back.data(), static_cast<int>(back.size())), static_cast<int>(s.size()));
  back.resize(s.size());
  EXPECT_EQ(back, s);
  // Once the data is used up a read gives 0, which is what the read loops below stop on.
  EXPECT_EQ(aiff_read_frames(r.get(), back.data(), 10), 0);
  EXPECT_EQ(aiff_close(r.get()), 0);
  // sound_file is a separate reader, and it has to agree on the length and rate.
  auto sf = sf_new();
  ASSERT_EQ(sf_open_read(sf.get(), name.c_str(), 0), 0);
  EXPECT_EQ(sf->frames, s.size());
  EXPECT_EQ(sf->rate, 32000u);
}

TEST_F(aiff_file_test, write_frames_leaves_the_buffer_unchanged) {
  auto h = aiff_new();
  const aiff_param params[] = {{AIFF_PARAM_KIND, 1}, {AIFF_PARAM_CHANNELS, 2}, {AIFF_PARAM_SAMPLE_SIZE, 32}};
  ASSERT_EQ(aiff_set_params(h.get(), params), 8);
  const std::string name = path("s32.aiff");
  ASSERT_EQ(aiff_open_write(h.get(), name.c_str(), -1), 0);
  // Two stereo frames whose bytes differ, including both 32-bit extremes. AIFF is big-endian, so a
  // little-endian host has to swap them, and swapping in the caller's buffer would show up against
  // the copy. The lowest value is written as a subtraction because 0x80000000 is an unsigned
  // literal.
  const std::vector<std::int32_t> s = {0x01020304, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1};
  const std::vector<std::int32_t> copy = s;
  EXPECT_EQ(aiff_write_frames(h.get(), s.data(), 2), 2);
  EXPECT_EQ(s, copy);
  ASSERT_EQ(aiff_close(h.get()), 0);
  EXPECT_EQ(sox_samples_int32(name), s);
  EXPECT_EQ(sox_read_info(name).samples, 2);
}

TEST_F(aiff_file_test, odd_data_gets_a_pad_byte_that_the_form_size_counts) {
  auto h = aiff_new();
  const aiff_param params[] = {{AIFF_PARAM_KIND, 1}, {AIFF_PARAM_CHANNELS, 1}, {AIFF_PARAM_SAMPLE_SIZE, 8}};
  ASSERT_EQ(aiff_set_params(h.get(), params), 1);
  const std::string name = path("odd8.aiff");
  ASSERT_EQ(aiff_open_write(h.get(), name.c_str(), -1), 0);
  const signed char s[] = {1, -2, 3, -4, 5};
  EXPECT_EQ(aiff_write_frames(h.get(), s, 5), 5);
  ASSERT_EQ(aiff_close(h.get()), 0);
  const std::vector<unsigned char> b = read_file(name);
  // 54 header bytes, 5 samples of one byte and the pad byte make 60.
  ASSERT_EQ(b.size(), 54u + 5 + 1);
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(be32_at(b, 42), 5u + 8) << "SSND size d + 8 with odd d";
  // The two sizes treat the pad differently: SSND says 13 without it, while FORM says 52 with it.
  EXPECT_EQ(be32_at(b, 4), b.size() - 8) << "the FORM size counts the pad byte";
  // Offset 22 is the frame count in COMM: 12 for FORM, 8 for the chunk header and 2 for the
  // channels.
  EXPECT_EQ(be32_at(b, 22), 5u);
  EXPECT_EQ(sox_read_info(name).samples, 5);
  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), name.c_str()), 0);
  // Larger than the data, so that a pad byte returned as a sixth sample would be noticed.
  signed char back[8] = {};
  EXPECT_EQ(aiff_read_frames(r.get(), back, 8), 5);
  EXPECT_EQ(std::memcmp(back, s, 5), 0);
}

TEST_F(aiff_file_test, known_length_and_aifc_header) {
  auto h = aiff_new();  // AIFC by default
  // Frames are set to 0 first so that the count of 4 seen after opening must come from the length
  // passed to aiff_open_write.
  const aiff_param params[] = {{AIFF_PARAM_RATE, 48000}, {AIFF_PARAM_FRAMES, 0}};
  ASSERT_EQ(aiff_set_params(h.get(), params), 4);
  const std::string name = path("known.aifc");
  // The length is in bytes: 16 at 4 bytes per frame is 4 frames. Since it is known, the header
  // sizes are already final before a sample is written.
  ASSERT_EQ(aiff_open_write(h.get(), name.c_str(), 16), 0);
  EXPECT_EQ(h->comm.frames, 4u) << "frames from the byte count";
  // 70 bytes come before SSND: FORM 12, FVER 12 and COMM 8 + 38. Adding the 16-byte SSND header
  // and 16 bytes of samples gives 102, less the 8 that a FORM size leaves out.
  EXPECT_EQ(h->form.size, 16u + 70 + 16 - 8);
  // Opening an AIFC for writing adds the FVER bit by itself; the test never sets it.
  EXPECT_EQ(h->chunk_mask, AIFF_MASK_COMM | AIFF_MASK_SSND | AIFF_MASK_FVER);
  const std::int16_t s[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  EXPECT_EQ(aiff_write_frames(h.get(), s, 4), 4);
  ASSERT_EQ(aiff_close(h.get()), 0);
  const std::vector<unsigned char> b = read_file(name);
  ASSERT_EQ(b.size(), 16u + 70 + 16);
  EXPECT_EQ(be32_at(b, 4), b.size() - 8);
  EXPECT_EQ(text_at(b, 8, 4), "AIFC");
  EXPECT_EQ(text_at(b, 12, 4), "FVER");
  EXPECT_EQ(be32_at(b, 20), 0xA2805140u);
  EXPECT_EQ(text_at(b, 24, 4), "COMM");
  // The 18 bytes of a plain COMM, 4 for the compression type and 16 for the name: a length byte,
  // 14 characters and a pad byte to make it even.
  EXPECT_EQ(be32_at(b, 28), 38u);
  EXPECT_EQ(text_at(b, 50, 4), "NONE");
  EXPECT_EQ(b.at(54), 14);
  EXPECT_EQ(text_at(b, 55, 14), "not compressed");
  EXPECT_EQ(text_at(b, 70, 4), "SSND");
  const sox_info si = sox_read_info(name);
  EXPECT_EQ(si.rate, 48000);
  EXPECT_EQ(si.channels, 2);
  EXPECT_EQ(si.samples, 4);
  auto sf = sf_new();
  ASSERT_EQ(sf_open_read(sf.get(), name.c_str(), 0), 0);
  EXPECT_EQ(sf->format, SF_FORMAT_PCM16);
  EXPECT_EQ(sf->frames, 4u);
}

// --- Files that sox writes ---

struct sox_aiff_case {
  // Used as the file name, whose extension makes sox choose AIFF or AIFC, and as the test name.
  const char* name;
  const char* sox_args;
  int bits;
  int aifc;
  // Compared only when aifc is set.
  const char* compression;
  // 0 marks a format without a fixed frame size. The test then counts bytes instead of frames and
  // doesn't compare samples.
  int frame_bytes;
};

class aiff_from_sox : public temp_dir_test, public testing::WithParamInterface<sox_aiff_case> {};

TEST_P(aiff_from_sox, read_with_parameters_and_values) {
  const sox_aiff_case& c = GetParam();
  const std::string name = path(c.name);
  // sox generates the tone itself (-n) with dither off (-D). 0.1 s at 22050 Hz is 2205 frames, the
  // count expected throughout this test.
  ASSERT_EQ(run(std::string("sox -R -D -n -r 22050 -c 2 ") + c.sox_args + " " + quote(name) +
                " synth 0.1 sine 300 gain -2")
                .status,
            0);
  auto h = aiff_new();
  ASSERT_EQ(aiff_open_read(h.get(), name.c_str()), 0);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_KIND), c.aifc ? 2 : 1);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_CHANNELS), 2);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_SAMPLE_SIZE), c.bits);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_RATE), 22050);
  EXPECT_EQ(get_param(h.get(), AIFF_PARAM_FRAMES), 2205);
  EXPECT_EQ(h->frame_bytes, c.frame_bytes);
  if (c.aifc) {
    EXPECT_EQ(get_text(h.get(), AIFF_PARAM_COMPRESSION_TYPE), c.compression);
  }
  if (!c.aifc) {
    EXPECT_TRUE(h->chunk_mask & AIFF_MASK_COMT) << "sox's comment chunk, before COMM";
    ASSERT_FALSE(h->comt.comments.empty());
    EXPECT_EQ(h->comt.comments[0].text, "Processed by SoX");
  }
  aiff_param stream[1] = {{AIFF_PARAM_STREAM}};
  aiff_get_params(h.get(), stream);
  EXPECT_EQ(stream[0].stream, h->file);
  // Opening leaves the stream at the first sample, so a caller that takes the stream can read from
  // there directly.
  EXPECT_EQ(std::ftell(h->file), h->data_start);
  // Bytes of sound alone, without the 8 bytes of offset and block size: 2205 * 2 * 2 = 8820 for 16
  // bits.
  EXPECT_EQ(h->data_bytes, 2205 * 2 * ((c.bits + 7) / 8));

  // The frames, block by block, against sox's own decoding.
  const int width = (c.bits + 7) / 8;
  // With a frame size of 0, aiff_read_frames counts in bytes, so one unit is one byte.
  const int unit = c.frame_bytes ? c.frame_bytes : 1;
  std::vector<unsigned char> all, block(static_cast<std::size_t>(1024) * unit);
  // 2205 frames arrive as 1024, 1024 and 157. Only the part of the block that was filled is
  // appended, since the rest still holds the previous block.
  for (int n; (n = aiff_read_frames(h.get(), block.data(), 1024)) > 0;) {
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(n) * unit);
    if (n < 1024) break;
  }
  EXPECT_EQ(aiff_close(h.get()), 0);
  // Holds for the compressed case too: 17640 bytes of 32-bit floats, counted one by one.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(2205 * 2 * width));
  if (c.frame_bytes == 0) return;  // compressed: raw bytes, not samples
  const std::vector<std::int32_t> want = sox_samples_int32(name);
  ASSERT_EQ(want.size(), 2205u * 2);
  // Each width is widened to a left-justified 32-bit value to match sox's scale. memcpy is used
  // because the byte vector gives no alignment or type guarantee for wider integers.
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::int32_t v = 0;
    if (width == 2) {
      std::int16_t x;
      std::memcpy(&x, all.data() + 2 * i, 2);
      v = x * 65536;
    } else if (width == 3) {  // host order: least significant byte first here
      const unsigned char* p = all.data() + 3 * i;
      // The bytes 01 02 03 become 0x03020100. The shifts are done unsigned so that a set top bit
      // doesn't overflow a signed int.
      v = static_cast<std::int32_t>(std::uint32_t{p[2]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 8);
    } else {
      std::memcpy(&v, all.data() + 4 * i, 4);
    }
    ASSERT_EQ(v, want[i]) << "sample " << i;
  }
}

// The frame sizes follow from 2 channels: 4, 6 and 8 bytes for 16, 24 and 32 bits. The "fl32" row
// has 0, as it counts as compressed.
const sox_aiff_case sox_aiff_cases[] = {
    {"s16.aiff", "-b 16 -e signed-integer", 16, 0, "", 4},
    {"s24.aiff", "-b 24 -e signed-integer", 24, 0, "", 6},
    {"s32.aiff", "-b 32 -e signed-integer", 32, 0, "", 8},
    {"s16.aifc", "-b 16 -e signed-integer", 16, 1, "NONE", 4},
    {"f32.aifc", "-b 32 -e floating-point", 32, 1, "fl32", 0},
};

INSTANTIATE_TEST_SUITE_P(table, aiff_from_sox, testing::ValuesIn(sox_aiff_cases),
                         [](const testing::TestParamInfo<sox_aiff_case>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // googletest allows only letters, digits and underscores in these
                             // names. s16.aiff and s16.aifc remain distinct as s16_aiff and
                             // s16_aifc.
                             if (ch == '.') ch = '_';
                           }
                           return n;
                         });

// --- Result codes of aiff_open_read ---

file_builder aiff_form(const char* type = "AIFF") {
  file_builder f;
  // The size is 0 until sized() fills it in, because the chunks that follow aren't known yet.
  f.tag("FORM").be32(0).tag(type);
  return f;
}
void aiff_comm(file_builder& f, bool aifc = false) {
  // One channel, 2 frames, 16 bits and an extended-float rate of 22050 Hz: the exponent 0x400D is
  // 14 above the bias, and 0xAC44 / 2^15 * 2^14 is 22050. The AIFC form adds 20 bytes, giving 38.
  f.tag("COMM").be32(aifc ? 22 + 16 : 18).be16(1).be32(2).be16(16).be16(0x400D).be16(0xAC44).zeros(6);
  if (aifc) f.tag("NONE").u8(14).tag("not ").tag("comp").tag("ress").u8('e').u8('d').u8(0);
}
// 12 bytes of content: offset, block size and two 16-bit samples, matching the 2 frames in
// aiff_comm. The sample bytes all differ, so a wrong byte order would be seen.
void aiff_ssnd(file_builder& f) { f.tag("SSND").be32(12).be32(0).be32(0).be16(0x1234).be16(0x8765); }
std::vector<unsigned char> sized(file_builder f) {
  // Call this after the last chunk is added or cut. The builder is taken by value, so the caller's
  // own copy keeps its old size.
  f.set_be32(4, static_cast<std::uint32_t>(f.size() - 8));
  return f.bytes;
}

struct open_case {
  const char* name;
  // A plain function pointer, which the table's lambdas convert to because they capture nothing.
  std::vector<unsigned char> (*bytes)();
  int code;
};

// Most rows take a well-formed file and break one thing, so the code points to that check.
// chunk_larger_than_file stays below the 500000000 limit and so fails for passing the end of the
// file. truncated_chunk_header fails although COMM and SSND came before it. truncated_sound_data
// is accepted: sized() runs after the cut, so the FORM size fits, and only the SSND size claims
// too much.
const open_case open_cases[] = {
    {"empty", [] { return std::vector<unsigned char>{}; }, AIFF_ERR_NOT_AIFF},
    {"short_form", [] { file_builder f; f.tag("FORM").be32(4); return f.bytes; }, AIFF_ERR_NOT_AIFF},
    {"riff", [] { file_builder f; f.tag("RIFF").be32(4).tag("WAVE"); aiff_comm(f); return f.bytes; }, AIFF_ERR_NOT_AIFF},
    {"form_type_wave", [] { auto f = aiff_form("WAVE"); aiff_comm(f); aiff_ssnd(f); return sized(f); }, AIFF_ERR_NOT_AIFF},
    {"form_size_4", [] { auto f = aiff_form(); aiff_comm(f); aiff_ssnd(f); f.set_be32(4, 4); return f.bytes; },
     AIFF_ERR_NOT_AIFF},
    {"aifc_without_fver", [] { auto f = aiff_form("AIFC"); aiff_comm(f, true); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_MISSING},
    {"missing_ssnd", [] { auto f = aiff_form(); aiff_comm(f); return sized(f); }, AIFF_ERR_MISSING},
    {"missing_comm", [] { auto f = aiff_form(); aiff_ssnd(f); return sized(f); }, AIFF_ERR_MISSING},
    {"control_character_in_id", [] { auto f = aiff_form(); aiff_comm(f); f.tag("AP").u8(9).u8('L').be32(0); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"del_in_id", [] { auto f = aiff_form(); aiff_comm(f); f.tag("APP").u8(127).be32(0); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"zero_id", [] { auto f = aiff_form(); aiff_comm(f); f.zeros(8); aiff_ssnd(f); return sized(f); }, AIFF_ERR_CHUNKS},
    {"negative_size", [] { auto f = aiff_form(); aiff_comm(f); f.tag("APPL").be32(0xFFFFFFF0u); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"size_above_500000000", [] { auto f = aiff_form(); aiff_comm(f); f.tag("APPL").be32(500000001); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"chunk_larger_than_file", [] { auto f = aiff_form(); aiff_comm(f); f.tag("APPL").be32(400000000).zeros(4); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"truncated_chunk_header", [] { auto f = aiff_form(); aiff_comm(f); aiff_ssnd(f); f.tag("APPL"); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"comm_too_short", [] { auto f = aiff_form(); f.tag("COMM").be32(10).zeros(10); aiff_ssnd(f); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"ssnd_too_short", [] { auto f = aiff_form(); aiff_comm(f); f.tag("SSND").be32(4).zeros(4); return sized(f); },
     AIFF_ERR_CHUNKS},
    {"valid_aiff", [] { auto f = aiff_form(); aiff_comm(f); aiff_ssnd(f); return sized(f); }, AIFF_OK},
    {"valid_aifc", [] { auto f = aiff_form("AIFC"); f.tag("FVER").be32(4).be32(0xA2805140u); aiff_comm(f, true); aiff_ssnd(f); return sized(f); },
     AIFF_OK},
    {"truncated_sound_data", [] { auto f = aiff_form(); aiff_comm(f); aiff_ssnd(f); f.bytes.resize(f.size() - 3); return sized(f); },
     AIFF_OK},
};

class aiff_open_codes : public temp_dir_test, public testing::WithParamInterface<open_case> {};

TEST_P(aiff_open_codes, result_code) {
  const open_case& c = GetParam();
  const std::string name = path("in.aiff");
  write_file(name, c.bytes());
  auto h = aiff_new();
  EXPECT_EQ(aiff_open_read(h.get(), name.c_str()), c.code);
  if (c.code != AIFF_OK) {
    EXPECT_EQ(h->file, nullptr) << "the stream is closed again on failure";
    return;
  }
  std::int16_t s[4] = {};
  // The truncated file keeps 1 of its 4 sample bytes, less than one 2-byte frame, so nothing is
  // returned. The std::string makes this compare text instead of pointers.
  const int expected = c.name == std::string("truncated_sound_data") ? 0 : 2;
  EXPECT_EQ(aiff_read_frames(h.get(), s, 4), expected);
  if (expected == 2) {
    EXPECT_EQ(s[0], 0x1234);
    // The file's big-endian bytes come back in host order; 0x8765 is negative as a 16-bit sample.
    EXPECT_EQ(s[1], static_cast<std::int16_t>(0x8765));
  }
}

INSTANTIATE_TEST_SUITE_P(table, aiff_open_codes, testing::ValuesIn(open_cases),
                         [](const testing::TestParamInfo<open_case>& info) { return std::string(info.param.name); });

TEST_F(aiff_file_test, a_missing_file_gives_code_1) {
  auto h = aiff_new();
  EXPECT_EQ(aiff_open_read(h.get(), path("missing.aiff").c_str()), AIFF_ERR_OPEN);
  // The same handle is used after a failed open, here with a directory that doesn't exist.
  EXPECT_EQ(aiff_open_write(h.get(), path("no/such/dir.aiff").c_str(), -1), AIFF_ERR_OPEN);
}

// --- Chunks kept in memory ---

TEST_F(aiff_file_test, odd_and_unknown_chunks_are_kept_byte_for_byte) {
  file_builder f = aiff_form();
  aiff_comm(f);
  f.tag("ABCD").be32(5).tag("hell").u8('o').u8(0);  // unknown, odd: pad byte
  f.tag("NAME").be32(3).tag("Tun").u8(0);          // text chunk, odd
  f.tag("APPL").be32(6).tag("saol").be16(0x0102);  // application chunk
  f.tag("AUTH").be32(2).tag("me");
  aiff_ssnd(f);
  const std::vector<unsigned char> original = sized(f);
  const std::string name = path("chunks.aiff");
  write_file(name, original);

  auto h = aiff_new();
  ASSERT_EQ(aiff_open_read(h.get(), name.c_str()), 0);
  // ABCD has no bit of its own, so its presence shows only in the list of other chunks. APPL has
  // both a bit and an entry in that list.
  EXPECT_EQ(h->chunk_mask, AIFF_MASK_COMM | AIFF_MASK_NAME | AIFF_MASK_APPL | AIFF_MASK_AUTH | AIFF_MASK_SSND);
  ASSERT_EQ(h->others.size(), 2u);
  const aiff_chunk& appl = h->others.front();  // the newest chunk is at the head
  EXPECT_EQ(std::string(appl.id, 4), "APPL");
  const aiff_chunk& unknown = h->others.back();
  EXPECT_EQ(std::string(unknown.id, 4), "ABCD");
  EXPECT_EQ(unknown.size, 5u);
  EXPECT_EQ(unknown.data, (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
  // The offset is that of the chunk header in the file: 12 for FORM plus 26 for COMM.
  EXPECT_EQ(unknown.offset, 38);
  // NAME and AUTH. This list also has the newest first, so NAME is at the back.
  ASSERT_EQ(h->texts.size(), 2u);
  EXPECT_EQ(std::string(h->texts.back().id, 4), "NAME");
  EXPECT_EQ(h->texts.back().data, (std::vector<unsigned char>{'T', 'u', 'n', 0})) << "text keeps a terminating zero";
  std::int16_t s[2];
  EXPECT_EQ(aiff_read_frames(h.get(), s, 2), 2);
  EXPECT_EQ(s[0], 0x1234);
  EXPECT_EQ(aiff_close(h.get()), 0);

  // Written back: the known chunks in table order, the other chunks (unknown ids too) with their bytes.
  h->chunk_mask |= AIFF_MASK_OTHERS;
  h->chunk_mask &= ~AIFF_MASK_APPL;  // written once, through the other-chunk list
  const std::string copy = path("copy.aiff");
  ASSERT_EQ(aiff_open_write(h.get(), copy.c_str(), -1), 0);
  EXPECT_EQ(aiff_write_frames(h.get(), s, 2), 2);
  ASSERT_EQ(aiff_close(h.get()), 0);
  const std::vector<unsigned char> b = read_file(copy);
  std::size_t at = 12;
  std::vector<std::string> order;
  while (at + 8 <= b.size()) {
    order.push_back(text_at(b, at, 4));
    // Steps over the header, the content and the pad byte of an odd size: ABCD takes 8 + 5 + 1 =
    // 14 bytes.
    at += 8 + be32_at(b, at + 4) + (be32_at(b, at + 4) & 1);
  }
  // The other chunks are written from the head of the list, newest first, so APPL now precedes
  // ABCD.
  EXPECT_EQ(order, (std::vector<std::string>{"COMM", "NAME", "AUTH", "APPL", "ABCD", "SSND"}));
  const std::size_t abcd = find_chunk(b, "ABCD", true);
  ASSERT_NE(abcd, std::string::npos);
  // The explicit length is needed because the text contains zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(text_at(b, abcd, 14), std::string("ABCD\0\0\0\5hello\0", 14));
  const std::size_t nm = find_chunk(b, "NAME", true);
  EXPECT_EQ(text_at(b, nm, 12), std::string("NAME\0\0\0\3Tun\0", 12));
  // (sox does not skip the pad byte of an unknown odd chunk; libsndfile does.)
  EXPECT_EQ(sndfile_read_info(copy).frames, 2);

  auto again = aiff_new();
  ASSERT_EQ(aiff_open_read(again.get(), copy.c_str()), 0);
  ASSERT_EQ(again->others.size(), 2u);
  // Reading puts the newest first again, so each round trip reverses the other chunks and ABCD is
  // now at the front.
  EXPECT_EQ(std::string(again->others.front().id, 4), "ABCD");
  EXPECT_EQ(again->others.front().data, unknown.data);
}

TEST_F(aiff_file_test, markers_comments_and_instrument_round_trip) {
  auto h = aiff_new();
  const aiff_param params[] = {{AIFF_PARAM_KIND, 1}, {AIFF_PARAM_CHANNELS, 1}};
  aiff_set_params(h.get(), params);
  // Added out of order on purpose: the list is kept sorted by id, as the checks below show.
  aiff_add_marker(h.get(), 3, 300, "end");
  aiff_add_marker(h.get(), 1, 100, "start");
  aiff_add_marker(h.get(), 2, 200, nullptr);
  aiff_add_marker(h.get(), 1, 150, nullptr);  // replaces the position, keeps the name
  ASSERT_EQ(h->mark.markers.size(), 3u);
  EXPECT_EQ(h->mark.markers[0].id, 1);
  EXPECT_EQ(h->mark.markers[0].position, 150u);
  EXPECT_EQ(h->mark.markers[0].name, "start");
  EXPECT_EQ(h->mark.markers[1].id, 2);
  // aiff_add_marker sets the MARK bit itself. Comments and instrument fields are changed directly,
  // so their bits have to be set by hand below or the chunks wouldn't be written.
  EXPECT_EQ(h->chunk_mask, AIFF_MASK_MARK);
  // Timestamp, marker id, text length and text; the length has to match the text.
  h->comt.comments.push_back({7, 1, 5, "hello"});
  h->comt.comments.push_back({8, 0, 2, "ok"});
  h->inst.base_note = 72;
  h->inst.gain = -3;
  h->inst.release_loop.end_marker = 3;
  h->chunk_mask |= AIFF_MASK_COMT | AIFF_MASK_INST;
  const std::string name = path("marks.aiff");
  ASSERT_EQ(aiff_open_write(h.get(), name.c_str(), -1), 0);
  const std::int16_t s[3] = {5, 6, 7};
  EXPECT_EQ(aiff_write_frames(h.get(), s, 3), 3);
  ASSERT_EQ(aiff_close(h.get()), 0);

  const std::vector<unsigned char> b = read_file(name);
  const std::size_t mark = find_chunk(b, "MARK", true);
  ASSERT_NE(mark, std::string::npos);
  // 2 bytes of count, then for each marker 6 bytes of id and position and a name with its length
  // byte, padded to an even size: 2 + 12 + 8 + 10 = 32.
  EXPECT_EQ(be32_at(b, mark + 4), 2u + (6 + 6) + (6 + 2) + (6 + 4));  // "start" 6, none 2, "end" 4
  const sndfile_info li = sndfile_read_info(name);
  EXPECT_EQ(li.frames, 3) << li.report;

  auto r = aiff_new();
  ASSERT_EQ(aiff_open_read(r.get(), name.c_str()), 0);
  ASSERT_EQ(r->mark.markers.size(), 3u);
  EXPECT_EQ(r->mark.markers[0].name, "start");
  EXPECT_EQ(r->mark.markers[0].position, 150u);
  EXPECT_EQ(r->mark.markers[1].name, "");
  EXPECT_EQ(r->mark.markers[2].name, "end");
  ASSERT_EQ(r->comt.comments.size(), 2u);
  EXPECT_EQ(r->comt.comments[0].text, "hello");
  EXPECT_EQ(r->comt.comments[0].timestamp, 7u);
  EXPECT_EQ(r->comt.comments[0].marker_id, 1);
  EXPECT_EQ(r->comt.comments[1].text, "ok");
  EXPECT_EQ(r->inst.base_note, 72);
  EXPECT_EQ(r->inst.gain, -3);
  EXPECT_EQ(r->inst.release_loop.end_marker, 3);
  // Masked because reading also sets the bits of COMM and SSND.
  EXPECT_EQ(r->chunk_mask & (AIFF_MASK_MARK | AIFF_MASK_COMT | AIFF_MASK_INST),
            AIFF_MASK_MARK | AIFF_MASK_COMT | AIFF_MASK_INST);
  std::int16_t back[4];
  EXPECT_EQ(aiff_read_frames(r.get(), back, 4), 3);
  EXPECT_EQ(back[2], 7);
}

TEST_F(aiff_file_test, two_mark_entries_with_one_id_keep_the_later) {
  file_builder f = aiff_form();
  aiff_comm(f);
  // Two entries with the same id 5. Each name takes 1 + 3 bytes, already even, so no pad follows
  // and the content is 22 bytes.
  f.tag("MARK").be32(2 + 6 + 4 + 6 + 4).be16(2);
  f.be16(5).be32(10).u8(3).tag("one").zeros(0);
  f.be16(5).be32(20).u8(3).tag("two").zeros(0);
  aiff_ssnd(f);
  const std::string name = path("dup.aiff");
  write_file(name, sized(f));
  auto h = aiff_new();
  ASSERT_EQ(aiff_open_read(h.get(), name.c_str()), 0);
  ASSERT_EQ(h->mark.markers.size(), 1u);
  EXPECT_EQ(h->mark.markers[0].position, 20u);
  // Here the later name replaces the earlier one too, unlike aiff_add_marker with a null name,
  // which keeps it.
  EXPECT_EQ(h->mark.markers[0].name, "two");
}

TEST_F(aiff_file_test, a_handle_dropped_while_writing_still_finishes_its_file) {
  const std::string name = path("dropped.aiff");
  {
    // The inner scope destroys the handle without a call to aiff_close. The length was unknown at
    // opening, so the sizes checked below are right only if its destruction completes the header.
    auto h = aiff_new();
    const aiff_param params[] = {{AIFF_PARAM_KIND, 1}, {AIFF_PARAM_CHANNELS, 1}};
    aiff_set_params(h.get(), params);
    ASSERT_EQ(aiff_open_write(h.get(), name.c_str(), -1), 0);
    const std::int16_t s[3] = {1, 2, 3};
    aiff_write_frames(h.get(), s, 3);
  }
  const std::vector<unsigned char> b = read_file(name);
  EXPECT_EQ(be32_at(b, 4), b.size() - 8);
  EXPECT_EQ(sox_read_info(name).samples, 3);
  auto h = aiff_new();
  EXPECT_EQ(aiff_close(h.get()), AIFF_ERR_WRITE) << "nothing to close";
}

// Every truncation and one-byte corruption of valid files: codes only, no crash.
TEST_F(aiff_file_test, damaged_files_read_safely) {
  std::vector<std::string> originals;
  // "5s" is five samples, which keeps the files small enough to try every length.
  ASSERT_EQ(run("sox -n -r 8000 -c 2 -b 16 " + quote(path("sx.aiff")) + " trim 0 5s").status, 0);
  ASSERT_EQ(run("sox -n -r 8000 -c 1 -e floating-point -b 32 " + quote(path("sx.aifc")) + " trim 0 5s").status, 0);
  originals = {path("sx.aiff"), path("sx.aifc")};
  {
    auto h = aiff_new();
    aiff_add_marker(h.get(), 1, 2, "loop");
    h->comt.comments.push_back({1, 1, 3, "abc"});
    // Adds a variable-length list, comments and an instrument to the damaged input, so their
    // parsers are exercised as well.
    h->chunk_mask |= AIFF_MASK_COMT | AIFF_MASK_INST | AIFF_MASK_NAME;
    ASSERT_EQ(aiff_open_write(h.get(), path("ours.aifc").c_str(), -1), 0);
    const std::int16_t s[6] = {1, 2, 3, 4, 5, 6};
    aiff_write_frames(h.get(), s, 3);
    ASSERT_EQ(aiff_close(h.get()), 0);
    originals.push_back(path("ours.aifc"));
  }
  // AIFF_ERR_OPEN is left out because the file has just been written and must open.
  const std::set<int> codes = {AIFF_OK, AIFF_ERR_NOT_AIFF, AIFF_ERR_CHUNKS, AIFF_ERR_MISSING};
  // An ASSERT returns only from this lambda, so after a failure the loops go on to the next
  // damaged file.
  auto check = [&](const std::vector<unsigned char>& bytes, const std::string& what) {
    const std::string name = path("damaged.aiff");
    write_file(name, bytes);
    auto h = aiff_new();
    const int rc = aiff_open_read(h.get(), name.c_str());
    ASSERT_TRUE(codes.count(rc)) << what << ": " << rc;
    if (rc != AIFF_OK) return;
    std::vector<unsigned char> buf(1 << 16);
    long total = 0;
    for (int n; (n = aiff_read_frames(h.get(), buf.data(), 256)) > 0;) total += n;
    // However wrong the header, the frames returned can't take more bytes than the file has. A
    // frame size of 0 means the count is in bytes, hence the minimum of 1.
    EXPECT_LE(total * std::max(1, h->frame_bytes), static_cast<long>(bytes.size())) << what;
    aiff_close(h.get());
  };
  for (const std::string& original : originals) {
    const std::vector<unsigned char> full = read_file(original);
    // The bound is inclusive, so the undamaged file is checked as well as the empty one.
    for (std::size_t len = 0; len <= full.size(); ++len) {
      check(std::vector<unsigned char>(full.begin(), full.begin() + static_cast<long>(len)),
            original + " cut to " + std::to_string(len));
    }
    // The first 140 bytes cover the FORM header and the chunk headers near the start, where ids,
    // sizes and counts are.
    for (std::size_t at = 0; at < std::min<std::size_t>(full.size(), 140); ++at) {
      // The extremes, the values on either side of the sign bit, and the original with one low or
      // one middle bit flipped, which gives a size or id that is only slightly wrong.
      for (unsigned value : {0x00u, 0xFFu, 0x7Fu, 0x80u, full[at] ^ 0x01u, full[at] ^ 0x10u}) {
        std::vector<unsigned char> bad = full;
        bad[at] = static_cast<unsigned char>(value);
        check(bad, original + " byte " + std::to_string(at));
      }
    }
  }
}

}  // namespace
}  // namespace audiofile_test
