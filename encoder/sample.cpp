// Sound files to sample elements, one channel or the mean of all of them. The files are read with
// the decoder's own sound-file reader (every WAV, AIFF and AIFC it reads, told by the header), so a
// sample carries the same values as that file given to "orvane -in".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audiofile/sound_file.h"
#include "encoder.h"
#include "util/format.h"

namespace {

constexpr int block_frames = 1024;
constexpr int max_srate = (1 << sa_sample::srate_bits) - 1;

}  // namespace

int build_sample(encoder_state& st, const std::string& name, Bitstream* bs, std::unique_ptr<sa_sample>* out) {
  std::unique_ptr<sound_file> file = sf_new();
  if (!file) {
    std::printf("Couldn't open file '%s'.\n", name.c_str());
    leave_out(st, name);
    return -1;
  }
  if (sf_open_read(file.get(), name.c_str(), 0) != SF_OK) {
    std::printf("Couldn't open file '%s'.\n%s\n", name.c_str(), file->reason.c_str());
    leave_out(st, name);
    return -1;
  }
  const int channels = file->channels;
  const long rate = file->rate;
  if (rate > max_srate) {
    std::printf("The sampling rate of '%s' (%ld Hz) is outside what a stream carries (0 to %d Hz); sample not added.\n",
                name.c_str(), rate, max_srate);
    leave_out(st, name);
    return -1;
  }
  // Up to 16 bits the samples travel as 16-bit integers (8-bit ones scaled up, as the reader scales
  // them); wider and float samples as floats.
  const bool as_floats = file->format != SF_FORMAT_PCM16 && file->format != SF_FORMAT_PCM8;

  const int sym = find_or_add_symbol(st, util::strformat("_sym_samp_%d", st.samples_added));
  if (sym < 0) {
    std::printf("More than %d names; sample not added.\n", static_cast<int>(max_symbols));
    leave_out(st, name);
    return -1;
  }
  st.samples_added++;

  auto sample = std::make_unique<sa_sample>();
  sample->name.sym = static_cast<unsigned int>(sym);
  sample->has_srate = true;
  sample->srate = static_cast<unsigned int>(rate);
  sample->float_samples = as_floats;

  int use = 1;
  if (channels >= 2) {
    std::printf("Sample has %d channels; use which channel (0 = mean)? ", channels);
    use = st.answers->number().value_or(0);
    if (use < 0 || use > channels) {
      std::printf("No channel %d; using the mean of all channels.\n", use);
      use = 0;
    }
  }

  // Blocks of 1024 frames, fewer for files with very many channels, so that the buffer stays small.
  const int frames_per_block = std::clamp(65536 / channels, 1, block_frames);
  std::vector<float> buf(static_cast<std::size_t>(frames_per_block) * channels);
  bool cut = false;
  for (;;) {
    const int got = sf_read_frames(file.get(), buf.data(), frames_per_block);
    for (int f = 0; f < got; f++) {
      if (sample->length() == max_sample_length) {
        cut = true;
        break;
      }
      const float* frame = &buf[static_cast<std::size_t>(f) * channels];
      if (as_floats) {
        double v = 0;
        if (use > 0) {
          v = frame[use - 1];
        } else {
          for (int j = 0; j < channels; j++) v += frame[j];
          v /= channels;
        }
        sample->fsamp.push_back(static_cast<float>(v));
      } else {
        // The reader's value times 32768 is the 16-bit sample exactly; the mean truncates toward zero.
        auto int16_of = [](float x) { return static_cast<long>(std::lrint(x * 32768.0)); };
        long v = 0;
        if (use > 0) {
          v = int16_of(frame[use - 1]);
        } else {
          for (int j = 0; j < channels; j++) v += int16_of(frame[j]);
          v /= channels;
        }
        sample->isamp.push_back(static_cast<int>(v));
      }
    }
    if (got < frames_per_block || cut) break;
  }
  if (cut) {
    std::printf("The sample is longer than a stream can carry; only its first %d samples are kept.\n",
                static_cast<int>(max_sample_length));
    leave_out(st, name);
  }
  std::printf("Read %d samples.\n", static_cast<int>(sample->length()));

  if (bs) sa_config::put_chunk(*bs, sa_config::SAMPLE, *sample);
  else if (out) *out = std::move(sample);
  return sym;
}
