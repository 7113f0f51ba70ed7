// sound_file: round trips through sox and libsndfile, files that sox writes, header layouts, and the
// conversion edge cases (rounding, clipping, PEAK, pad byte, 80-bit rates).
#include "audiofile/sound_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools.h"

namespace audiofile_test {
namespace {

// Writes sound files through the sf_ calls and checks each result from outside and inside: against
// the raw bytes, against what sox, libsndfile and ffprobe report, and against the library's own
// reader. The expected_ helpers model the conversion rules separately, so a test compares two
// computations and not the library with itself. Most tests go through write_sound and read_all,
// which keep the call order a handle needs: sf_new, then sf_set_format and sf_open_write or just
// sf_open_read, then the frame calls, then sf_close. Files live under the fixture's path(), and
// two31 turns a left-justified 32-bit sample into a float.
constexpr double two31 = 2147483648.0;

// --- The signal every round trip writes ---

std::vector<float> make_signal(std::size_t frames, int channels) {
  // The first frames are the values that matter for conversion: zero, the exact halfway case of the
  // integer formats (0.5), full scale, and values one step from zero.
  static const float specials[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.0f / 32767, -2.0f / 32767, 0.25f, -0.999f, 0.125f};
  // Samples are interleaved, one value per channel for each frame: in stereo, frame 2 of channel 1
  // sits at index 2 * 2 + 1 = 5.
  std::vector<float> s(frames * static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      float x;
      // A signal of ten frames or fewer holds nothing but the special values; the sine starts at
      // frame 10.
      if (f < std::size(specials)) {
        // Odd channels get the opposite sign, so swapped or merged channels show up as wrong
        // values while the magnitudes, and so the peaks, stay equal in these frames.
        x = c % 2 ? -specials[f] : specials[f];
      } else {
        // The sine stays within 0.9 of zero, so it can't outdo the full-scale specials. In any
        // signal of at least four frames each channel's peak is therefore 1.0 at frame 3, and
        // frame 4 ties with it.
        x = 0.9f * std::sin(static_cast<float>(f) * 0.071f * static_cast<float>(c + 1)) /
            static_cast<float>(c + 1);
      }
      s[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = x;
    }
  }
  return s;
}

// A NaN fails both comparisons and comes back unchanged, so a caller that may hold one has to
// replace it before the result is converted to an integer.
float clip(float x) { return x >= 1.0f ? 1.0f : (x <= -1.0f ? -1.0f : x); }

// The integer a sample becomes in the file, left-justified to 32 bits (how sox and libsndfile hand
// integer samples back): rounded to nearest with halves to even, 24-bit as the top three bytes.
std::int32_t expected_int32(float x, int format) {
  const double c = clip(x);
  switch (format) {
    // The scale is 32767 on both sides of zero, so -1.0 gives -32767 and -32768 is not produced.
    // For example 0.5 gives 16383.5, rounds to 16384 and is returned as 16384 * 65536 =
    // 0x40000000. The product fits 32 bits because the factor is at most 32767.
    case SF_FORMAT_PCM16: return static_cast<std::int32_t>(std::nearbyint(c * 32767.0)) * 65536;
    case SF_FORMAT_PCM24:
      // Rounding happens at 32 bits and the low byte is then dropped, which moves negative values
      // down, not towards zero: -1.0 becomes 0x80000001 and then 0x80000000. The mask is applied
      // to the unsigned form to keep the bit pattern.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(c * 2147483647.0))) &
                                       0xFFFFFF00u);
    default: return static_cast<std::int32_t>(std::nearbyint(c * 2147483647.0));
  }
}

// What our own reader gives back for a sample written as x.
float expected_read(float x, int format) {
  switch (format) {
    // Writing scales by 32767 but reading divides by 32768, so full scale does not survive: 1.0 is
    // stored as 32767 and read as 32767 / 32768. The division by 65536 is exact, since it undoes
    // the left-justification.
    case SF_FORMAT_PCM16: return static_cast<float>((expected_int32(x, format) / 65536) / 32768.0);
    case SF_FORMAT_FLOAT: return x;
    // The division is done in double and rounded once to float. A 32-bit 1.0 is stored as
    // 2147483647 and rounds back to 1.0, while the 24-bit one, 0x7FFFFF00, fits a float exactly
    // and stays just below 1.0.
    default: return static_cast<float>(expected_int32(x, format) / two31);
  }
}

// Walks the interleaved samples once and keeps the largest magnitude and its frame for each
// channel. In stereo, index 5 belongs to channel 5 % 2 = 1 and frame 5 / 2 = 2.
std::vector<sf_peak> expected_peaks(const std::vector<float>& s, int channels, bool clip_float, int format) {
  std::vector<sf_peak> peaks(static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Integer formats count as clipped whatever the flag says, because their stored samples are
    // clipped too. For float data the flag decides.
    const float x = (format != SF_FORMAT_FLOAT || clip_float) ? clip(s[i]) : s[i];
    sf_peak& p = peaks[i % static_cast<std::size_t>(channels)];
    // The strict comparison keeps the first frame of a tie, and leaves a silent channel at its
    // initial record.
    if (std::fabs(x) > p.value) {
      p.value = std::fabs(x);
      p.frame = static_cast<std::uint32_t>(i / static_cast<std::size_t>(channels));
    }
  }
  return peaks;
}

// The default stands for both 32-bit formats, PCM32 and float.
int bits_of(int format) {
  switch (format) {
    case SF_FORMAT_PCM8: return 8;
    case SF_FORMAT_PCM16: return 16;
    case SF_FORMAT_PCM24: return 24;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 32;
  }
}

// Writes the samples in several calls of uneven length, as the decoder's periods would.
int write_sound(const std::string& name, int kind, int format, int channels, long rate, const std::vector<float>& s,
               int clip_flag = 1) {
  // Returns 0 on success, otherwise the code of the call that failed, or -100 when a write does
  // not take every frame it was given. An early return drops the handle, which its owning pointer
  // then releases.
  auto h = sf_new();
  if (int rc = sf_set_format(h.get(), format, channels, rate); rc != 0) return rc;
  if (int rc = sf_open_write(h.get(), name.c_str(), kind, clip_flag); rc != 0) return rc;
  // Integer division leaves out an incomplete last frame, so s should hold a whole number of
  // frames.
  const int frames = static_cast<int>(s.size()) / channels;
  int done = 0;
  // The steps run 1, 4, 13, 40, 121, 364 and so on. For 1001 frames they add up to 543 after six
  // calls, and the seventh is cut from 1093 to the remaining 458. An empty signal makes no write
  // call, so the file is opened and closed with no samples.
  for (int step = 1; done < frames; step = step * 3 + 1) {
    const int n = std::min(step, frames - done);
    if (int rc = sf_write_frames(h.get(), s.data() + static_cast<std::size_t>(done) * channels, n); rc != n) return -100;
    done += n;
  }
  return sf_close(h.get());
}

// The handle is kept beside the samples because tests look at its header fields, peaks and reason
// after the file is closed or has failed to open. The status is that of the first failing step, or
// else the result of sf_close.
struct read_back {
  int status = 0;
  std::unique_ptr<sound_file> handle;
  std::vector<float> samples;
};

read_back read_all(const std::string& name, int rescale = 0) {
  read_back r;
  r.handle = sf_new();
  r.status = sf_open_read(r.handle.get(), name.c_str(), rescale);
  // On failure the handle still goes back to the caller, whose messages print its reason.
  if (r.status != 0) return r;
  // The block can be sized no earlier than this, because the channel count comes from the header
  // that sf_open_read parsed.
  std::vector<float> block(static_cast<std::size_t>(100) * r.handle->channels);
  for (;;) {
    // The count is in frames, not samples: a negative value is an error code, 0 is the end of the
    // data, and a short count near the end is normal. After an error, the samples read so far stay
    // in the result.
    const int n = sf_read_frames(r.handle.get(), block.data(), 100);
    if (n < 0) {
      r.status = n;
      return r;
    }
    if (n == 0) break;
    r.samples.insert(r.samples.end(), block.begin(), block.begin() + static_cast<long>(n) * r.handle->channels);
  }
  r.status = sf_close(r.handle.get());
  return r;
}

// Compares the fields the reader derives from the header with what was asked for. The format tag
// is 3 for the two floating-point formats and 1 for integers, for AIFF and AIFC as well as for
// WAV.
void expect_parameters(const sound_file& h, int kind, int format, int channels, long rate) {
  EXPECT_EQ(h.file_kind, kind);
  EXPECT_EQ(h.format, format);
  EXPECT_EQ(h.channels, channels);
  EXPECT_EQ(h.rate, static_cast<std::uint32_t>(rate));
  EXPECT_EQ(h.bits, bits_of(format));
  EXPECT_EQ(h.format_tag, format == SF_FORMAT_FLOAT || format == SF_FORMAT_DOUBLE ? 3 : 1);
}

// The name serves twice: as part of the test's name and as the extension of the file being
// written.
const char* kind_name(int kind) { return kind == SF_KIND_WAV ? "wav" : kind == SF_KIND_AIFF ? "aiff" : "aifc"; }
const char* format_name(int format) {
  switch (format) {
    case SF_FORMAT_PCM16: return "pcm16";
    case SF_FORMAT_PCM24: return "pcm24";
    case SF_FORMAT_PCM32: return "pcm32";
    default: return "float";
  }
}

// libsndfile's format word: major type (WAV 1, AIFF 2, AIFC is AIFF to it) and subtype.
unsigned libsndfile_format(int kind, int format) {
  // The tests compare the whole word, so extra flag bits would fail them too. WAV with 16-bit
  // samples, for example, is 0x10000 | 2 = 0x10002.
  const unsigned major = kind == SF_KIND_WAV ? 0x10000 : 0x20000;
  switch (format) {
    case SF_FORMAT_PCM16: return major | 2;
    case SF_FORMAT_PCM24: return major | 3;
    case SF_FORMAT_PCM32: return major | 4;
    default: return major | 6;
  }
}

// --- Round trips: every kind and sample format we write, read back by sox, libsndfile and us ---

struct round_trip_case {
  int kind;
  int format;
  int channels;
  long rate;
};

// GoogleTest wants these names unique and made of letters, digits and underscores; the first case
// becomes wav_pcm16_1ch_44100. Two cases that differ in none of the four fields would collide.
std::string case_name(const testing::TestParamInfo<round_trip_case>& info) {
  return std::string(kind_name(info.param.kind)) + "_" + format_name(info.param.format) + "_" +
         std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate);
}

