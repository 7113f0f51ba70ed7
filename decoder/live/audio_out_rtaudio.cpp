// Sound output through RtAudio (JACK, PulseAudio, ALSA): the devices of every compiled system in one
// listing, JACK's first, so that a running JACK server is the default.
#include <RtAudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "live/audio_out.h"
#include "live/device_choice.h"
#include "live/quiet_stderr.h"
#include "live/signals_held.h"
#include "live/spsc_ring.h"
#include "util/format.h"

namespace {

struct device_entry {
  RtAudio::Api api;
  unsigned int id;
  std::string name;
  unsigned int channels;
  bool is_default;
  std::vector<unsigned int> rates;
};

std::vector<device_entry> output_devices() {
  signals_held held;
  quiet_stderr quiet;
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::vector<device_entry> out;
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    try {
      RtAudio dac(api);
      dac.showWarnings(false);
      const unsigned int n = dac.getDeviceCount();
      for (unsigned int i = 0; i < n; i++) {
        const RtAudio::DeviceInfo d = dac.getDeviceInfo(i);
        if (!d.probed || d.outputChannels == 0) continue;
        out.push_back({api, i, d.name, d.outputChannels, d.isDefaultOutput, d.sampleRates});
      }
    } catch (const RtAudioError&) {
      // A system without a server or a card simply has no devices.
    }
  }
  return out;
}

// The default output: the marked one of the first system that has devices (JACK's when its server runs),
// else that system's first device; -1 when there is none.
int default_device(const std::vector<device_entry>& devices) {
  for (std::size_t i = 0; i < devices.size() && devices[i].api == devices.front().api; i++)
    if (devices[i].is_default) return static_cast<int>(i);
  return devices.empty() ? -1 : 0;
}

}  // namespace

struct audio_out::impl {
  std::unique_ptr<RtAudio> dac;
  std::string name;
  spsc_ring<float> ring;
  std::vector<float> frames;         // one period, interleaved for the device
  int orch_channels = 1;
  int dev_channels = 1;
  int rate = 0;
  unsigned int buffer_frames = 0;
  bool running = false;
  std::atomic<bool> producer_done{false};
  std::atomic<long long> behind{0};
  std::atomic<unsigned long long> consumed{0};

  // Runs on the device's thread: copies what is queued, pads a short ring with silence.
  static int callback(void* out, void*, unsigned int n, double, RtAudioStreamStatus status, void* user) {
    impl& s = *static_cast<impl*>(user);
    // The device itself missed a buffer (a JACK xrun): a gap in what is heard, though the ring was full.
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) && !s.producer_done.load(std::memory_order_acquire))
      s.behind.fetch_add(1, std::memory_order_relaxed);
    float* o = static_cast<float*>(out);
    const std::size_t want = static_cast<std::size_t>(n) * static_cast<std::size_t>(s.dev_channels);
    const std::size_t got = s.ring.read(o, want);
    if (got < want) {
      for (std::size_t i = got; i < want; i++) o[i] = 0.0f;
      if (!s.producer_done.load(std::memory_order_acquire)) s.behind.fetch_add(1, std::memory_order_relaxed);
    }
    s.consumed.fetch_add(got / static_cast<std::size_t>(s.dev_channels), std::memory_order_relaxed);
    return 0;
  }
};

audio_out::audio_out(std::unique_ptr<impl> p) : p_(std::move(p)) {}

audio_out::~audio_out() { stop(false); }

std::size_t audio_out::room() const { return p_->ring.room() / static_cast<std::size_t>(p_->dev_channels); }

void audio_out::queue(const float* const* channels, std::size_t frames) {
  impl& s = *p_;
  const auto D = static_cast<std::size_t>(s.dev_channels);
  frames = std::min(frames, s.frames.size() / D);
  for (std::size_t i = 0; i < frames; i++)
    for (std::size_t c = 0; c < D; c++)
      // A mono orchestra sounds on every channel of the device.
      s.frames[i * D + c] = channels[s.orch_channels == 1 ? 0 : c][i];
  s.ring.write(s.frames.data(), frames * D);
}

void audio_out::start() {
  impl& s = *p_;
  if (s.running || !s.dac) return;
  signals_held held;
  try {
    s.dac->startStream();
    s.running = true;
  } catch (const RtAudioError& e) {
    std::printf("Audio output on '%s' did not start: %s\n", s.name.c_str(), e.what());
    s.dac.reset();
  }
}

bool audio_out::started() const { return p_->running; }

unsigned long long audio_out::consumed() const { return p_->consumed.load(std::memory_order_relaxed); }

