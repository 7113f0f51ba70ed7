// A sound file through both readers: sound_file (which tells the kind from the header; the name
// follows the input's magic only to keep the scratch files apart) with seeks and reads to the end,
// and the aiff_file chunk library with its parameters and frames.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "audiofile/aiff_file.h"
#include "audiofile/sound_file.h"
#include "fuzz_support.h"

namespace {

const fuzz::scratch_file& file_for(const std::uint8_t* data, std::size_t size) {
  static const fuzz::scratch_file wav("sound.wav"), aif("sound.aif"), aifc("sound.aifc");
  if (size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0)) return wav;
  if (size >= 12 && std::memcmp(data + 8, "AIFC", 4) == 0) return aifc;
  return aif;
}

void read_sound_file(const char* path, int rescale) {
  auto sf = sf_new();
  if (sf_open_read(sf.get(), path, rescale) < 0) return;
  constexpr int block = 16;
  std::vector<float> buf(static_cast<std::size_t>(sf->channels) * block);
  long total = 0;
  for (int n; (n = sf_read_frames(sf.get(), buf.data(), block)) > 0;) total += n;
  sf_seek_frame(sf.get(), total / 2);
  sf_read_frames(sf.get(), buf.data(), block);
  sf_seek_frame(sf.get(), -1);
  sf_seek_frame(sf.get(), static_cast<long>(sf->frames) + 10);
  sf_read_frames(sf.get(), buf.data(), 1);
  sf_close(sf.get());
}

void read_aiff_file(const char* path) {
  auto af = aiff_new();
  if (aiff_open_read(af.get(), path) != AIFF_OK) return;
  aiff_param params[] = {{AIFF_PARAM_KIND},        {AIFF_PARAM_RATE},          {AIFF_PARAM_SAMPLE_SIZE},
                         {AIFF_PARAM_CHANNELS},    {AIFF_PARAM_FRAMES},        {AIFF_PARAM_COMPRESSION_TYPE},
                         {AIFF_PARAM_COMPRESSION_NAME}, {AIFF_PARAM_FVER_TIME}, {AIFF_PARAM_DATA_START},
                         {AIFF_PARAM_DATA_BYTES},  {AIFF_PARAM_CHUNK_MASK},    {AIFF_PARAM_STREAM}};
  aiff_get_params(af.get(), params);
  // A frame is channels x sample bytes as the header says, up to 32767 x 4096 bytes: the caller
  // sizes the buffer, so a monster frame is only read when it is of a size a caller could hold.
  const std::size_t frame_bytes = af->frame_bytes > 0 ? static_cast<std::size_t>(af->frame_bytes) : 1;
  const int frames = frame_bytes > (1u << 20) ? 0 : static_cast<int>(std::max<std::size_t>(1, 4096 / frame_bytes));
  std::vector<unsigned char> buf(frames ? frame_bytes * static_cast<std::size_t>(frames) : 0);
  while (frames && aiff_read_frames(af.get(), buf.data(), frames) > 0) {
  }
  aiff_close(af.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch_file& f = file_for(data, size);
  f.write(data, size);
  read_sound_file(f.path().c_str(), 0);
  read_sound_file(f.path().c_str(), 1);
  read_aiff_file(f.path().c_str());
  return 0;
}
