// sound_file on broken input: one table of malformed files and their status codes, then every
// truncation and many one-byte corruptions of valid files. None may crash, read past its buffers
// or allocate what the file does not hold (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audiofile/sound_file.h"
#include "tools.h"

namespace audiofile_test {
namespace {

// --- Pieces of valid files ---

file_builder riff(const char* form = "WAVE") {
  // The size at offset 4 stays 0 until fix_riff patches it. These 12 bytes put a following "fmt "
  // tag at 12, its size at 16 and its body at 20, which is why the table patches offset 16 for the
  // chunk size and 24 (body + 4) for the sample rate.
  file_builder f;
  f.tag("RIFF").le32(0).tag(form);
  return f;
}

// Appends a format chunk whose fields need not agree, so that one wrong value can be planted at a
// time. A negative `align` means "work it out from channels and bits"; `ext` is written when
// `size` leaves room for an extension field.
void fmt(file_builder& f, unsigned channels = 1, unsigned bits = 16, unsigned tag = 1, unsigned size = 16,
         unsigned ext = 0, int align = -1) {
  // Whole bytes per sample, rounded down: stereo 16-bit gives 2 * 2 = 4. For 12 bits it would give
  // 1 and for the 0 bits of the MP3 rows 0, so those rows pass `align` themselves.
  const unsigned block = align >= 0 ? static_cast<unsigned>(align) : channels * (bits / 8);
  f.tag("fmt ").le32(size).le16(tag).le16(channels).le32(8000).le32(8000 * block).le16(block).le16(bits);
  // With size 17 this still writes two bytes: the first is the 17th byte of the chunk, the second
  // serves as the pad byte that keeps the next chunk on an even offset. Size 20 gets these two
  // bytes and two zeros.
  if (size > 16) f.le16(ext);
  if (size > 18) f.zeros(size - 18);
}

// Appends `bytes` bytes of patterned sound. `announced` puts another size in the chunk header
// while the bytes present stay the same; -1 announces the true count. No pad byte follows an odd
// count, so a caller that adds a chunk after one must write it.
void wav_data(file_builder& f, unsigned bytes, long announced = -1) {
  f.tag("data").le32(announced >= 0 ? static_cast<std::uint32_t>(announced) : bytes);
  for (unsigned i = 0; i < bytes; ++i) f.u8(i * 37 + 1);
}

// A WAVE_FORMAT_EXTENSIBLE "fmt " chunk: the sub-format GUID is `sub` followed by the common tail
// (or, with `other` set, a tail of another family).
void extensible(file_builder& f, unsigned channels, unsigned bits, unsigned sub, unsigned other = 0, unsigned valid = 0) {
  const unsigned block = channels * (bits / 8);
  // The chunk size 40 is the 16 plain fields, 2 bytes of extension size and the 22 bytes that it
  // announces: valid bits (2), channel mask (4) and GUID (16).
  f.tag("fmt ").le32(40).le16(0xFFFE).le16(channels).le32(8000).le32(8000 * block).le16(block).le16(bits);
  // A `valid` of 0 stands for "as many as `bits`"; the row with 24 valid bits in 16-bit samples
  // sets it to get a contradiction. The masks 4 and 3 are front centre for mono and front left
  // plus right otherwise.
  f.le16(22).le16(valid ? valid : bits).le32(channels == 1 ? 4 : 3);
  // `sub` and `other` are the low and high halves of the first GUID field, stored little-endian.
  // With sub 1 and other 0x21 it reads 00210001, the text that refusals_say_why expects.
  f.le16(sub).le16(other).raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

// An RF64 header with its ds64 chunk announcing `data` bytes of sound.
file_builder rf64(std::uint32_t data) {
  file_builder f;
  // The ds64 body is seven 32-bit words, 28 bytes; the third and fourth are the low and high
  // halves of the 64-bit data size. In rf64_with_ds64 that 10 must win over the 0xFFFFFFFF in the
  // data chunk: 10 bytes make 5 frames, while reading on through the LIST chunk would give 11.
  f.tag("RF64").le32(0xFFFFFFFF).tag("WAVE").tag("ds64").le32(28).le32(0).le32(0).le32(data).le32(0).le32(0).le32(0).le32(0);
  return f;
}

// Must come last, once all chunks are appended or cut off, because it takes the size from the
// bytes present, less the 8 of the tag and the size itself. The builder is a copy, so the caller's
// keeps its old size. Rows that need a wrong outer size return f.bytes instead.
std::vector<unsigned char> fix_riff(file_builder f) {
  f.set_le32(4, static_cast<std::uint32_t>(f.size() - 8));
  return f.bytes;
}

// Big-endian counterpart of riff(): the size at offset 4 is a placeholder for fix_form, or for a
// row that sets its own.
file_builder form(const char* type = "AIFF") {
  file_builder f;
  f.tag("FORM").be32(0).tag(type);
  return f;
}

// 22050 Hz as an 80-bit extended.
void rate80(file_builder& f) { f.be16(0x400D).be16(0xAC44).zeros(6); }

// The 18 bytes are channels (2), frames (4), bits (2) and the 10-byte rate. `frames` is announced
// without regard to the sound that ssnd() writes, so a row can claim 0xFFFFFFF0 frames over 8
// bytes and expect the 4 that are there.
void comm(file_builder& f, unsigned channels = 1, unsigned bits = 16, std::uint32_t frames = 4, unsigned size = 18) {
  f.tag("COMM").be32(size).be16(channels).be32(frames).be16(bits);
  rate80(f);
  if (size > 18) f.zeros(size - 18);
}

// The AIFC form of comm(): 18 common bytes, 4 for the compression type and 4 for the padded name
// make 26. `type` and `bits` are independent, which lets rows pair "fl32" with 16 bits. The name
// turns up in the refusal text as "(ab)".
void comm_c(file_builder& f, const char* type, unsigned channels = 1, unsigned bits = 16, std::uint32_t frames = 4) {
  // The compression name "ab": count 2, two characters, the pad byte.
  f.tag("COMM").be32(22 + 4).be16(channels).be32(frames).be16(bits);
  rate80(f);
  f.tag(type).u8(2).u8('a').u8('b').u8(0);
}

// The default is the one version stamp that the AIFC format defines. A different `value` is
// expected to be refused as unsupported, a different `size` as malformed.
void fver(file_builder& f, unsigned size = 4, std::uint32_t value = 0xA2805140u) {
  f.tag("FVER").be32(size).be32(value);
  if (size > 4) f.zeros(size - 4);
}

void peak_be(file_builder& f, unsigned channels, std::uint32_t version = 1, unsigned size = 0) {
  // A nonzero `size` changes the header alone, not what is written. For one channel 16 bytes
  // follow, so aiff_peak_wrong_size, which announces 24, appends 8 zeros itself: the chunk then
  // ends where it says and its size is wrong just for the channel count.
  f.tag("PEAK").be32(size ? size : 8 + 8 * channels).be32(version).be32(0);
  for (unsigned c = 0; c < channels; ++c) f.be32(0x3F000000).be32(0);
}

// The chunk size includes the offset and block-size fields, hence `bytes` + 8. In
// aiff_truncated_in_data 408 is 8 plus 100 stereo 16-bit frames of 4 bytes; the 10 bytes present
// hold 2 whole frames, and that is the expected count.
void ssnd(file_builder& f, unsigned bytes, long announced = -1, std::uint32_t offset = 0) {
  f.tag("SSND").be32(announced >= 0 ? static_cast<std::uint32_t>(announced) : bytes + 8).be32(offset).be32(0);
  for (unsigned i = 0; i < bytes; ++i) f.u8(i * 41 + 3);
}

// Like fix_riff, to be called last. Run after a truncation it makes the outer size match the
// shortened file, so the error comes from the cut chunk and not from the FORM size.
std::vector<unsigned char> fix_form(file_builder f) {
  f.set_be32(4, static_cast<std::uint32_t>(f.size() - 8));
  return f.bytes;
}

struct malformed_case {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  // Goes into the file name without deciding the format: several rows pair it with a header of
  // another kind and still expect the file to open.
  const char* extension;
  // A function, so that a row's file is built when its test runs.
  std::function<std::vector<unsigned char>()> bytes;
  // What sf_open_read must return: 0 for a file that opens in spite of its oddity, otherwise one
  // of the SF_ERR_ codes.
  int status;
  long frames = -1;  // for the files that open: the frames the reader must report
};

// Rows with status 0 must also give `frames`, the whole frames really present:
// wav_data_larger_than_file announces 4000 bytes, but its 12 bytes at 4 per stereo frame make 3.
// The formats differ in places, so check both when changing a rule: a chunk id of zeros is skipped
// in WAV but malformed in AIFF.
const malformed_case malformed_cases[] = {
    // WAV
    {"wav_empty", "wav", [] { return std::vector<unsigned char>{}; }, SF_ERR_READ},
    {"wav_riff_header_only", "wav", [] { file_builder f; f.tag("RIFF").le32(100); return f.bytes; }, SF_ERR_READ},
    {"wav_rifx", "wav", [] { file_builder f; f.tag("RIFX").le32(100).tag("WAVE"); return f.bytes; }, SF_ERR_NOT_RIFF},
    {"wav_riff_size_below_22", "wav", [] { auto f = riff(); f.set_le32(4, 21); fmt(f); wav_data(f, 4); return f.bytes; },
     SF_ERR_MALFORMED},
    {"wav_not_wave", "wav", [] { auto f = riff("AVI "); fmt(f); wav_data(f, 4); return fix_riff(f); }, SF_ERR_NOT_RIFF},
    {"wav_no_chunks", "wav", [] { auto f = riff(); f.set_le32(4, 100); return f.bytes; }, SF_ERR_READ},
    {"wav_riff_size_4", "wav", [] { return fix_riff(riff()); }, SF_ERR_MALFORMED},
    {"wav_truncated_in_fmt", "wav", [] { auto f = riff(); fmt(f); f.bytes.resize(f.size() - 6); return fix_riff(f); },
     SF_ERR_READ},
    {"wav_truncated_chunk_header", "wav", [] { auto f = riff(); fmt(f); f.tag("da"); return fix_riff(f); }, SF_ERR_READ},
    {"wav_fmt_14", "wav", [] { auto f = riff(); f.tag("fmt ").le32(14).zeros(14); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"wav_fmt_20", "wav", [] { auto f = riff(); fmt(f, 1, 16, 1, 20); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_fmt_40_extensible", "wav", [] { auto f = riff(); fmt(f, 2, 16, 0xFFFE, 40, 22); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_fmt_18_nonzero_extension", "wav", [] { auto f = riff(); fmt(f, 1, 32, 3, 18, 2); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"wav_fmt_18_float", "wav", [] { auto f = riff(); fmt(f, 1, 32, 3, 18, 0); wav_data(f, 8); return fix_riff(f); }, 0, 2},
    {"wav_fmt_17_then_pad", "wav", [] { auto f = riff(); fmt(f, 1, 16, 1, 17); wav_data(f, 4); return fix_riff(f); },
     0, 2},
    {"wav_bits_8", "wav", [] { auto f = riff(); fmt(f, 1, 8); wav_data(f, 4); return fix_riff(f); }, 0, 4},
    {"wav_bits_12", "wav", [] { auto f = riff(); fmt(f, 1, 12, 1, 16, 0, 2); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_float_bits_16", "wav", [] { auto f = riff(); fmt(f, 1, 16, 3); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_mp3", "wav", [] { auto f = riff(); fmt(f, 1, 0, 0x55, 16, 0, 1); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_extensible_pcm24", "wav", [] { auto f = riff(); extensible(f, 2, 24, 1); wav_data(f, 12); return fix_riff(f); }, 0, 2},
    // An extensible format chunk of odd size (41: one byte past the GUID) and its pad byte.
    {"wav_extensible_fmt_41_then_pad", "wav", [] { auto f = riff(); extensible(f, 2, 24, 1); f.set_le32(16, 41); f.u8(0).u8(0); wav_data(f, 12); return fix_riff(f); },
     0, 2},
    {"wav_extensible_float", "wav", [] { auto f = riff(); extensible(f, 1, 32, 3); wav_data(f, 12); return fix_riff(f); }, 0, 3},
    {"wav_extensible_adpcm", "wav", [] { auto f = riff(); extensible(f, 1, 16, 2); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_extensible_other_guid", "wav", [] { auto f = riff(); extensible(f, 1, 16, 1, 0x21); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_extensible_valid_bits_above_width", "wav", [] { auto f = riff(); extensible(f, 1, 16, 1, 0, 24); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"wav_extensible_fmt_too_short", "wav", [] { auto f = riff(); fmt(f, 1, 16, 0xFFFE, 18, 0); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"rf64_with_ds64", "wav", [] { auto f = rf64(10); fmt(f); wav_data(f, 10, 0xFFFFFFFF); f.tag("LIST").le32(4).zeros(4); return f.bytes; },
     0, 5},
    {"rf64_ds64_too_short", "wav", [] { file_builder f; f.tag("RF64").le32(0xFFFFFFFF).tag("WAVE").tag("ds64").le32(8).zeros(8); fmt(f); wav_data(f, 4); return f.bytes; },
     SF_ERR_MALFORMED},
    {"wav_bits_24_in_4_bytes", "wav", [] { auto f = riff(); fmt(f, 1, 24, 1, 16, 0, 4); wav_data(f, 8); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_block_align_lies", "wav", [] { auto f = riff(); fmt(f, 2, 16, 1, 16, 0, 1); wav_data(f, 8); return fix_riff(f); },
     SF_ERR_UNSUPPORTED},
    {"wav_zero_channels", "wav", [] { auto f = riff(); fmt(f, 0, 16, 1, 16, 0, 2); wav_data(f, 8); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"wav_data_before_fmt", "wav", [] { auto f = riff(); wav_data(f, 4); fmt(f); return fix_riff(f); }, SF_ERR_MALFORMED},
    {"wav_missing_data", "wav", [] { auto f = riff(); fmt(f); return fix_riff(f); }, SF_ERR_READ},
    {"wav_peak_wrong_size", "wav", [] { auto f = riff(); fmt(f); f.tag("PEAK").le32(24).zeros(24); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_MALFORMED},
    {"wav_chunk_larger_than_file", "wav", [] { auto f = riff(); fmt(f); f.tag("LIST").le32(0x7FFFFFF0).zeros(4); wav_data(f, 4); return fix_riff(f); },
     SF_ERR_READ},
    {"wav_zero_chunk_id_is_skipped", "wav", [] { auto f = riff(); fmt(f); f.zeros(4).le32(2).zeros(2); wav_data(f, 4); return fix_riff(f); },
     0, 2},
    {"wav_odd_chunk_before_data", "wav", [] { auto f = riff(); fmt(f); f.tag("note").le32(5).tag("hello").u8(0); wav_data(f, 6); return fix_riff(f); },
     0, 3},
    {"wav_data_larger_than_file", "wav", [] { auto f = riff(); fmt(f, 2); wav_data(f, 12, 4000); return fix_riff(f); }, 0, 3},
    {"wav_rate_0", "wav", [] { auto f = riff(); fmt(f); f.set_le32(24, 0); wav_data(f, 4); return fix_riff(f); }, SF_ERR_MALFORMED},
    {"wav_data_size_placeholder", "wav", [] { auto f = riff(); fmt(f, 1, 24); wav_data(f, 9, 0xFFFFFFFF); return fix_riff(f); }, 0, 3},

    // AIFF
    {"aiff_empty", "aiff", [] { return std::vector<unsigned char>{}; }, SF_ERR_READ},
    {"aiff_truncated_form", "aiff", [] { file_builder f; f.tag("FORM").be32(100); return f.bytes; }, SF_ERR_READ},
    // The header, not the name, says what a file is.
    {"aiff_name_on_a_wav", "aiff", [] { auto f = riff(); fmt(f); wav_data(f, 4); return fix_riff(f); }, 0, 2},
    {"aiff_name_on_an_aifc", "aiff", [] { auto f = form("AIFC"); fver(f); comm_c(f, "NONE"); ssnd(f, 8); return fix_form(f); }, 0, 4},
    {"wav_name_on_an_aiff", "wav", [] { auto f = form(); comm(f); ssnd(f, 8); return fix_form(f); }, 0, 4},
    {"any_name_on_a_wav", "snd", [] { auto f = riff(); fmt(f); wav_data(f, 4); return fix_riff(f); }, 0, 2},
    {"form_of_another_type", "aiff", [] { auto f = form("8SVX"); comm(f); ssnd(f, 8); return fix_form(f); }, SF_ERR_NOT_RIFF},
    {"text_file", "wav", [] { file_builder f; f.tag("hell").tag("o wo").tag("rld\n"); return f.bytes; }, SF_ERR_NOT_RIFF},
    {"aiff_zero_chunk_id", "aiff", [] { auto f = form(); comm(f); f.zeros(4).be32(2).zeros(2); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aiff_comm_20", "aiff", [] { auto f = form(); comm(f, 1, 16, 4, 20); ssnd(f, 8); return fix_form(f); }, SF_ERR_MALFORMED},
    {"aiff_bits_8", "aiff", [] { auto f = form(); comm(f, 1, 8); ssnd(f, 4); return fix_form(f); }, 0, 4},
    {"aiff_bits_12_in_2_bytes", "aiff", [] { auto f = form(); comm(f, 1, 12); ssnd(f, 8); return fix_form(f); }, 0, 4},
    {"aiff_bits_33", "aiff", [] { auto f = form(); comm(f, 1, 33); ssnd(f, 8); return fix_form(f); }, SF_ERR_UNSUPPORTED},
    {"aiff_zero_channels", "aiff", [] { auto f = form(); comm(f, 0); ssnd(f, 8); return fix_form(f); }, SF_ERR_MALFORMED},
    {"aiff_missing_ssnd", "aiff", [] { auto f = form(); comm(f); return fix_form(f); }, SF_ERR_MALFORMED},
    {"aiff_missing_comm", "aiff", [] { auto f = form(); ssnd(f, 8); return fix_form(f); }, SF_ERR_MALFORMED},
    {"aiff_peak_before_comm", "aiff", [] { auto f = form(); peak_be(f, 1); comm(f); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aiff_peak_wrong_size", "aiff", [] { auto f = form(); comm(f); peak_be(f, 1, 1, 24); f.zeros(8); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aiff_peak_version_2", "aiff", [] { auto f = form(); comm(f); peak_be(f, 1, 2); ssnd(f, 8); return fix_form(f); },
     SF_ERR_UNSUPPORTED},
    {"aiff_ssnd_smaller_than_its_fields", "aiff", [] { auto f = form(); comm(f); ssnd(f, 0, 4); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aiff_chunk_larger_than_file", "aiff", [] { auto f = form(); comm(f); f.tag("APPL").be32(0x7FFFFFF0).zeros(8); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aiff_truncated_in_comm", "aiff", [] { auto f = form(); comm(f); f.bytes.resize(f.size() - 7); return fix_form(f); },
     SF_ERR_READ},
    {"aiff_truncated_in_data", "aiff", [] { auto f = form(); comm(f, 2, 16, 100); ssnd(f, 10, 408); return fix_form(f); },
     0, 2},
    {"aiff_form_larger_than_file", "aiff", [] { auto f = form(); comm(f); ssnd(f, 8); f.set_be32(4, 100000); return f.bytes; },
     0, 4},
    {"aiff_frames_beyond_data", "aiff", [] { auto f = form(); comm(f, 1, 16, 0xFFFFFFF0u); ssnd(f, 8); return fix_form(f); }, 0, 4},
    {"aiff_ssnd_offset_beyond_file", "aiff", [] { auto f = form(); comm(f); ssnd(f, 8, -1, 1000); return fix_form(f); }, 0, 0},
    {"aiff_odd_chunk_before_ssnd", "aiff", [] { auto f = form(); comm(f); f.tag("ANNO").be32(3).tag("abc").u8(0); ssnd(f, 8); return fix_form(f); },
     0, 4},

    // AIFC
    {"aifc_missing_fver", "aifc", [] { auto f = form("AIFC"); comm_c(f, "NONE"); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aifc_fver_size_8", "aifc", [] { auto f = form("AIFC"); fver(f, 8); comm_c(f, "NONE"); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aifc_fver_other_version", "aifc", [] { auto f = form("AIFC"); fver(f, 4, 1); comm_c(f, "NONE"); ssnd(f, 8); return fix_form(f); },
     SF_ERR_UNSUPPORTED},
    {"aifc_compression_ulaw", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "ulaw"); ssnd(f, 8); return fix_form(f); },
     SF_ERR_UNSUPPORTED},
    {"aifc_fl32_with_16_bits", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "fl32", 1, 16); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aifc_comm_18", "aifc", [] { auto f = form("AIFC"); fver(f); comm(f); ssnd(f, 8); return fix_form(f); }, SF_ERR_MALFORMED},
    {"aifc_sowt", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "sowt", 2, 16, 2); ssnd(f, 8); return fix_form(f); }, 0, 2},
    {"aifc_fl64", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "fl64", 1, 64, 2); ssnd(f, 16); return fix_form(f); }, 0, 2},
    {"aifc_fl64_with_32_bits", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "fl64", 1, 32); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aifc_in24_with_32_bits", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "in24", 1, 32); ssnd(f, 8); return fix_form(f); },
     SF_ERR_MALFORMED},
    {"aifc_float", "aifc", [] { auto f = form("AIFC"); fver(f); comm_c(f, "FL32", 1, 32, 2); ssnd(f, 8); return fix_form(f); }, 0, 2},
    {"aifc_none", "aifc", [] { auto f = form("AIFC"); comm_c(f, "NONE"); fver(f); ssnd(f, 8); return fix_form(f); }, 0, 4},
};

// TEST_P needs the parameter interface beside the fixture; joining the two here leaves
// temp_dir_test usable by the plain TEST_F tests.
class malformed : public temp_dir_test, public testing::WithParamInterface<malformed_case> {};

// Writes the row's bytes to a file, opens it and compares the status. For a file that opens, the
// frame count reported must also be what reading delivers.
TEST_P(malformed, status_code) {
  const malformed_case& c = GetParam();
  const std::string name = path(std::string("in.") + c.extension);
  write_file(name, c.bytes());
  auto h = sf_new();
  EXPECT_EQ(sf_open_read(h.get(), name.c_str(), 1), c.status);
  if (c.status == 0) {
    EXPECT_EQ(static_cast<long>(h->frames), c.frames);
    std::vector<float> buf(static_cast<std::size_t>(h->channels) * 64);
    // No row holds more than 5 frames, so the first read of 64 must return them all and the second
    // must report the end with 0. A new row with over 64 frames would break this.
    EXPECT_EQ(sf_read_frames(h.get(), buf.data(), 64), c.frames);
    EXPECT_EQ(sf_read_frames(h.get(), buf.data(), 64), 0);
  }
  // A failed open may leave the stream open; closing it is always safe.
  sf_close(h.get());
  // Checked after failed opens as well as successful ones: closing must leave no stream behind in
  // either case.
  EXPECT_EQ(h->file, nullptr);
}

// Names the tests after the rows, as in table/malformed.status_code/wav_empty, so that a failure
// or a filter points at a row rather than an index.
INSTANTIATE_TEST_SUITE_P(table, malformed, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<malformed_case>& info) { return std::string(info.param.name); });

// The reason a refusal gives, for the refusals a user meets most.
TEST_F(temp_dir_test, refusals_say_why) {
  // The lambdas in these rows are called on the spot, so `bytes` holds finished files, unlike the
  // functions in malformed_cases. The texts are compared whole: rewording a message in the reader
  // means changing it here.
  const struct {
    std::vector<unsigned char> bytes;
    const char* reason;
  } table[] = {
      {[] { auto f = riff(); fmt(f, 1, 0, 0x55, 16, 0, 1); wav_data(f, 4); return fix_riff(f); }(),
       "WAV sub-format 0x0055 (MPEG layer 3) is not PCM or float."},
      {[] { auto f = riff(); extensible(f, 1, 16, 2); wav_data(f, 4); return fix_riff(f); }(),
       "WAV sub-format 0x0002 (Microsoft ADPCM) is not PCM or float."},
      {[] { auto f = riff(); extensible(f, 1, 16, 1, 0x21); wav_data(f, 4); return fix_riff(f); }(),
       "WAV sub-format 00210001-0000-0010-8000-00AA00389B71 is not PCM or float."},
      {[] { auto f = riff(); fmt(f, 1, 12, 1, 16, 0, 2); wav_data(f, 4); return fix_riff(f); }(),
       "WAV integer samples of 12 bits in 2 bytes are not supported."},
      {[] { file_builder f; f.tag("hell").tag("o wo").tag("rld\n"); return f.bytes; }(), "Not a WAV, AIFF or AIFC file."},
      {{}, "The file is empty."},
      {[] { auto f = riff(); fmt(f); return fix_riff(f); }(), "The WAV file ends before its data chunk."},
      {[] { auto f = form("AIFC"); fver(f); comm_c(f, "ulaw"); ssnd(f, 8); return fix_form(f); }(),
       "AIFC compression 'ulaw' (ab) is not supported."},
      {[] { auto f = form(); comm(f); return fix_form(f); }(), "The AIFF file has no SSND chunk."},
  };
  for (const auto& t : table) {
    // One name serves all rows, the AIFF and AIFC ones included, since the reader goes by the
    // header. Each round overwrites the file of the one before.
    const std::string name = path("x.wav");
    write_file(name, t.bytes);
    auto h = sf_new();
    EXPECT_LT(sf_open_read(h.get(), name.c_str(), 0), 0) << t.reason;
    EXPECT_EQ(h->reason, t.reason);
  }
}

// --- Every truncation and many corruptions of valid files ---

const std::set<int> status_codes = {0, SF_ERR_OPEN, SF_ERR_READ, SF_ERR_NOT_RIFF, SF_ERR_MALFORMED, SF_ERR_UNSUPPORTED,
                                    SF_ERR_MEMORY, SF_ERR_STATE, SF_ERR_SEEK};

// Opens and reads the whole file; checks that what the reader claims is what it delivers.
void open_and_drain(const std::string& name, std::size_t file_size) {
  auto h = sf_new();
  const int rc = sf_open_read(h.get(), name.c_str(), 1);
  // Damage may lead to any outcome in status_codes, success included, because a changed byte can
  // still leave a valid file. A new error code must be added to that set. A failed ASSERT leaves
  // this helper but not the caller's loop.
  ASSERT_TRUE(status_codes.count(rc)) << rc;
  // Holds both ways: a refusal must give a reason, and a successful open must leave none.
  EXPECT_EQ(rc == 0, h->reason.empty()) << rc;
  if (rc == 0) {
    ASSERT_GT(h->block_align, 0);
    // A file with no frames is exempt because its data may be said to start past the end, as in
    // aiff_ssnd_offset_beyond_file. Otherwise the last frame claimed must end within the file. The
    // frame count is widened before the multiplication, so with a 64-bit size_t a huge claim
    // cannot wrap round and pass.
    if (h->frames > 0) {
      ASSERT_LE(static_cast<std::size_t>(h->data_start) + std::size_t{h->frames} * h->block_align, file_size);
    }
    std::vector<float> buf(static_cast<std::size_t>(h->channels) * 256);
    std::uint32_t total = 0;
    // Stops at 0 and at a negative error alike; an error part way leaves `total` short of the
    // claimed frames, so the check below catches it.
    for (int n; (n = sf_read_frames(h.get(), buf.data(), 256)) > 0;) total += static_cast<std::uint32_t>(n);
    EXPECT_EQ(total, h->frames);
  }
  sf_close(h.get());
}

// Supplies intact files for the tests to damage, written afresh into the test's own directory for
// each test.
class damaged : public temp_dir_test {
 protected:
  // Returns the paths of eight files: four written by this library, which also checks its writer's
  // return codes, and four by sox, which must therefore be installed. They are kept tiny because
  // the truncation test opens a file once per byte of its length.
  std::vector<std::string> originals() {
    std::vector<std::string> names;
    // Nine samples divide evenly into 3 frames of three channels or 9 of one. As 24-bit mono they
    // take 27 bytes, an odd-sized sound chunk.
    const std::vector<float> s = {0.1f, -0.2f, 0.3f, 1.5f, -0.5f, 0.25f, 0.0f, -1.0f, 0.75f};
    const struct {
      const char* name;
      int kind, format, channels;
    } ours[] = {{"o16.wav", SF_KIND_WAV, SF_FORMAT_PCM16, 3}, {"of.wav", SF_KIND_WAV, SF_FORMAT_FLOAT, 1},
                {"o24.aiff", SF_KIND_AIFF, SF_FORMAT_PCM24, 1}, {"of.aifc", SF_KIND_AIFC, SF_FORMAT_FLOAT, 3}};
    for (const auto& o : ours) {
      auto h = sf_new();
      sf_set_format(h.get(), o.format, o.channels, 8000);
      EXPECT_EQ(sf_open_write(h.get(), path(o.name).c_str(), o.kind, 1), 0);
      sf_write_frames(h.get(), s.data(), static_cast<int>(s.size()) / o.channels);
      EXPECT_EQ(sf_close(h.get()), 0);
      names.push_back(path(o.name));
    }
    // sox adds chunks of its own (COMT before COMM, "fact" in float WAV) and writes 24-bit WAV as
    // WAVE_FORMAT_EXTENSIBLE.
    for (const char* sox_output : {"-b 16 sx.aiff", "-t wavpcm -e floating-point -b 32 sx.wav", "-b 24 sx.aifc", "-b 24 sxx.wav"}) {
      // The file name is what follows the last space, the options what precedes it: "-b 16
      // sx.aiff" splits into "sx.aiff" and "-b 16". The name has to be taken first, since `args`
      // is then cut down to the options.
      std::string args = sox_output;
      const std::string file = args.substr(args.rfind(' ') + 1);
      args = args.substr(0, args.rfind(' '));
      // -n gives sox no input file and "trim 0 5s" keeps five samples per channel, so no sound
      // file has to be stored with the tests.
      EXPECT_EQ(run("sox -n -r 8000 -c 2 " + args + " " + quote(path(file)) + " trim 0 5s").status, 0);
      names.push_back(path(file));
    }
    return names;
  }
};

TEST_F(damaged, every_truncation_reads_safely) {
  for (const std::string& original : originals()) {
    const std::vector<unsigned char> full = read_file(original);
    // The copy keeps its original's extension, so a damaged file differs from a plausible one in
    // content alone.
    const std::string ext = original.substr(original.rfind('.'));
    const std::string name = path("cut" + ext);
    // Runs from the empty file up to and including the full length, so the last round also checks
    // that the undamaged file passes.
    for (std::size_t len = 0; len <= full.size(); ++len) {
      write_file(name, std::vector<unsigned char>(full.begin(), full.begin() + static_cast<long>(len)));
      SCOPED_TRACE(original + " cut to " + std::to_string(len));
      // The cut length is passed on, so frames are measured against what is left of the file and
      // not against the original.
      open_and_drain(name, len);
    }
  }
}

TEST_F(damaged, corrupted_header_bytes_read_safely) {
  for (const std::string& original : originals()) {
    const std::vector<unsigned char> full = read_file(original);
    const std::string ext = original.substr(original.rfind('.'));
    const std::string name = path("bad" + ext);
    // The first 140 bytes, or the whole file if it is shorter, are where the headers lie; going
    // further would mostly alter samples, at six opens per byte.
    for (std::size_t at = 0; at < std::min<std::size_t>(full.size(), 140); ++at) {
      // Four fixed extremes, useful for sizes and sign bits, and two single-bit flips close to the
      // real value: 0x10 becomes 0x11 and 0x00. A value may equal the byte already there; the file
      // is then intact and must still pass.
      for (unsigned value : {0x00u, 0xFFu, 0x7Fu, 0x80u, full[at] ^ 0x01u, full[at] ^ 0x10u}) {
        // Starts again from the intact bytes, so damage never adds up and the trace names the one
        // byte at fault.
        std::vector<unsigned char> bad = full;
        bad[at] = static_cast<unsigned char>(value);
        write_file(name, bad);
        SCOPED_TRACE(original + " byte " + std::to_string(at) + " = " + std::to_string(value));
        open_and_drain(name, bad.size());
      }
    }
  }
}

}  // namespace
}  // namespace audiofile_test
