// Sound output through RtAudio (JACK, PulseAudio, ALSA): the devices of every compiled system in one
// listing, JACK's first, so that a running JACK server is the default.
//
// A device at another rate than the orchestra's (a JACK server at 44.1 kHz and an orchestra at 48 kHz)
// gets the sound resampled to its rate, on the renderer's side of the ring, by libsoxr at its high
// quality: it is the resampler of sox itself (what a user would convert the file with), it streams with
// a short, fixed delay, and its high quality keeps the band to 20 bits of precision at a cost that
// leaves rendering its time. The file written beside it keeps the orchestra's rate and bytes.
#include <RtAudio.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "live/live_module.h"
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
  unsigned int preferred;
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
        out.push_back({api, i, d.name, d.outputChannels, d.isDefaultOutput, d.sampleRates, d.preferredSampleRate});
      }
    } catch (const RtAudioError&) {
      // A system without a server or a card simply has no devices.
    }
  }
  return out;
}

// The rate a device is opened at: the orchestra's when it plays at it (or does not say what it plays
// at), else its preferred one, else its fastest.
int device_rate_for(const device_entry& d, int orchestra_rate) {
  if (d.rates.empty() ||
      std::find(d.rates.begin(), d.rates.end(), static_cast<unsigned int>(orchestra_rate)) != d.rates.end())
    return orchestra_rate;
  if (d.preferred && std::find(d.rates.begin(), d.rates.end(), d.preferred) != d.rates.end())
    return static_cast<int>(d.preferred);
  return static_cast<int>(*std::max_element(d.rates.begin(), d.rates.end()));
}

// What was tried, and the ways out.
std::string no_device_message() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::string tried;
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    tried += (tried.empty() ? "" : ", ") + RtAudio::getApiDisplayName(api);
  }
  return util::strformat(
      "No audio output device found. Tried %s: no JACK server is running and no sound card or sound server "
      "answered.\nStart a JACK server (jackd -d alsa; without a sound card: jackd -d dummy -r 48000 &), or "
      "choose a device with -audiodev (see -audiodev list).",
      tried.empty() ? "no sound system (none was built in)" : tried.c_str());
}

// The default output: the marked one of the first system that has devices (JACK's when its server runs),
// else that system's first device; -1 when there is none.
int default_device(const std::vector<device_entry>& devices) {
  for (std::size_t i = 0; i < devices.size() && devices[i].api == devices.front().api; i++)
    if (devices[i].is_default) return static_cast<int>(i);
  return devices.empty() ? -1 : 0;
}

// One open device; the renderer calls it from the main thread, the device's callback from its own.
class rtaudio_out final : public audio_backend {
 public:
  ~rtaudio_out() override {
    stop(false);
    if (resampler) soxr_delete(resampler);
  }

  std::size_t room() const override { return ring.room() / static_cast<std::size_t>(dev_channels); }

  std::size_t period_room() const override {
    return (resampler ? resampled.size() : frames.size()) / static_cast<std::size_t>(dev_channels);
  }

