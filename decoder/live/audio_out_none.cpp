// This build has no audio output: -play and -audiodev say so.
#include <cstdio>

#include "live/audio_out.h"

// Implements the audio_out interface with fixed answers, so that callers link unchanged. Opening
// always fails with a message, and the methods report an output that never starts and takes no
// frames.
struct audio_out::impl {
  std::string name;
};

audio_out::audio_out(std::unique_ptr<impl> p) : p_(std::move(p)) {}
audio_out::~audio_out() = default;
std::size_t audio_out::room() const { return 0; }
std::size_t audio_out::period_room() const { return 0; }
void audio_out::queue(const float* const*, std::size_t) {}
void audio_out::start() {}
bool audio_out::started() const { return false; }
unsigned long long audio_out::consumed() const { return 0; }
void audio_out::stop(bool) {}
long long audio_out::fell_behind() const { return 0; }
// Returns a reference, so impl has to own a string; this is the one accessor that needs a non-null
// p_.
const std::string& audio_out::name() const { return p_->name; }
int audio_out::device_rate() const { return 0; }

bool audio_output_available() { return false; }

std::unique_ptr<audio_out> open_audio_out(const audio_request&, std::string& error) {
  error = "This orvane was built without audio output (RtAudio and libsoxr).";
  return nullptr;
}

void list_audio_devices() { std::puts("This orvane was built without audio output (RtAudio and libsoxr)."); }