class round_trip : public temp_dir_test, public testing::WithParamInterface<round_trip_case> {};

TEST_P(round_trip, read_back_by_sox_libsndfile_and_us) {
  const round_trip_case& c = GetParam();
  const std::size_t frames = 1001;  // odd: the 24-bit mono AIFF cases end with a pad byte
  const std::vector<float> s = make_signal(frames, c.channels);
  const std::string name = path(std::string("out.") + kind_name(c.kind));
  // A failure here ends the test, since the checks that follow all need a complete file.
  ASSERT_EQ(write_sound(name, c.kind, c.format, c.channels, c.rate, s), 0);

  const std::vector<unsigned char> bytes = read_file(name);
  // The two tags checked next reach up to byte 12, so the length is settled first.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(text_at(bytes, 0, 4), c.kind == SF_KIND_WAV ? "RIFF" : "FORM");
  EXPECT_EQ(text_at(bytes, 8, 4), c.kind == SF_KIND_WAV ? "WAVE" : c.kind == SF_KIND_AIFF ? "AIFF" : "AIFC");

  // sox
  const sox_info si = sox_read_info(name);
  ASSERT_TRUE(si.ok) << name;
  EXPECT_EQ(si.channels, c.channels);
  EXPECT_EQ(si.rate, c.rate);
  EXPECT_EQ(si.samples, static_cast<long>(frames));
  EXPECT_EQ(si.bits, bits_of(c.format));
  EXPECT_EQ(si.is_float, c.format == SF_FORMAT_FLOAT);
  if (c.format == SF_FORMAT_FLOAT) {
    // sox carries samples as 32-bit integers inside and converts floats in single precision, so a
    // float comes back within one unit in its last place; libsndfile below gives them back exactly.
    const std::vector<float> got = sox_samples_float(name);
    ASSERT_EQ(got.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(got[i], s[i], 1e-7) << "sample " << i;
  } else {
    // sox hands back left-justified 32-bit values, so one integer model covers the 16, 24 and
    // 32-bit cases.
    const std::vector<std::int32_t> got = sox_samples_int32(name);
    ASSERT_EQ(got.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(got[i], expected_int32(s[i], c.format)) << "sample " << i;
  }

  // libsndfile
  const sndfile_info li = sndfile_read_info(name);
  ASSERT_TRUE(li.ok) << li.report;
  EXPECT_EQ(li.channels, c.channels);
  EXPECT_EQ(li.rate, c.rate);
  EXPECT_EQ(li.frames, static_cast<long>(frames));
  // The report goes into the message because it shows how libsndfile parsed the header.
  EXPECT_EQ(li.format, libsndfile_format(c.kind, c.format)) << li.report;
  if (c.format == SF_FORMAT_FLOAT) {
    // The second path is a scratch file for the tool's output, in the same temporary directory.
    const std::vector<float> got = sndfile_samples_float(name, path("lsf.raw"));
    ASSERT_EQ(got.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(got[i], s[i]) << "sample " << i;
  } else {
    const std::vector<std::int32_t> got = sndfile_samples_int32(name, path("lsf.raw"));
    ASSERT_EQ(got.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(got[i], expected_int32(s[i], c.format)) << "sample " << i;
  }

  // our reader, with the PEAK chunk
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  const sound_file& h = *r.handle;
  expect_parameters(h, c.kind, c.format, c.channels, c.rate);
  EXPECT_EQ(h.frames, frames);
  ASSERT_EQ(r.samples.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(r.samples[i], expected_read(s[i], c.format)) << "sample " << i;
  // The flag is true because write_sound was called with its default clip_flag of 1.
  const std::vector<sf_peak> peaks = expected_peaks(s, c.channels, true, c.format);
  ASSERT_EQ(h.peaks.size(), peaks.size());
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    EXPECT_EQ(h.peaks[i].value, peaks[i].value) << "channel " << i;
    EXPECT_EQ(h.peaks[i].frame, peaks[i].frame) << "channel " << i;
  }
  EXPECT_NE(h.peak_time_pos, 0u);
}

std::vector<round_trip_case> round_trip_cases() {
  std::vector<round_trip_case> cases;
  // The rates are dealt out in turn and not crossed with every format. Since each format uses two
  // of them, mono cases get 44100, 22050 and 96000, and stereo cases 48000, 8000 and 11025. A
  // third channel count would change that pairing.
  const long rates[] = {44100, 48000, 22050, 8000, 96000, 11025};
  int r = 0;
  for (int kind : {SF_KIND_WAV, SF_KIND_AIFF, SF_KIND_AIFC}) {
    for (int format : {SF_FORMAT_PCM16, SF_FORMAT_PCM24, SF_FORMAT_PCM32, SF_FORMAT_FLOAT}) {
      if (kind == SF_KIND_AIFF && format == SF_FORMAT_FLOAT) continue;  // written as AIFC: its own test
      for (int channels : {1, 2}) cases.push_back({kind, format, channels, rates[r++ % 6]});
    }
  }
  // Two cases beyond stereo, added by hand: they exercise peak records and frame sizes that one
  // and two channels don't reach.
  cases.push_back({SF_KIND_WAV, SF_FORMAT_PCM24, 5, 32000});
  cases.push_back({SF_KIND_AIFC, SF_FORMAT_FLOAT, 3, 16000});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, round_trip, testing::ValuesIn(round_trip_cases()), case_name);

// --- Files that sox and ffmpeg write ---

struct tool_file_case {
  const char* name;
  const char* tool;  // "sox" or "ffmpeg"
  const char* args;  // output options
  int kind;
  int format;
  int channels;
  long rate;
};

class tool_written : public temp_dir_test, public testing::WithParamInterface<tool_file_case> {};

TEST_P(tool_written, read_with_parameters_and_values) {
  const tool_file_case& c = GetParam();
  const std::string name = path(c.name);
  const std::string rate = std::to_string(c.rate), channels = std::to_string(c.channels);
  // Both tools make 0.05 seconds of a 440 Hz sine, which is 2400 frames at 48000. The expected
  // values come from libsndfile reading the same file, so the tests don't depend on the exact
  // waveform or level a tool produces.
  const std::string command =
      std::string(c.tool) == "sox"
          ? "sox -R -D -n -r " + rate + " -c " + channels + " " + c.args + " " + quote(name) + " synth 0.05 sine 440 gain -1"
          : "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=f=440:d=0.05:sample_rate=" + rate +
                " -af volume=0.9 -ac " + channels + " " + c.args + " " + quote(name);
  // A tool that fails ends the case here, with the command line in the message so that it can be
  // repeated by hand.
  ASSERT_EQ(run(command).status, 0) << command;
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0) << r.handle->reason;
  const sound_file& h = *r.handle;
  expect_parameters(h, c.kind, c.format, c.channels, c.rate);
  const sndfile_info si = sndfile_read_info(name);
  EXPECT_EQ(static_cast<long>(h.frames), si.frames);
  EXPECT_EQ(r.samples.size(), static_cast<std::size_t>(si.frames) * c.channels);
  // Doubles take the float path as well: our reader delivers floats, so both sides are compared
  // after narrowing.
  if (c.format == SF_FORMAT_FLOAT || c.format == SF_FORMAT_DOUBLE) {
    const std::vector<float> want = sndfile_samples_float(name, path("lsf.raw"));
    ASSERT_EQ(want.size(), r.samples.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.samples[i], want[i]) << "sample " << i;
  } else {
    const std::vector<std::int32_t> want = sndfile_samples_int32(name, path("lsf.raw"));
    ASSERT_EQ(want.size(), r.samples.size());
    // One divisor serves each integer width because the values are left-justified. An 8-bit sample
    // 64 steps above the middle arrives as 64 * 2^24 = 2^30 and must read as 0.5.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.samples[i], static_cast<float>(want[i] / two31)) << i;
  }
}

// Without a -t or -rf64 option the extension decides the container, so a row's name and options
// belong together. The rows with "-t wavpcm" get the plain PCM header, in contrast to the
// extensible ones further down. The kind column says what the header holds, which may differ from
// the name, as in the sowt row.
const tool_file_case tool_cases[] = {
    {"w16.wav", "sox", "-t wavpcm -b 16 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM16, 2, 44100},
    {"w24.wav", "sox", "-t wavpcm -b 24 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM24, 1, 48000},
    {"w32.wav", "sox", "-t wavpcm -b 32 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM32, 2, 22050},
    {"wf.wav", "sox", "-t wavpcm -b 32 -e floating-point", SF_KIND_WAV, SF_FORMAT_FLOAT, 2, 32000},
    {"a16.aiff", "sox", "-b 16 -e signed-integer", SF_KIND_AIFF, SF_FORMAT_PCM16, 1, 44100},
    {"a24.aif", "sox", "-b 24 -e signed-integer", SF_KIND_AIFF, SF_FORMAT_PCM24, 2, 96000},
    {"a32.aiff", "sox", "-b 32 -e signed-integer", SF_KIND_AIFF, SF_FORMAT_PCM32, 1, 8000},
    {"cf.aifc", "sox", "-b 32 -e floating-point", SF_KIND_AIFC, SF_FORMAT_FLOAT, 2, 44100},
    {"cn.aifc", "sox", "-b 16 -e signed-integer", SF_KIND_AIFC, SF_FORMAT_PCM16, 2, 11025},
    {"cn24.afc", "sox", "-t aifc -b 24 -e signed-integer", SF_KIND_AIFC, SF_FORMAT_PCM24, 1, 22050},
    // WAVE_FORMAT_EXTENSIBLE: what sox writes by default past 16 bits or 2 channels.
    {"x24.wav", "sox", "-b 24 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM24, 1, 48000},
    {"x32.wav", "sox", "-b 32 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM32, 2, 44100},
    {"xf.wav", "sox", "-b 32 -e floating-point", SF_KIND_WAV, SF_FORMAT_FLOAT, 2, 44100},
    {"x6.wav", "sox", "-b 16 -e signed-integer", SF_KIND_WAV, SF_FORMAT_PCM16, 6, 8000},
    {"fx24.wav", "ffmpeg", "-c:a pcm_s24le", SF_KIND_WAV, SF_FORMAT_PCM24, 2, 44100},
    {"fxf.wav", "ffmpeg", "-c:a pcm_f32le", SF_KIND_WAV, SF_FORMAT_FLOAT, 1, 44100},
    {"fx3.wav", "ffmpeg", "-c:a pcm_s16le", SF_KIND_WAV, SF_FORMAT_PCM16, 3, 8000},
    // 8-bit: unsigned in WAV, signed in AIFF.
    {"w8.wav", "sox", "-b 8 -e unsigned-integer", SF_KIND_WAV, SF_FORMAT_PCM8, 1, 8000},
    {"a8.aiff", "sox", "-b 8 -e signed-integer", SF_KIND_AIFF, SF_FORMAT_PCM8, 2, 8000},
    {"fw8.wav", "ffmpeg", "-c:a pcm_u8", SF_KIND_WAV, SF_FORMAT_PCM8, 1, 8000},
    // 64-bit float.
    {"wd.wav", "sox", "-b 64 -e floating-point", SF_KIND_WAV, SF_FORMAT_DOUBLE, 1, 8000},
    {"cd.aifc", "sox", "-b 64 -e floating-point", SF_KIND_AIFC, SF_FORMAT_DOUBLE, 2, 8000},
    {"fwd.wav", "ffmpeg", "-c:a pcm_f64le", SF_KIND_WAV, SF_FORMAT_DOUBLE, 1, 8000},
    // ffmpeg writes little-endian AIFF samples as AIFC "sowt", under an .aiff name.
    {"sowt.aiff", "ffmpeg", "-c:a pcm_s16le", SF_KIND_AIFC, SF_FORMAT_PCM16, 2, 44100},
    {"fa24.aiff", "ffmpeg", "-c:a pcm_s24be", SF_KIND_AIFF, SF_FORMAT_PCM24, 1, 22050},
    // RF64.
    {"r16.wav", "ffmpeg", "-rf64 always -c:a pcm_s16le", SF_KIND_WAV, SF_FORMAT_PCM16, 2, 8000},
    {"rf.wav", "ffmpeg", "-rf64 always -c:a pcm_f32le", SF_KIND_WAV, SF_FORMAT_FLOAT, 1, 8000},
};

// GoogleTest does not accept a dot in a parameterized name, so w16.wav becomes w16_wav.
std::string tool_case_name(const testing::TestParamInfo<tool_file_case>& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (ch == '.') ch = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(table, tool_written, testing::ValuesIn(tool_cases), tool_case_name);

// --- Header layouts, byte for byte ---

class sound_file_test : public temp_dir_test {};

TEST_F(sound_file_test, wav_header_layout_integer) {
  const std::string name = path("h.wav");
  const std::vector<float> s = {0.5f, -0.25f, 0.75f, 0.0f, 0.1f, -0.9f};
  ASSERT_EQ(write_sound(name, SF_KIND_WAV, SF_FORMAT_PCM16, 2, 44100, s), 0);
  const std::vector<unsigned char> b = read_file(name);
  // The parts are 36 for the RIFF start and fmt chunk (12 + 24), 36 for JUNK (8 + 28), 8 + 8 + 16
  // for the PEAK header, its version and time, and two records, then 8 + 12 for the data chunk:
  // 124 bytes.
  ASSERT_EQ(b.size(), 36u + 36 + 8 + 8 + 16 + 8 + 12);
  EXPECT_EQ(text_at(b, 0, 4), "RIFF");
  EXPECT_EQ(le32_at(b, 4), b.size() - 8);
  EXPECT_EQ(text_at(b, 8, 4), "WAVE");
  // The room a ds64 chunk takes should the file pass 4 GiB.
  EXPECT_EQ(text_at(b, 12, 4), "JUNK");
  EXPECT_EQ(le32_at(b, 16), 28u);
  // The length is given explicitly because the expected string consists of zero bytes.
  EXPECT_EQ(text_at(b, 20, 28), std::string(28, '\0'));
  EXPECT_EQ(text_at(b, 48, 4), "fmt ");
  EXPECT_EQ(le32_at(b, 52), 16u);
  EXPECT_EQ(le16_at(b, 56), 1);       // format tag
  EXPECT_EQ(le16_at(b, 58), 2);       // channels
  EXPECT_EQ(le32_at(b, 60), 44100u);  // rate
  // Bytes per second: 44100 frames of 2 channels times 2 bytes.
  EXPECT_EQ(le32_at(b, 64), 176400u);
  EXPECT_EQ(le16_at(b, 68), 4);   // block align
  EXPECT_EQ(le16_at(b, 70), 16);  // bits
  EXPECT_EQ(text_at(b, 72, 4), "PEAK");
  EXPECT_EQ(le32_at(b, 76), 24u);
  EXPECT_EQ(le32_at(b, 80), 1u);  // version
  // The clock is read after the file was closed, so the stamp can't be later than this on a steady
  // clock.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_LE(le32_at(b, 84), now);
  // Allows a slow run up to 60 seconds. Adding on the left keeps the unsigned values from
  // wrapping, which a subtraction could do.
  EXPECT_GE(le32_at(b, 84) + 60, now);  // the calendar time at close
  float v0, v1;
  // Each record is 8 bytes, the float value and then the frame, so channel 0 starts at 88 and
  // channel 1 at 96.
  const std::uint32_t u0 = le32_at(b, 88), u1 = le32_at(b, 96);
  // Copying the bits gives the float that was stored; a cast would convert the integer's numeric
  // value instead.
  std::memcpy(&v0, &u0, 4);
  std::memcpy(&v1, &u1, 4);
  EXPECT_EQ(v0, 0.75f);  // channel 0: 0.5, 0.75, 0.1 -> 0.75 at frame 1
  EXPECT_EQ(le32_at(b, 92), 1u);
  EXPECT_EQ(v1, 0.9f);  // channel 1: -0.25, 0, -0.9 -> 0.9 at frame 2
  EXPECT_EQ(le32_at(b, 100), 2u);
  EXPECT_EQ(text_at(b, 104, 4), "data");
  EXPECT_EQ(le32_at(b, 108), 12u);
  EXPECT_EQ(le16_at(b, 112), 16384);  // 0.5 x 32767 = 16383.5, to even
  EXPECT_EQ(le16_at(b, 114), static_cast<std::uint16_t>(-8192));  // -8191.75
}

TEST_F(sound_file_test, wav_header_layout_float_extension) {
  const std::string name = path("f.wav");
  const std::vector<float> s = {0.25f, -1.5f, 0.5f};
  ASSERT_EQ(write_sound(name, SF_KIND_WAV, SF_FORMAT_FLOAT, 1, 48000, s), 0);
  const std::vector<unsigned char> b = read_file(name);
  // Two bytes more than the integer layout at the front, because the fmt chunk carries an
  // extension size field, and a PEAK body of 16 bytes because there is one channel. The samples
  // start at 106.
  ASSERT_EQ(b.size(), 38u + 36 + 16 + 8 + 8 + 12);
  EXPECT_EQ(le32_at(b, 52), 18u);
  EXPECT_EQ(le16_at(b, 56), 3);
  EXPECT_EQ(le16_at(b, 58), 1);
  EXPECT_EQ(le32_at(b, 60), 48000u);
  EXPECT_EQ(le32_at(b, 64), 192000u);
  EXPECT_EQ(le16_at(b, 68), 4);
  EXPECT_EQ(le16_at(b, 70), 32);
  EXPECT_EQ(le16_at(b, 72), 0);  // extension size
  EXPECT_EQ(text_at(b, 74, 4), "PEAK");
  EXPECT_EQ(le32_at(b, 78), 16u);
  EXPECT_EQ(le32_at(b, 82), 1u);
  // Clipping is on by default in write_sound, so the magnitude 1.5 is recorded as 1.0. Its frame,
  // 1, is checked next.
  EXPECT_EQ(le32_at(b, 90), 0x3F800000u);  // clipped to 1.0 for PEAK
  EXPECT_EQ(le32_at(b, 94), 1u);
  EXPECT_EQ(text_at(b, 98, 4), "data");
  EXPECT_EQ(le32_at(b, 102), 12u);
  EXPECT_EQ(le32_at(b, 110), 0xBFC00000u);  // -1.5 written unchanged
  EXPECT_EQ(le32_at(b, 4), b.size() - 8);
}

TEST_F(sound_file_test, aiff_header_layout) {
  const std::string name = path("h.aiff");
  const std::vector<float> s = {0.5f, -0.5f, 1.5f, -1.5f};
  ASSERT_EQ(write_sound(name, SF_KIND_AIFF, SF_FORMAT_PCM16, 1, 22050, s), 0);
  const std::vector<unsigned char> b = read_file(name);
  // 54 bytes reach to the end of the PEAK time stamp, then come 8 for its single record, 16 for
  // the SSND header with its two fields, and 8 for four samples.
  ASSERT_EQ(b.size(), 54u + 16 + 8 + 8);
  expect_aiff_start(b, 1, 4, 16);
  const std::vector<unsigned char> rate(b.begin() + 28, b.begin() + 38);
  // The exponent 0x400D is 14 above the bias of 16383, and the mantissa starts with 0xAC44 =
  // 44100, so the value is 44100 / 2^15 * 2^14 = 22050.
  EXPECT_EQ(rate, (std::vector<unsigned char>{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(text_at(b, 38, 4), "PEAK");
  EXPECT_EQ(be32_at(b, 42), 16u);
  EXPECT_EQ(be32_at(b, 46), 1u);
  EXPECT_EQ(be32_at(b, 54), 0x3F800000u);  // 1.0 at frame 2
  EXPECT_EQ(be32_at(b, 58), 2u);
  EXPECT_EQ(text_at(b, 62, 4), "SSND");
  // The chunk size counts the offset and block size fields, 8 bytes, as well as the 8 bytes of
  // samples.
  EXPECT_EQ(be32_at(b, 66), 8u + 8);
  EXPECT_EQ(be32_at(b, 70), 0u);
  EXPECT_EQ(be32_at(b, 74), 0u);
  EXPECT_EQ(be16_at(b, 78), 16384);
  EXPECT_EQ(be16_at(b, 80), static_cast<std::uint16_t>(-16384));
  EXPECT_EQ(be16_at(b, 82), 32767);
  // Clipped to -1.0 and scaled by 32767, so the lowest value is -32767.
  EXPECT_EQ(be16_at(b, 84), static_cast<std::uint16_t>(-32767));
}

TEST_F(sound_file_test, aifc_header_layout_uncompressed) {
  const std::string name = path("h.aifc");
  ASSERT_EQ(write_sound(name, SF_KIND_AIFC, SF_FORMAT_PCM24, 2, 44100, {0.5f, -0.5f}), 0);
  const std::vector<unsigned char> b = read_file(name);
  EXPECT_EQ(text_at(b, 8, 4), "AIFC");
  EXPECT_EQ(text_at(b, 12, 4), "FVER");
  EXPECT_EQ(be32_at(b, 16), 4u);
  EXPECT_EQ(be32_at(b, 20), 0xA2805140u);
  EXPECT_EQ(text_at(b, 24, 4), "COMM");
  // 18 bytes of common fields, 4 for the compression type and 16 for its name: a length byte, 14
  // characters and a zero that makes the total even.
  EXPECT_EQ(be32_at(b, 28), 38u);
  EXPECT_EQ(be16_at(b, 32), 2);
  EXPECT_EQ(be32_at(b, 34), 1u);
  EXPECT_EQ(be16_at(b, 38), 24);
  EXPECT_EQ(text_at(b, 50, 4), "NONE");
  EXPECT_EQ(b.at(54), 14);
  EXPECT_EQ(text_at(b, 55, 14), "not compressed");
  EXPECT_EQ(b.at(69), 0);
  EXPECT_EQ(text_at(b, 70, 4), "PEAK");
  EXPECT_EQ(be32_at(b, 74), 24u);
  EXPECT_EQ(text_at(b, 102, 4), "SSND");
  EXPECT_EQ(be32_at(b, 106), 6u + 8);
  // 0.5 -> 0x40000000 (halfway, to even); -0.5 -> 0xC0000000; top three bytes, big-endian
  EXPECT_EQ(text_at(b, 118, 6), std::string("\x40\x00\x00\xC0\x00\x00", 6));
  EXPECT_EQ(be32_at(b, 4), b.size() - 8);
}

TEST_F(sound_file_test, aiff_with_float_becomes_aifc_fl32) {
  const std::string name = path("float.aiff");
  auto h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_FLOAT, 1, 44100), 0);
  ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_AIFF, 1), 0);
  // Opening changes the kind that was asked for, so code that needs the real container has to look
  // at the handle afterwards.
  EXPECT_EQ(h->file_kind, SF_KIND_AIFC);
  const float s[] = {0.25f, -0.75f, 0.5f};
  ASSERT_EQ(sf_write_frames(h.get(), s, 3), 3);
  ASSERT_EQ(sf_close(h.get()), 0);
  const std::vector<unsigned char> b = read_file(name);
  EXPECT_EQ(text_at(b, 8, 4), "AIFC");
  EXPECT_EQ(text_at(b, 12, 4), "FVER");
  // 18 + 4 as for other types, then a length byte, the 8 characters of the name and a filling
  // zero.
  EXPECT_EQ(be32_at(b, 28), 32u);  // COMM size
  EXPECT_EQ(text_at(b, 50, 4), "FL32");
  EXPECT_EQ(b.at(54), 8);
  EXPECT_EQ(text_at(b, 55, 8), "Float 32");
  EXPECT_EQ(b.at(63), 0);
  EXPECT_EQ(text_at(b, 64, 4), "PEAK");
  const sox_info si = sox_read_info(name);
  EXPECT_TRUE(si.is_float);
  EXPECT_EQ(si.samples, 3);
  // The reader takes the kind from the header: an AIFC under an ".aiff" name (what "-ofmt 3 x.aiff"
  // writes) reads as AIFC, and so does the same file under any other name.
  for (const char* other : {"float.aiff", "float.data"}) {
    // The second pass renames the file of the first, so the order of the two names in the loop
    // matters.
    if (std::string(other) != "float.aiff") std::rename(name.c_str(), path(other).c_str());
    read_back back = read_all(path(other));
    ASSERT_EQ(back.status, 0) << other;
    EXPECT_EQ(back.handle->file_kind, SF_KIND_AIFC);
    EXPECT_EQ(back.handle->format, SF_FORMAT_FLOAT);
    EXPECT_EQ(back.samples, (std::vector<float>{0.25f, -0.75f, 0.5f}));
  }
}

// --- Conversion edge cases ---

std::vector<std::int16_t> pcm16_of(const std::vector<unsigned char>& b, std::size_t at, std::size_t n, bool big) {
  std::vector<std::int16_t> v;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast to a signed type restores the sign: the two bytes of 0xC000 become -16384.
    v.push_back(static_cast<std::int16_t>(big ? be16_at(b, at + 2 * i) : le16_at(b, at + 2 * i)));
  }
  return v;
}

// Only +-0.5 land exactly halfway between two integers (x x 32767 and x x 2147483647 are exact in
// double for every float x), and there the even neighbour is also the one away from zero: the test
// pins the rounding to nearest, which a truncating conversion would miss by one.
TEST_F(sound_file_test, halfway_rounds_to_even_and_integers_always_clip) {
  // Integer samples must come out the same with clipping switched off, since a value beyond full
  // scale has no integer to go to.
  for (int clip_flag : {1, 0}) {
    const std::string name = path("r" + std::to_string(clip_flag) + ".wav");
    ASSERT_EQ(write_sound(name, SF_KIND_WAV, SF_FORMAT_PCM16, 1, 8000, {1.5f, -1.5f, 0.5f, -0.5f, 1.0f, -1.0f}, clip_flag),
              0);
    const std::vector<unsigned char> b = read_file(name);
    // In a mono 16-bit WAV the samples start at 104: 12 for the RIFF start, 36 for JUNK, 24 for
    // fmt, 24 for PEAK and 8 for the data header.
    EXPECT_EQ(pcm16_of(b, 104, 6, false), (std::vector<std::int16_t>{32767, -32767, 16384, -16384, 32767, -32767}))
        << "clip " << clip_flag;
  }
  // 32-bit: 0.5 x 2147483647 = 1073741823.5 goes to the even 1073741824.
  const std::string name = path("r32.aiff");
  ASSERT_EQ(write_sound(name, SF_KIND_AIFF, SF_FORMAT_PCM32, 1, 8000, {0.5f, -0.5f, 2.0f, -2.0f}), 0);
  const std::vector<unsigned char> b = read_file(name);
  // A mono AIFF has its first sample at 78, and each of these takes 4 bytes.
  EXPECT_EQ(be32_at(b, 78), 0x40000000u);
  EXPECT_EQ(be32_at(b, 82), 0xC0000000u);
  EXPECT_EQ(be32_at(b, 86), 0x7FFFFFFFu);
  // -2.0 is clipped to -1.0 and scaled to -2147483647, one above the lowest 32-bit value.
  EXPECT_EQ(be32_at(b, 90), 0x80000001u);
}

TEST_F(sound_file_test, pcm24_is_the_top_three_bytes_of_the_32_bit_value) {
  // 2^-23 x 2147483647 = 255.99997 -> 256 = 0x00000100 -> bytes 00 00 01 (most significant first);
  // 2^-24 x 2147483647 = 127.99998 -> 128 = 0x00000080 -> its low byte is dropped: 00 00 00.
  const std::string name = path("t.wav");
  const float tiny = std::ldexp(1.0f, -23), tinier = std::ldexp(1.0f, -24);
  ASSERT_EQ(write_sound(name, SF_KIND_WAV, SF_FORMAT_PCM24, 1, 8000, {tiny, tinier, -tiny, 1.0f}), 0);
  const std::vector<unsigned char> b = read_file(name);
  const std::size_t d = 104;
  // Three bytes per sample, least significant first. -2^-23 becomes -256 = 0xFFFFFF00 and keeps FF
  // FF FF, and 1.0 becomes 0x7FFFFFFF and keeps 7F FF FF.
  EXPECT_EQ(text_at(b, d, 12), std::string("\x01\x00\x00" "\x00\x00\x00" "\xFF\xFF\xFF" "\xFF\xFF\x7F", 12));
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  // The smaller value is lost with the dropped byte, and full scale comes back as 8388607 /
  // 8388608.
  EXPECT_EQ(r.samples, (std::vector<float>{tiny, 0.0f, -tiny, static_cast<float>(0x7FFFFF00 / two31)}));
}

TEST_F(sound_file_test, float_clip_affects_only_peak_and_rescale_undoes_it) {
  const std::vector<float> s = {0.5f, 1.5f, -0.25f};
  for (int clip_flag : {1, 0}) {
    const std::string name = path("c" + std::to_string(clip_flag) + ".wav");
    ASSERT_EQ(write_sound(name, SF_KIND_WAV, SF_FORMAT_FLOAT, 1, 44100, s, clip_flag), 0);
    read_back plain = read_all(name, 0);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.samples, s) << "the data keeps 1.5 either way";
    ASSERT_EQ(plain.handle->peaks.size(), 1u);
    // The flag shows up in the recorded peak alone: 1.5 limited to 1.0, or 1.5 as it is.
    EXPECT_EQ(plain.handle->peaks[0].value, clip_flag ? 1.0f : 1.5f);
    EXPECT_EQ(plain.handle->peaks[0].frame, 1u);
    read_back scaled = read_all(name, 1);
    ASSERT_EQ(scaled.status, 0);
    if (clip_flag) {
      // Rescaling goes by the PEAK chunk and not by the samples, so a clipped record leaves the
      // 1.5 in the data as it was.
      EXPECT_EQ(scaled.samples, s) << "PEAK 1.0: nothing to undo";
    } else {
      // The factor is the inverse of the peak, about 0.667: it brings 1.5 to 1.0 and 0.5 to about
      // 0.333.
      EXPECT_FLOAT_EQ(scaled.handle->rescale_factor, 1.0f / 1.5f);
      EXPECT_FLOAT_EQ(scaled.samples[1], 1.0f);
      EXPECT_FLOAT_EQ(scaled.samples[0], 0.5f / 1.5f);
    }
  }
  // Integer files are never rescaled.
  const std::string name = path("i.aiff");
  ASSERT_EQ(write_sound(name, SF_KIND_AIFF, SF_FORMAT_PCM16, 1, 44100, {0.5f, 1.5f}, 0), 0);
  read_back r = read_all(name, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.samples, (std::vector<float>{16384 / 32768.0f, 32767 / 32768.0f}));
}

TEST_F(sound_file_test, peak_ties_keep_the_first_frame_across_calls) {
  const std::string name = path("p.aifc");
  auto h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, 2, 44100), 0);
  ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_AIFC, 1), 0);
  const float a[] = {0.1f, 0.0f, -0.8f, 0.3f, 0.8f, 0.3f};  // channel 0 ties at frames 1 and 2
  const float b[] = {0.8f, -0.7f, 0.2f, 0.7f};              // and again at frame 3; channel 1 ties 3, 4
  ASSERT_EQ(sf_write_frames(h.get(), a, 3), 3);
  ASSERT_EQ(sf_write_frames(h.get(), b, 2), 2);
  // The records are kept up to date by each write and can be looked at before the file is closed.
  ASSERT_EQ(h->peaks.size(), 2u);
  EXPECT_EQ(h->peaks[0].value, 0.8f);
  EXPECT_EQ(h->peaks[0].frame, 1u);
  EXPECT_EQ(h->peaks[1].value, 0.7f);
  EXPECT_EQ(h->peaks[1].frame, 3u);
  ASSERT_EQ(sf_close(h.get()), 0);
  EXPECT_EQ(h->peaks[0].frame, 1u) << "the records stay after close, for the PEAK report";
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.handle->peaks[0].frame, 1u);
  EXPECT_EQ(r.handle->peaks[1].frame, 3u);
  EXPECT_EQ(r.handle->peaks[1].value, 0.7f);
}

// 16-bit WAV of one and two channels, whatever the length of a call: every sample the integer of the
// rounding rule, every channel's PEAK the largest magnitude at its first frame, also where a call holds a
// sample outside -1..1 or not a number among others, and where ties fall across calls.
TEST_F(sound_file_test, pcm16_wav_samples_and_peaks_for_every_call_length) {
  // A fixed seed and wrapping unsigned arithmetic give the same signal on every run, so a failure
  // can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xffff) / 32768.0f - 1.0f;   // -1 .. 1 - 2^-15
  };
  for (int channels : {1, 2})
    for (int frames : {1, 2, 3, 4, 5, 7, 8, 13, 100}) {
      for (int outside : {0, 1, 2}) {
        std::vector<float> s(static_cast<std::size_t>(frames * channels));
        for (float& x : s) x = next();
        // Negative zero must convert to 0 and must not disturb the peak.
        s[0] = -0.0f;
        if (s.size() > 2) s[2] = 0.5f, s[1] = -0.5f;
        // Indices 3 and 5 fall in the same channel for mono and for stereo, in frames 3 and 5 or 1
        // and 2, so the later one must not take over the peak's frame.
        if (s.size() > 5) s[5] = -s[3];   // a tie, after the first
        // Frames 1 and 4 of channel 0 get the same magnitude. With calls of 3 frames they lie in
        // different calls, so the first frame has to be remembered from one call to the next. This
        // replaces some of the values set just before.
        if (frames >= 5) s[static_cast<std::size_t>(channels)] = 0.99f, s[static_cast<std::size_t>(4 * channels)] = -0.99f;   // across calls
        // The out-of-range value and the NaN are placed last so that the assignments above can't
        // overwrite them. The one must be stored and recorded as full scale, the other stored as 0
        // and left out of the peak.
        if (outside == 1) s[s.size() / 2] = 1.25f;
        if (outside == 2) s[s.size() - 1] = std::nanf("");
        const std::string name = path("e.wav");
        // Written in calls of 3 frames, so that blocks and ties meet at the calls' ends.
        auto h = sf_new();
        ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, channels, 8000), 0);
        ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_WAV, 1), 0);
        // The last call takes what is left over: 100 frames make 33 calls of 3 and one of 1.
        for (int f = 0; f < frames; f += 3) {
          const int n = std::min(3, frames - f);
          ASSERT_EQ(sf_write_frames(h.get(), s.data() + f * channels, n), n);
        }
        ASSERT_EQ(sf_close(h.get()), 0);
        // The expected peaks are computed over the whole signal at once, with no notion of calls,
        // so carrying them wrongly between calls shows as a difference.
        std::vector<float> value(static_cast<std::size_t>(channels), 0.0f);
        std::vector<std::uint32_t> frame(static_cast<std::size_t>(channels), 0);
        for (int f = 0; f < frames; ++f)
          for (int c = 0; c < channels; ++c) {
            float x = s[static_cast<std::size_t>(f * channels + c)];
            // Only a NaN differs from itself. It is replaced before clip, which would pass it
            // through.
            if (x != x) x = 0;
            const float m = std::fabs(clip(x));
            if (m > value[static_cast<std::size_t>(c)]) value[static_cast<std::size_t>(c)] = m, frame[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(f);
          }
        const std::vector<unsigned char> b = read_file(name);
        std::size_t data = 12;   // the data chunk, after the chunks before it (PEAK grows with the channels)
        while (data + 8 <= b.size() && text_at(b, data, 4) != "data") data += 8 + le32_at(b, data + 4);
        ASSERT_LE(data + 8 + 2 * s.size(), b.size());
        const std::vector<std::int16_t> got = pcm16_of(b, data + 8, s.size(), false);
        for (std::size_t i = 0; i < s.size(); ++i) {
          const float x = s[i] != s[i] ? 0.0f : s[i];
          // Multiplying by 65536 brings the stored integer to the left-justified form that
          // expected_int32 returns.
          ASSERT_EQ(got[i] * 65536, expected_int32(x, SF_FORMAT_PCM16))
              << channels << " channels, " << frames << " frames, sample " << i << " of " << s[i];
        }
        for (int c = 0; c < channels; ++c) {
          EXPECT_EQ(h->peaks[static_cast<std::size_t>(c)].value, value[static_cast<std::size_t>(c)]) << channels << "/" << frames << "/" << outside;
          EXPECT_EQ(h->peaks[static_cast<std::size_t>(c)].frame, frame[static_cast<std::size_t>(c)]) << channels << "/" << frames << "/" << outside;
        }
      }
    }
}

