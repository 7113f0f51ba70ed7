// Sound files (AIFF, AIFC) to sample elements, one channel or the mean of all of them.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audiofile/aiff_file.h"
#include "encoder.h"
#include "util/format.h"

namespace {

constexpr int block_frames = 1024;
constexpr int max_srate = (1 << sa_sample::srate_bits) - 1;
constexpr std::size_t max_block_bytes = std::size_t{1} << 22;  // a bound for files with huge frames

// Sample j of frame f, at the width of the file's samples, in host order.
template <class T>
T sample_at(const std::vector<unsigned char>& buf, int f, int j, int channels) {
  T v;
  std::memcpy(&v, buf.data() + (static_cast<std::size_t>(f) * channels + j) * sizeof(T), sizeof(T));
  return v;
}

// The value of one frame: channel `use` (1-based), or the mean of all channels for 0.
template <class T, class Acc>
Acc frame_value(const std::vector<unsigned char>& buf, int f, int use, int channels) {
  if (use > 0) return static_cast<Acc>(sample_at<T>(buf, f, use - 1, channels));
  Acc sum = 0;
  for (int j = 0; j < channels; j++) sum += static_cast<Acc>(sample_at<T>(buf, f, j, channels));
  return sum / channels;
}

}  // namespace

int build_sample(encoder_state& st, const std::string& name, Bitstream* bs, std::unique_ptr<sa_sample>* out) {
  std::unique_ptr<aiff_file> file = aiff_new();
  if (!file || aiff_open_read(file.get(), name.c_str()) != AIFF_OK) {
    std::printf("Couldn't open file.\n");
    return -1;
  }
  // Compressed frames (and frames of no channels) have no width to take samples from.
  if (file->frame_bytes <= 0) {
    std::printf("Can't read the samples of '%s': compressed or without channels.\n", name.c_str());
    return -1;
  }
  aiff_param params[] = {aiff_param(AIFF_PARAM_CHANNELS), aiff_param(AIFF_PARAM_SAMPLE_SIZE),
                         aiff_param(AIFF_PARAM_RATE)};
  aiff_get_params(file.get(), params);
  const int channels = static_cast<int>(params[0].value);
  const int bits = static_cast<int>(params[1].value);
  const double rate = params[2].value;
  if (!(rate >= 0 && rate <= max_srate)) {
    std::printf("The sampling rate of '%s' (%g Hz) is outside what a stream carries (0 to %d Hz); sample not added.\n",
                name.c_str(), rate, max_srate);
    return -1;
  }

  const int sym = find_or_add_symbol(st, util::strformat("_sym_samp_%d", st.samples_added));
  if (sym < 0) {
    std::printf("More than %d names; sample not added.\n", static_cast<int>(max_symbols));
    return -1;
  }
  st.samples_added++;

  auto sample = std::make_unique<sa_sample>();
  sample->name.sym = static_cast<unsigned int>(sym);
  sample->has_srate = true;
  sample->srate = static_cast<unsigned int>(rate);
  sample->float_samples = bits == 32;

  int use = 1;
  if (channels >= 2) {
    std::printf("Sample has %d channels; use which channel (0 = mean)? ", channels);
    use = st.answers->number().value_or(0);
    if (use < 0 || use > channels) {
      std::printf("No channel %d; using the mean of all channels.\n", use);
      use = 0;
    }
  }

  const int frame_bytes = file->frame_bytes;
  const int frames_per_block =
      static_cast<std::size_t>(frame_bytes) * block_frames <= max_block_bytes
          ? block_frames
          : static_cast<int>(std::max<std::size_t>(1, max_block_bytes / static_cast<std::size_t>(frame_bytes)));
  std::vector<unsigned char> buf(static_cast<std::size_t>(frame_bytes) * frames_per_block);
  bool cut = false;
  for (;;) {
    const int got = aiff_read_frames(file.get(), buf.data(), frames_per_block);
    for (int f = 0; f < got; f++) {
      if (sample->length() == max_sample_length) {
        cut = true;
        break;
      }
      switch (bits) {
        case 32: {
          const double v = frame_value<std::int32_t, double>(buf, f, use, channels);
          sample->fsamp.push_back(static_cast<float>(v / 2147483648.0));
          break;
        }
        case 16: sample->isamp.push_back(static_cast<int>(frame_value<std::int16_t, long>(buf, f, use, channels))); break;
        case 8: sample->isamp.push_back(static_cast<int>(frame_value<std::int8_t, long>(buf, f, use, channels))); break;
        default: sample->isamp.push_back(0); break;
      }
    }
    if (got < frames_per_block || cut) break;
  }
  if (cut)
    std::printf("The sample is longer than a stream can carry; only its first %d samples are kept.\n",
                static_cast<int>(max_sample_length));
  std::printf("Read %d samples.\n", static_cast<int>(sample->length()));

  if (bs) sa_config::put_chunk(*bs, sa_config::SAMPLE, *sample);
  else if (out) *out = std::move(sample);
  return sym;
}
