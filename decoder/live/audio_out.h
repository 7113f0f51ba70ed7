#pragma once
// Sound output to a device while the run renders: the rendered frames wait in a small ring that the
// device's callback empties. The renderer only ever asks for room and writes; the callback only reads
// the ring (silence when it is short, counted) and never allocates or waits.
#include <cstddef>
#include <memory>
#include <string>

struct audio_request {
  std::string device;      // a number of the listing, or part of a device name; empty: the default
  int channels = 1;        // the orchestra's output channels
  int rate = 0;            // the orchestra's frames per second
  int period_frames = 0;   // frames the renderer adds at a time
  int latency_ms = 20;     // how much is rendered ahead of the device, counted at its rate
};

class audio_out {
 public:
  struct impl;
  explicit audio_out(std::unique_ptr<impl> p);
  ~audio_out();
  audio_out(const audio_out&) = delete;
  audio_out& operator=(const audio_out&) = delete;

  // Device frames that can be queued now.
  std::size_t room() const;
  // The device frames that queueing one period may need: the period itself, or, when the output is
  // resampled, what the resampler may give for it.
  std::size_t period_room() const;
  // Queues one period: `channels` buffers of `frames` samples (the orchestra's channels, at its rate);
  // needs period_room().
  void queue(const float* const* channels, std::size_t frames);
  // Starts the device (once the ring is full, or at the end of a short piece).
  void start();
  bool started() const;
  // Frames the callback has taken since the start; stops growing when the device stops calling.
  unsigned long long consumed() const;
  // Ends the output: with `play_rest`, what is still queued plays first (at most a few seconds).
  void stop(bool play_rest);
  // How often the callback found the ring short while rendering was still going on.
  long long fell_behind() const;
  // The device's name, for messages.
  const std::string& name() const;
  // The device's rate: the orchestra's, or the one the output is resampled to.
  int device_rate() const;

 private:
  std::unique_ptr<impl> p_;
};

// False when this program was built without audio output, or its live module cannot be loaded (the
// first of these calls loads it).
bool audio_output_available();

// Opens the chosen device for the request; on failure returns none and sets `error` to a message.
std::unique_ptr<audio_out> open_audio_out(const audio_request& req, std::string& error);

// Prints the output devices, numbered, the default marked (or why there is no audio output).
void list_audio_devices();