TEST_F(sound_file_test, odd_data_gets_a_pad_byte_counted_in_the_riff_or_form_size) {
  const std::vector<float> s = {0.1f, 0.2f, 0.3f};  // 3 frames x 3 bytes = 9
  const std::string aiff = path("odd.aiff"), wav = path("odd.wav");
  ASSERT_EQ(write_sound(aiff, SF_KIND_AIFF, SF_FORMAT_PCM24, 1, 44100, s), 0);
  ASSERT_EQ(write_sound(wav, SF_KIND_WAV, SF_FORMAT_PCM24, 1, 44100, s), 0);
  const std::vector<unsigned char> a = read_file(aiff);
  // 78 bytes of header, 9 of samples and 1 of padding.
  ASSERT_EQ(a.size(), 78u + 9 + 1);
  EXPECT_EQ(a.back(), 0);
  EXPECT_EQ(be32_at(a, 4), a.size() - 8) << "the FORM size counts the pad byte, so it matches the file";
  // The chunk's own size leaves the pad byte out, unlike the FORM size: 9 bytes of samples and 8
  // for the two leading fields.
  EXPECT_EQ(be32_at(a, 66), 9u + 8);
  const std::vector<unsigned char> w = read_file(wav);
  ASSERT_EQ(w.size(), 104u + 9 + 1);
  EXPECT_EQ(w.back(), 0);
  EXPECT_EQ(le32_at(w, 4), w.size() - 8) << "the RIFF size counts the pad byte";
  // The data size stays at the true 9 bytes, so a reader does not take the padding for sound.
  EXPECT_EQ(le32_at(w, 100), 9u);
  // Both still read back fully, by us and by sox.
  for (const std::string& name : {aiff, wav}) {
    read_back r = read_all(name);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.samples.size(), 3u);
    EXPECT_EQ(sox_read_info(name).samples, 3);
    const sndfile_info si = sndfile_read_info(name);
    EXPECT_EQ(si.frames, 3) << si.report;
    EXPECT_EQ(si.report.find("Should"), std::string::npos) << si.report;  // libsndfile's complaints
  }
}

