// Audio output through the live module: audio_out hands each call to the module's open device.
#include <cstdio>

#include "live/audio_out.h"
#include "live/live_loader.h"

// open_audio_out asks the function table from live_module() for a device, wraps it in an impl and
// hands that to audio_out, whose methods forward to it and keep no state of their own. The free
// functions share one check, module_with_audio, so they agree on when output exists and what to
// say when it does not.
struct audio_out::impl {
  std::unique_ptr<audio_backend> device;
};

audio_out::audio_out(std::unique_ptr<impl> p) : p_(std::move(p)) {}
// Defaulted here, where impl is complete: unique_ptr needs the full type to delete it.
audio_out::~audio_out() = default;
std::size_t audio_out::room() const { return p_->device->room(); }
std::size_t audio_out::period_room() const { return p_->device->period_room(); }
void audio_out::queue(const float* const* channels, std::size_t frames) { p_->device->queue(channels, frames); }
void audio_out::start() { p_->device->start(); }
bool audio_out::started() const { return p_->device->started(); }
unsigned long long audio_out::consumed() const { return p_->device->consumed(); }
void audio_out::stop(bool play_rest) { p_->device->stop(play_rest); }
long long audio_out::fell_behind() const { return p_->device->fell_behind(); }
const std::string& audio_out::name() const { return p_->device->name(); }
int audio_out::device_rate() const { return p_->device->device_rate(); }

namespace {

constexpr const char* built_without = "This orvane was built without audio output (RtAudio and libsoxr).";

// The module's audio output, or none with the message that says why.
const live_module_table* module_with_audio(const char*& why) {
  const live_module_load& m = live_module();
  // Set even when the module turns out usable, so why means something only after a null result.
  why = m.table ? built_without : m.error.c_str();
  // Both entries must be present, so callers use either one without testing it.
  return m.table && m.table->open_audio_out && m.table->list_audio_devices ? m.table : nullptr;
}

}  // namespace

bool audio_output_available() {
  const char* why = nullptr;
  return module_with_audio(why) != nullptr;
}

std::unique_ptr<audio_out> open_audio_out(const audio_request& req, std::string& error) {
  const char* why = nullptr;
  const live_module_table* m = module_with_audio(why);
  if (!m) {
    error = why;
    return nullptr;
  }
  auto p = std::make_unique<audio_out::impl>();
  p->device = m->open_audio_out(req, error);
  // The forwarding methods dereference device unchecked, so no audio_out is built around an empty
  // one.
  if (!p->device) return nullptr;
  return std::make_unique<audio_out>(std::move(p));
}

void list_audio_devices() {
  const char* why = nullptr;
  if (const live_module_table* m = module_with_audio(why))
    m->list_audio_devices();
  else
    std::puts(why);
}