void audio_out::stop(bool play_rest) {
  impl& s = *p_;
  s.producer_done.store(true, std::memory_order_release);
  if (!s.dac) return;
  if (play_rest && s.ring.filled() > 0) start();
  if (play_rest && s.running) {
    // Plays out the ring, then the device's own buffer; gives up when the device stops taking frames.
    using clock = std::chrono::steady_clock;
    auto last_progress = clock::now();
    unsigned long long seen = consumed();
    while (s.ring.filled() > 0 && clock::now() - last_progress < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (consumed() != seen) {
        seen = consumed();
        last_progress = clock::now();
      }
    }
    const double tail = 2.0 * s.buffer_frames / (s.rate > 0 ? s.rate : 1) + 0.01;
    std::this_thread::sleep_for(std::chrono::duration<double>(tail));
  }
  signals_held held;
  try {
    if (s.running) s.dac->abortStream();
    if (s.dac->isStreamOpen()) s.dac->closeStream();
  } catch (const RtAudioError&) {
    // The device went away first; nothing is left to stop.
  }
  s.running = false;
  s.dac.reset();
}

long long audio_out::fell_behind() const { return p_->behind.load(std::memory_order_relaxed); }

const std::string& audio_out::name() const { return p_->name; }

bool audio_output_available() { return true; }

std::unique_ptr<audio_out> open_audio_out(const audio_request& req, std::string& error) {
  const std::vector<device_entry> devices = output_devices();
  int pick = -1;
  if (req.device.empty()) {
    pick = default_device(devices);
    if (pick < 0) {
      error = "No audio output device found.";
      return nullptr;
    }
  } else {
    std::vector<std::string> names;
    for (const device_entry& d : devices) names.push_back(d.name);
    pick = choose_device(names, req.device);
    if (pick < 0) {
      error = is_device_number(req.device)
                  ? util::strformat("No audio output device number %s (see -audiodev list).", req.device.c_str())
                  : util::strformat("No audio output device matches '%s' (see -audiodev list).", req.device.c_str());
      return nullptr;
    }
  }
  const device_entry& d = devices[static_cast<std::size_t>(pick)];
  if (!d.rates.empty() &&
      std::find(d.rates.begin(), d.rates.end(), static_cast<unsigned int>(req.rate)) == d.rates.end()) {
    std::string rates;
    for (unsigned int r : d.rates) rates += (rates.empty() ? "" : ", ") + std::to_string(r);
    error = util::strformat("Audio output device '%s' does not play at %d Hz (it plays at %s).", d.name.c_str(),
                            req.rate, rates.c_str());
    return nullptr;
  }

  signals_held held;
  auto s = std::make_unique<audio_out::impl>();
  s->name = d.name;
  s->rate = req.rate;
  s->orch_channels = std::max(req.channels, 1);
  // A mono orchestra plays on two channels where the device has them; more channels than the device has
  // are left out of what is heard (the file keeps them all).
  const int wanted = s->orch_channels == 1 ? 2 : s->orch_channels;
  s->dev_channels = std::max(1, std::min(wanted, static_cast<int>(d.channels)));
  const int latency_frames = static_cast<int>(static_cast<long long>(req.latency_ms) * req.rate / 1000);
  s->buffer_frames = static_cast<unsigned int>(std::clamp(latency_frames / 4, 32, 1024));
  try {
    s->dac = std::make_unique<RtAudio>(d.api);
    s->dac->showWarnings(false);
    // The listing came from other instances; a JACK client that came or went since then moves the
    // numbers, so the device is found again by its name.
    unsigned int id = d.id;
    const unsigned int count = s->dac->getDeviceCount();
    for (unsigned int i = 0; i < count; i++)
      if (s->dac->getDeviceInfo(i).name == d.name) {
        id = i;
        break;
      }
    RtAudio::StreamParameters params;
    params.deviceId = id;
    params.nChannels = static_cast<unsigned int>(s->dev_channels);
    params.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = "orvane";
    s->dac->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(req.rate), &s->buffer_frames,
                       &audio_out::impl::callback, s.get(), &options);
  } catch (const RtAudioError& e) {
    error = util::strformat("Couldn't open audio output device '%s': %s", d.name.c_str(), e.what());
    return nullptr;
  }
  // The ring holds the latency asked for, but at least two device buffers and a period: less than that
  // would have the callback find it short every time.
  const long long need = 2LL * s->buffer_frames + req.period_frames;
  const auto ring_frames = static_cast<std::size_t>(std::max<long long>(latency_frames, need));
  s->ring.reset(ring_frames * static_cast<std::size_t>(s->dev_channels));
  s->frames.assign(static_cast<std::size_t>(req.period_frames) * static_cast<std::size_t>(s->dev_channels), 0.0f);
  return std::make_unique<audio_out>(std::move(s));
}

void list_audio_devices() {
  const std::vector<device_entry> devices = output_devices();
  std::printf("Audio output devices:\n");
  if (devices.empty()) std::printf("  none\n");
  const int def = default_device(devices);
  for (std::size_t i = 0; i < devices.size(); i++) {
    const device_entry& d = devices[i];
    const bool is_default = static_cast<int>(i) == def;
    std::printf("  %d: %s (%s, %u channel%s)%s\n", static_cast<int>(i), d.name.c_str(),
                RtAudio::getApiDisplayName(d.api).c_str(), d.channels, d.channels == 1 ? "" : "s",
                is_default ? " [default]" : "");
  }
}