TEST_F(sound_file_test, extended_float_of_common_rates) {
  struct rate_bytes {
    double rate;
    unsigned char bytes[10];
  };
  // The first two bytes are the sign and an exponent with bias 16383, and the mantissa keeps its
  // leading one. So 1 is 3F FF 80, -1 sets the top bit to give BF FF, and 4294967295 has exponent
  // 0x401E, 31 above the bias, with 32 mantissa bits set. Zero is ten zero bytes.
  const rate_bytes table[] = {
      {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},   {11025, {0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {16000, {0x40, 0x0C, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},  {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {32000, {0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},  {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},  {88200, {0x40, 0x0F, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},  {192000, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},         {-1, {0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0.5, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},       {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {65535, {0x40, 0x0E, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},  {4294967295.0, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const rate_bytes& t : table) {
    unsigned char got[10];
    DoubleToIEEE80(t.rate, got);
    EXPECT_EQ(std::memcmp(got, t.bytes, 10), 0) << t.rate;
    // The same rows check the way back, and with exact equality, since each value is exact in both
    // forms.
    EXPECT_EQ(IEEE80ToDouble(t.bytes), t.rate);
  }
  // Values that need the low mantissa word survive the round trip exactly.
  for (double v : {1.0 / 3.0, 44100.5, 1e-300, 6.02e23, -2.5e-5}) {
    unsigned char b[10];
    DoubleToIEEE80(v, b);
    EXPECT_EQ(IEEE80ToDouble(b), v);
  }
  // sox writes the same ten bytes for a rate.
  for (long rate : {7350L, 22050L, 44100L, 50000L}) {
    const std::string name = path("r" + std::to_string(rate) + ".aiff");
    ASSERT_EQ(run("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 " + quote(name) + " trim 0 10s").status, 0);
    const std::vector<unsigned char> b = read_file(name);
    const std::size_t comm = find_chunk(b, "COMM", true);
    ASSERT_NE(comm, std::string::npos);
    unsigned char mine[10];
    DoubleToIEEE80(static_cast<double>(rate), mine);
    // The rate lies 16 bytes into the COMM chunk: 8 for the chunk header, then 2 for channels, 4
    // for frames and 2 for bits.
    EXPECT_EQ(std::memcmp(mine, b.data() + comm + 16, 10), 0) << rate;
  }
}

TEST(sound_file_routines, double_to_ulong_and_byte_order) {
  EXPECT_EQ(DoubleToUlong(3.9), 3u);
  // A value at or above 2^31 does not fit a signed 32-bit integer, so the conversion has to keep
  // the top bit as well as truncate 5.7 to 5.
  EXPECT_EQ(DoubleToUlong(2147483648.0 + 5.7), 0x80000005u);
  EXPECT_EQ(DoubleToUlong(4294967295.0), 0xFFFFFFFFu);
  testing::internal::CaptureStderr();
  // For a negative value the test pins the message alone and ignores the number returned.
  DoubleToUlong(-1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE80:DoubleToUlong: val < 0\n");
  const std::uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  // The lowest-addressed byte of the integer 1 is 1 on a little-endian machine, where the expected
  // answer is 3; on a big-endian one it is 0.
  EXPECT_EQ(byteswap_order(), first == 1 ? 3 : 0);
}

TEST(sound_file_routines, kind_from_name) {
  // Literal numbers pin the values of the kinds as well as the matching. Case does not matter, the
  // last extension decides, and the dot is required: ".wav" counts but "wav" does not.
  const struct {
    const char* name;
    int kind;
  } table[] = {
      {"out.wav", 1},   {"OUT.WAV", 1},    {"x.aif", 3},     {"x.AIFF", 3},  {"x.afc", 4},      {"X.AFC", 4},
      {"x.aifc", 4},    {"x.snd", 0},      {"wav", 0},       {".wav", 1},    {"abc", 0},        {"noextension", 0},
      {"a.b.wav", 1},   {"dir.d/file", 0}, {"x.wave", 0},    {"x.AiFc", 4},  {"a.wav.txt", 0},  {"", 0},
  };
  for (const auto& t : table) EXPECT_EQ(sf_kind_from_name(t.name), t.kind) << t.name;
  EXPECT_EQ(sf_kind_from_name(nullptr), 0);
}

// --- Handle states and status codes ---

TEST_F(sound_file_test, handle_states) {
  const std::string name = path("s.wav");
  // The checks that follow depend on their order, since each looks at the handle as the earlier
  // calls left it. A new handle marks the start of a fresh sequence.
  auto h = sf_new();
  EXPECT_EQ(h->read_mode, 1);
  EXPECT_EQ(h->format, SF_FORMAT_PCM16);
  EXPECT_EQ(h->rate, 44100u);
  EXPECT_EQ(sf_set_format(h.get(), 4, 1, 8000), SF_ERR_UNSUPPORTED);
  EXPECT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 3, 8000), 0);
  // 3 channels of 3 bytes make a frame of 9 bytes, and 8000 of those a second make 72000.
  EXPECT_EQ(h->block_align, 9);
  EXPECT_EQ(h->byte_rate, 72000u);
  EXPECT_EQ(sf_open_write(nullptr, name.c_str(), 1, 1), SF_ERR_STATE);
  EXPECT_EQ(sf_open_write(h.get(), nullptr, 1, 1), SF_ERR_STATE);
  EXPECT_EQ(sf_open_write(h.get(), name.c_str(), 0, 1), SF_ERR_STATE);
  h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 3, 8000), 0);
  EXPECT_EQ(sf_open_write(h.get(), path("no/such/dir.wav").c_str(), 1, 1), SF_ERR_OPEN);
  h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 3, 8000), 0);
  // Kind 2 is refused as unsupported, whereas kind 0 above is reported as a wrong state.
  EXPECT_EQ(sf_open_write(h.get(), name.c_str(), 2, 1), SF_ERR_UNSUPPORTED);
  sf_close(h.get());
  h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 3, 8000), 0);
  ASSERT_EQ(sf_open_write(h.get(), name.c_str(), 1, 1), 0);
  EXPECT_EQ(h->read_mode, 0);
  // Once a file is open for writing its format is fixed, because the header already describes it.
  EXPECT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, 1, 8000), SF_ERR_STATE);
  EXPECT_EQ(sf_open_write(h.get(), name.c_str(), 1, 1), SF_ERR_OPEN);
  EXPECT_EQ(sf_open_read(h.get(), name.c_str(), 0), SF_ERR_OPEN);
  const float s[3] = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(sf_write_frames(h.get(), nullptr, 1), SF_ERR_STATE);
  EXPECT_EQ(sf_write_frames(h.get(), s, -1), SF_ERR_STATE);
  // Zero frames is a valid request that writes nothing, unlike a negative count or a null buffer.
  EXPECT_EQ(sf_write_frames(h.get(), s, 0), 0);
  EXPECT_EQ(sf_write_frames(h.get(), s, 1), 1);
  EXPECT_EQ(sf_close(h.get()), 0);
  EXPECT_EQ(sf_close(h.get()), SF_ERR_STATE) << "closing twice only reports the state";
  EXPECT_EQ(sf_write_frames(h.get(), s, 1), SF_ERR_STATE);
  EXPECT_EQ(sf_open_write(h.get(), name.c_str(), 1, 1), SF_ERR_OPEN) << "the peaks of the last file are still there";

  auto r = sf_new();
  EXPECT_EQ(sf_open_read(r.get(), path("missing.wav").c_str(), 0), SF_ERR_OPEN);
  // The reason is text meant for the user, so its exact wording is part of the check.
  EXPECT_EQ(r->reason, "No such file or directory.");
  EXPECT_EQ(sf_open_read(nullptr, name.c_str(), 0), SF_ERR_STATE);
  EXPECT_EQ(sf_seek_frame(r.get(), 0), SF_ERR_STATE);
  float buf[3];
  EXPECT_EQ(sf_read_frames(r.get(), buf, 1), SF_ERR_STATE);
  // The same handle opens a file after its earlier attempt failed, so a failed open does not use
  // it up.
  ASSERT_EQ(sf_open_read(r.get(), name.c_str(), 0), 0);
  EXPECT_EQ(sf_read_frames(r.get(), buf, -1), SF_ERR_STATE);
  EXPECT_EQ(sf_read_frames(r.get(), nullptr, 1), SF_ERR_STATE);
  // One frame shows that the refused writes above left nothing in the file.
  EXPECT_EQ(r->frames, 1u);
  EXPECT_EQ(r->channels, 3);
  EXPECT_EQ(sf_close(r.get()), 0);
  sf_free(std::move(r));
}

TEST_F(sound_file_test, reads_stop_at_the_end_and_seek_moves_the_frame) {
  const std::string name = path("seek.aiff");
  std::vector<float> s;
  // i / 16 * 32767 falls i / 16 short of i * 2048, so up to 8 it rounds to that integer and reads
  // back exactly: 7 / 16 gives 14335.5625, then 14336, then 0.4375. For 9 it would round down to
  // 18431, which is why the checks below use smaller values.
  for (int i = 0; i < 10; ++i) s.push_back(static_cast<float>(i) / 16);
  ASSERT_EQ(write_sound(name, SF_KIND_AIFF, SF_FORMAT_PCM16, 1, 8000, s), 0);
  auto h = sf_new();
  ASSERT_EQ(sf_open_read(h.get(), name.c_str(), 0), 0);
  float buf[16];
  EXPECT_EQ(sf_read_frames(h.get(), buf, 4), 4);
  EXPECT_EQ(h->frame_pos, 4);
  EXPECT_EQ(sf_read_frames(h.get(), buf, 16), 6) << "only the frames that remain";
  EXPECT_EQ(buf[0], 4.0f / 16);
  EXPECT_EQ(sf_read_frames(h.get(), buf, 16), 0);
  // A seek returns the frame it moved to, and works after the end was reached.
  EXPECT_EQ(sf_seek_frame(h.get(), 7), 7);
  EXPECT_EQ(h->frame_pos, 7);
  EXPECT_EQ(sf_read_frames(h.get(), buf, 16), 3);
  EXPECT_EQ(buf[0], 7.0f / 16);
  EXPECT_EQ(sf_seek_frame(h.get(), -1), SF_ERR_SEEK);
  EXPECT_EQ(sf_seek_frame(h.get(), 0), 0);
  EXPECT_EQ(sf_read_frames(h.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], 0.0f);
  EXPECT_EQ(sf_seek_frame(h.get(), 20), 20) << "past the end: later reads give 0";
  EXPECT_EQ(sf_read_frames(h.get(), buf, 1), 0);
}

TEST_F(sound_file_test, an_aiff_with_chunks_after_ssnd_is_read) {
  const std::string name = path("after.aiff");
  ASSERT_EQ(write_sound(name, SF_KIND_AIFF, SF_FORMAT_PCM16, 2, 44100, {0.25f, -0.25f, 0.5f, -0.5f}), 0);
  file_builder f;
  // Extends a finished file: an APPL chunk with the odd size 5 and its pad byte, then a NAME
  // chunk. Samples must end where SSND does and not where the file does.
  f.raw(read_file(name)).tag("APPL").be32(5).tag("abcd").u8('e').u8(0).tag("NAME").be32(2).tag("xy");
  // The appended chunks made the FORM size out of date, so it is set again to the file's length
  // less the 8 bytes before its body.
  f.set_be32(4, static_cast<std::uint32_t>(f.size() - 8));
  write_file(name, f.bytes);
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.samples, (std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f}));
}

