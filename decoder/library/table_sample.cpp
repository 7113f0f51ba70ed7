// The sample generator: a table filled from a sound file (WAV, AIFF or AIFC, told by its header).
#include <algorithm>
#include <string>
#include <vector>

#include "audiofile/sound_file.h"
#include "library/table_generators.h"
#include "library/tables.h"
#include "util/errors.h"
#include "library/opcode_env.h"
#include "util/format.h"

namespace {

// Sample files live in the temporary directory. A name that is absolute, or that already starts with
// that directory (the paths written while unpacking a bitstream do), is used as it is: prefixing it
// again would name a file that does not exist for any directory but ".".
std::string sample_path(const opcode_env& env, const std::string& name) {
  const std::string dir = env.host ? env.host->temp_dir() : std::string(".");
  const std::string prefix = dir + "/";
  if (name.starts_with('/') || name.starts_with(prefix)) return name;
  return prefix + name;
}

}  // namespace

// sample (size, file name, [skip, [channel]]): channel 0 is the mean of all channels, channel h > 0 the
// file's channel of index h (counting from 0, so a stereo file's 1 is its right channel). A size of -1 takes every frame after the skipped ones.
std::unique_ptr<wavetable> generate_sample(opcode_env& env, const arg_record* args, int count) {
  if (count < 2 || !args[1].text) runtime_error("Bad call to 'sample' tablegen.\n");
  const std::string path = sample_path(env, args[1].text);
  std::unique_ptr<sound_file> file = sf_new();
  if (!file) runtime_error(util::strformat("Couldn't open '%s' for table read.", path.c_str()));
  if (sf_open_read(file.get(), path.c_str(), env.rescale ? 1 : 0) != SF_OK)
    runtime_error(util::strformat("Couldn't open '%s' for table read.\n%s", path.c_str(), file->reason.c_str()));
  const int skip = count > 2 ? round_index(args[2].value) : 0;
  const int channel = count > 3 ? round_index(args[3].value) : 0;
  const int channels = file->channels;
  // Reading past the file's channels would read another frame's samples or past the buffer.
  if (channel < 0 || channel >= channels)
    runtime_error(util::strformat("Sample '%s' has no channel %d.", path.c_str(), channel));
  const std::int64_t frames = file->frames;
  int size = size_value(args[0].value);
  // Skipping past the end leaves nothing to read; the skip reports it below.
  if (size == -1) size = static_cast<int>(std::clamp<std::int64_t>(frames - skip, 0, INT_MAX));
  auto table = new_table(size);
  wavetable& t = *table;
  t.srate = static_cast<int>(file->rate);
  if (skip < 0 || skip > frames || sf_seek_frame(file.get(), skip) != skip) runtime_error("Error skipping infile data");

  // Blocks of 1024 frames, fewer for files with very many channels, so that the buffer stays small.
  const int block = std::clamp(65536 / channels, 1, 1024);
  std::vector<float> buffer(static_cast<std::size_t>(block) * channels);
  int stored = 0;
  while (stored < t.length) {
    const int got = sf_read_frames(file.get(), buffer.data(), block);
    for (int f = 0; f < got && stored < t.length; ++f) {
      const float* frame = &buffer[static_cast<std::size_t>(f) * channels];
      float value;
      if (channel == 0) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        value = static_cast<float>(sum / channels);
      } else {
        value = frame[channel];
      }
      table_set(t, stored++, value);
    }
    if (got < block) break;
  }
  sf_close(file.get());
  sf_free(std::move(file));
  if (env.host && env.host->verbose()) util::print(env.host->messages(), "Read %d samples from sample '%s'\n", stored, path.c_str());
  return table;
}