  void queue(const float* const* channels, std::size_t n) override {
    const auto D = static_cast<std::size_t>(dev_channels);
    n = std::min(n, frames.size() / D);
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t c = 0; c < D; c++)
        // A mono orchestra sounds on every channel of the device.
        frames[i * D + c] = channels[orch_channels == 1 ? 0 : c][i];
    if (resampler)
      resample_into_ring(frames.data(), n);
    else
      ring.write(frames.data(), n * D);
  }

  void start() override {
    if (running || !dac) return;
    signals_held held;
    try {
      dac->startStream();
      running = true;
    } catch (const RtAudioError& e) {
      std::printf("Audio output on '%s' did not start: %s\n", device.c_str(), e.what());
      dac.reset();
    }
  }

  bool started() const override { return running; }

  unsigned long long consumed() const override { return taken.load(std::memory_order_relaxed); }

  void stop(bool play_rest) override {
    producer_done.store(true, std::memory_order_release);
    if (!dac) return;
    if (play_rest && resampler) {
      // The resampler's tail (its filter's delay) is the end of the sound: it goes into the ring as room
      // comes, the device started if it has not been.
      using clock = std::chrono::steady_clock;
      const auto give_up = clock::now() + std::chrono::seconds(2);
      for (;;) {
        if (room() < period_room()) {
          start();
          if (!running || clock::now() > give_up) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        if (resample_into_ring(nullptr, 0) == 0) break;
      }
    }
    if (play_rest && ring.filled() > 0) start();
    if (play_rest && running) {
      // Plays out the ring, then the device's own buffer; gives up when the device stops taking frames.
      using clock = std::chrono::steady_clock;
      auto last_progress = clock::now();
      unsigned long long seen = consumed();
      while (ring.filled() > 0 && clock::now() - last_progress < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (consumed() != seen) {
          seen = consumed();
          last_progress = clock::now();
        }
      }
      const double tail = 2.0 * buffer_frames / (rate > 0 ? rate : 1) + 0.01;
      std::this_thread::sleep_for(std::chrono::duration<double>(tail));
    }
    signals_held held;
    try {
      if (running) dac->abortStream();
      if (dac->isStreamOpen()) dac->closeStream();
    } catch (const RtAudioError&) {
      // The device went away first; nothing is left to stop.
    }
    running = false;
    dac.reset();
  }

  long long fell_behind() const override { return behind.load(std::memory_order_relaxed); }

  const std::string& name() const override { return device; }

  int device_rate() const override { return rate; }

  // Runs on the device's thread: copies what is queued, pads a short ring with silence.
  static int callback(void* out, void*, unsigned int n, double, RtAudioStreamStatus status, void* user) {
    rtaudio_out& s = *static_cast<rtaudio_out*>(user);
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
    s.taken.fetch_add(got / static_cast<std::size_t>(s.dev_channels), std::memory_order_relaxed);
    return 0;
  }

  // Moves what the resampler gives (for `in`, or its tail when `in` is none) into the ring; the frames
  // it gave.
  std::size_t resample_into_ring(const float* in, std::size_t n) {
    const auto D = static_cast<std::size_t>(dev_channels);
    std::size_t used = 0, made = 0;
    soxr_process(resampler, in, n, &used, resampled.data(), resampled.size() / D, &made);
    ring.write(resampled.data(), made * D);
    return made;
  }

  std::unique_ptr<RtAudio> dac;
  std::string device;                // its name
  spsc_ring<float> ring;
  std::vector<float> frames;         // one period, interleaved for the device
  int orch_channels = 1;
  int dev_channels = 1;
  int rate = 0;                      // the device's
  soxr_t resampler = nullptr;        // none when the device plays at the orchestra's rate
  std::vector<float> resampled;      // what the resampler gives for one period, interleaved
  unsigned int buffer_frames = 0;
  bool running = false;
  std::atomic<bool> producer_done{false};
  std::atomic<long long> behind{0};
  std::atomic<unsigned long long> taken{0};   // frames the callback has taken
};

}  // namespace

std::unique_ptr<audio_backend> open_rtaudio_out(const audio_request& req, std::string& error) {
  const std::vector<device_entry> devices = output_devices();
  int pick = -1;
  if (req.device.empty()) {
    pick = default_device(devices);
    if (pick < 0) {
      error = no_device_message();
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
  const int rate = device_rate_for(d, req.rate);

  signals_held held;
  auto s = std::make_unique<rtaudio_out>();
  s->device = d.name;
  s->rate = rate;
  s->orch_channels = std::max(req.channels, 1);
  // A mono orchestra plays on two channels where the device has them; more channels than the device has
  // are left out of what is heard (the file keeps them all).
  const int wanted = s->orch_channels == 1 ? 2 : s->orch_channels;
  s->dev_channels = std::max(1, std::min(wanted, static_cast<int>(d.channels)));
  const int latency_frames = static_cast<int>(static_cast<long long>(req.latency_ms) * rate / 1000);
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
    s->dac->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(rate), &s->buffer_frames,
                       &rtaudio_out::callback, s.get(), &options);
  } catch (const RtAudioError& e) {
    error = util::strformat("Couldn't open audio output device '%s': %s", d.name.c_str(), e.what());
    return nullptr;
  }
  const auto D = static_cast<std::size_t>(s->dev_channels);
  s->frames.assign(static_cast<std::size_t>(req.period_frames) * D, 0.0f);
  std::size_t period_out = static_cast<std::size_t>(req.period_frames);
  if (rate != req.rate) {
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    s->resampler = soxr_create(req.rate, rate, static_cast<unsigned>(D), &e, &io, &q, nullptr);
    if (!s->resampler) {
      error = util::strformat("Couldn't resample from %d Hz to %d Hz for audio output device '%s': %s", req.rate,
                              rate, d.name.c_str(), e ? e : "unknown error");
      return nullptr;
    }
    // A period gives its share of frames at the device's rate, give or take the filter's steps.
    period_out = static_cast<std::size_t>(static_cast<long long>(req.period_frames) * rate / req.rate) + 64;
    s->resampled.assign(period_out * D, 0.0f);
  }
  // The ring holds the latency asked for, but at least two device buffers and a period: less than that
  // would have the callback find it short every time.
  const long long need = 2LL * s->buffer_frames + static_cast<long long>(period_out);
  const auto ring_frames = static_cast<std::size_t>(std::max<long long>(latency_frames, need));
  s->ring.reset(ring_frames * D);
  return s;
}

void list_rtaudio_devices() {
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