TEST_F(sound_file_test, wav_skips_the_pad_byte_after_an_odd_sized_chunk) {
  file_builder f;
  // The RIFF size is a placeholder until the whole file has been built and its length is known.
  f.tag("RIFF").le32(0).tag("WAVE");
  f.tag("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
  f.tag("LIST").le32(3).tag("abc").u8(0);  // odd size, then the pad byte
  f.tag("junk").le32(1).u8(7).u8(0);
  // 0x4000 is 16384, which reads as 0.5, and 0xC000 is -16384, which reads as -0.5. A reader that
  // misses a pad byte looks for the next chunk one byte early and does not find the data tag.
  f.tag("data").le32(4).le16(0x4000).le16(0xC000);
  f.set_le32(4, static_cast<std::uint32_t>(f.size() - 8));
  const std::string name = path("odd.wav");
  write_file(name, f.bytes);
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.samples, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(sox_read_info(name).samples, 2) << "sox agrees about the layout";
}

// --- Closing on the early-exit path ---

TEST_F(sound_file_test, a_handle_dropped_while_writing_still_finishes_its_file) {
  const std::string name = path("dropped.wav");
  const std::vector<float> s = make_signal(300, 2);
  try {
    auto h = sf_new();
    ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 2, 32000), 0);
    ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_WAV, 1), 0);
    ASSERT_EQ(sf_write_frames(h.get(), s.data(), 300), 300);
    // Unwinding destroys the handle without a call to sf_close, so the sizes and the peak found
    // below must have been written by the handle's release.
    throw std::runtime_error("a runtime error in the middle of the run");
  } catch (const std::runtime_error&) {
  }
  // Read after the try block has ended, because before that the handle may not have finished the
  // file.
  const std::vector<unsigned char> b = read_file(name);
  EXPECT_EQ(le32_at(b, 4), b.size() - 8);
  EXPECT_EQ(sox_read_info(name).samples, 300);
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.handle->frames, 300u);
  EXPECT_EQ(r.handle->peaks[0].value, 1.0f);

  const std::string aiff = path("freed.aiff");
  auto h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, 1, 8000), 0);
  ASSERT_EQ(sf_open_write(h.get(), aiff.c_str(), SF_KIND_AIFF, 1), 0);
  ASSERT_EQ(sf_write_frames(h.get(), s.data(), 3), 3);
  // Freeing an open handle explicitly has to finish the file in the same way as dropping it.
  sf_free(std::move(h));
  EXPECT_EQ(sox_read_info(aiff).samples, 3);
}

// --- Header updates while writing; the 4 GiB limits, reached with a lowered limit ---

TEST_F(sound_file_test, header_sizes_are_brought_up_to_date_while_writing) {
  // A file cut short (the process killed, the power gone) must open with what was written up to the
  // last update: a copy of the file taken before close is such a file.
  for (int kind : {SF_KIND_WAV, SF_KIND_AIFF, SF_KIND_AIFC}) {
    SCOPED_TRACE(kind_name(kind));
    const std::string name = path(std::string("grow.") + kind_name(kind));
    const std::string cut = path(std::string("cut.") + kind_name(kind));
    auto h = sf_new();
    ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, 2, 8000), 0);
    // Set before the file is opened, and small, so that 25 frames bring two updates, at 10 and 20.
    h->refresh_frames = 10;
    ASSERT_EQ(sf_open_write(h.get(), name.c_str(), kind, 1), 0);
    const std::vector<float> s = make_signal(25, 2);
    // One frame per call, so that the updates fall exactly on the tenth and twentieth frame.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(sf_write_frames(h.get(), s.data() + 2 * i, 1), 1);
    std::vector<unsigned char> b = read_file(name);
    // A frame is 2 channels of 2 bytes, so this keeps 20 frames and drops the later ones that the
    // header does not know of yet. The minimum keeps resize from lengthening the copy with zeros
    // if less has reached the disk.
    b.resize(std::min<std::size_t>(b.size(), h->data_start + 20 * 4));
    write_file(cut, b);
    read_back r = read_all(cut);
    ASSERT_EQ(r.status, 0) << r.handle->reason;
    EXPECT_EQ(r.handle->frames, 20u) << "the last update came after 20 frames";
    EXPECT_EQ(sndfile_read_info(cut).frames, 20);
    ASSERT_EQ(sf_close(h.get()), 0);
    EXPECT_EQ(sndfile_read_info(name).frames, 25);
  }
  // By default the updates come every two seconds of sound.
  auto h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM16, 1, 1000), 0);
  const std::string name = path("default.wav");
  ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_WAV, 1), 0);
  const std::vector<float> s = make_signal(2500, 1);
  ASSERT_EQ(sf_write_frames(h.get(), s.data(), 1999), 1999);
  // The data size field lies just before the first sample. At 1000 frames a second the first
  // update is due at 2000 frames, so after 1999 it still holds 0.
  EXPECT_EQ(le32_at(read_file(name), h->data_start - 4), 0u);
  ASSERT_EQ(sf_write_frames(h.get(), s.data(), 501), 501);
  // The update covers the whole call that crossed the mark, 1999 + 501 = 2500 frames of 2 bytes,
  // and not just the first 2000.
  EXPECT_EQ(le32_at(read_file(name), h->data_start - 4), 2500u * 2);
  ASSERT_EQ(sf_close(h.get()), 0);
}

TEST_F(sound_file_test, wav_past_its_limit_becomes_rf64_in_place) {
  // 24-bit mono with an odd frame count: the pad byte too. A limit of 200 bytes stands for 4 GiB.
  const std::string name = path("big.wav");
  const std::vector<float> s = make_signal(101, 1);
  auto h = sf_new();
  ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 1, 8000), 0);
  h->size_limit = 200;
  ASSERT_EQ(sf_open_write(h.get(), name.c_str(), SF_KIND_WAV, 1), 0);
  // Noted before the limit is passed: the change to RF64 reuses the room of the JUNK chunk, so the
  // samples must not move.
  const std::uint32_t data_start = h->data_start;
  for (int done = 0; done < 101; done += 20) {
    const int n = std::min(20, 101 - done);
    ASSERT_EQ(sf_write_frames(h.get(), s.data() + done, n), n);
  }
  EXPECT_TRUE(h->rf64);
  ASSERT_EQ(sf_close(h.get()), 0);
  const std::vector<unsigned char> b = read_file(name);
  // 101 frames of 3 bytes are 303, an odd number, so one pad byte follows.
  ASSERT_EQ(b.size(), data_start + 303u + 1);
  EXPECT_EQ(text_at(b, 0, 4), "RF64");
  EXPECT_EQ(le32_at(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(text_at(b, 12, 4), "ds64");
  EXPECT_EQ(le32_at(b, 16), 28u);
  EXPECT_EQ(le32_at(b, 20), b.size() - 8);  // RIFF size, low and high words
  EXPECT_EQ(le32_at(b, 24), 0u);
  EXPECT_EQ(le32_at(b, 28), 303u);  // data size
  EXPECT_EQ(le32_at(b, 32), 0u);
  EXPECT_EQ(le32_at(b, 36), 101u);  // frames
  EXPECT_EQ(le32_at(b, 44), 0u);    // no table
  EXPECT_EQ(text_at(b, data_start - 8, 4), "data");
  EXPECT_EQ(le32_at(b, data_start - 4), 0xFFFFFFFFu);
  EXPECT_EQ(b.back(), 0);
  // Both 32-bit size fields now hold 0xFFFFFFFF, so the correct frame count shows that the reader
  // took the sizes from ds64.
  read_back r = read_all(name);
  ASSERT_EQ(r.status, 0) << r.handle->reason;
  EXPECT_EQ(r.handle->frames, 101u);
  // What the other tools make of it.
  const sndfile_info si = sndfile_read_info(name);
  EXPECT_EQ(si.frames, 101) << si.report;
  EXPECT_NE(si.report.find("RF64"), std::string::npos) << si.report;
  // Asks for the stream's length in its own time units, which are samples here, and for the
  // container's name.
  const command_result probe = run("ffprobe -v error -show_entries stream=duration_ts:format=format_name -of csv=p=0 " +
                                   quote(name));
  EXPECT_EQ(probe.status, 0);
  EXPECT_NE(probe.output.find("101"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("wav"), std::string::npos) << probe.output;
  EXPECT_EQ(sndfile_samples_int32(name, path("big.raw")).size(), 101u);
}

TEST_F(sound_file_test, aiff_past_its_limit_keeps_what_fits) {
  for (int kind : {SF_KIND_AIFF, SF_KIND_AIFC}) {
    SCOPED_TRACE(kind_name(kind));
    const std::string name = path(std::string("full.") + kind_name(kind));
    const std::vector<float> s = make_signal(100, 1);
    auto h = sf_new();
    ASSERT_EQ(sf_set_format(h.get(), SF_FORMAT_PCM24, 1, 8000), 0);
    ASSERT_EQ(sf_open_write(h.get(), name.c_str(), kind, 1), 0);
    // The limit is where a whole number of frames ends the file at an odd offset with no room left for
    // the pad byte after it: the last of those frames must go. FORM size = header - 8 + 3 n + pad.
    const std::uint64_t header = h->data_start;
    // Stops where whole frames would exactly fill the limit but end at an odd offset. With the
    // AIFF header of 78 bytes that is 301: 309 - 78 = 231 bytes are 77 frames, and 309 is odd.
    std::uint64_t limit = 300;
    while ((limit + 8 - header) % 3 != 0 || (limit + 8) % 2 == 0) limit++;
    h->size_limit = limit;
    std::uint64_t fit = 0;
    while (header + 3 * (fit + 1) + ((header + 3 * (fit + 1)) & 1u) - 8 <= limit) fit++;
    ASSERT_EQ(fit, (limit + 8 - header) / 3 - 1) << "a limit where the pad byte does not fit";
    ASSERT_EQ(sf_write_frames(h.get(), s.data(), 10), 10);
    // The call reports the error and not a count, although it stores the frames that still fit;
    // h->frames tells how many there are.
    EXPECT_EQ(sf_write_frames(h.get(), s.data() + 10, 90), SF_ERR_TOO_LARGE);
    EXPECT_EQ(h->frames, fit);
    EXPECT_EQ(sf_write_frames(h.get(), s.data(), 1), SF_ERR_TOO_LARGE) << "and nothing more";
    // Closing still succeeds after the error, and leaves a valid file with the frames that were
    // kept.
    ASSERT_EQ(sf_close(h.get()), 0);
    const std::vector<unsigned char> b = read_file(name);
    EXPECT_LE(be32_at(b, 4), limit);
    EXPECT_EQ(be32_at(b, 4), b.size() - 8);
    EXPECT_EQ(sox_read_info(name).samples, static_cast<long>(fit));
    read_back r = read_all(name);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.samples.size(), fit);
  }
}

}  // namespace
}  // namespace audiofile_test
