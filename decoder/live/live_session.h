#pragma once
// What -play, -audiodev and -midiin add to a run: the rendered periods also go to a sound device, paced
// by it, and channel messages from a MIDI port become events of the next control period.
#include <chrono>
#include <memory>
#include <vector>

#include "live/audio_out.h"
#include "live/midi_in.h"
#include "runtime/sound_io.h"

struct cmd_line;
struct sa_decoder;

// -audiodev list and -midiin list: prints the listings asked for and returns the exit status (1 when this
// build lacks what was asked), or -1 when none was asked for.
int live_listing(const cmd_line& cmd);

class live_session final : private period_monitor {
 public:
  // Opens the device and the port the command line names (nothing without -play and -midiin). One that
  // does not exist or cannot be opened ends the program with a message and status 1.
  live_session(sa_decoder& sa, const cmd_line& cmd);
  ~live_session();
  live_session(const live_session&) = delete;
  live_session& operator=(const live_session&) = delete;

  // Before each control period: waits for room in the device's ring (or, without a device but with MIDI
  // input, for the period's time to come), then turns the MIDI that came in into events of this period.
  // Returns at once when the run is interrupted.
  void before_period();

  // After the last period: the device plays what is still queued (unless `play_rest` is false) and
  // stops; what was lost on the way is reported.
  void finish(bool play_rest);

  // Whether the run takes live MIDI input.
  bool takes_midi() const { return midi_ != nullptr; }

 private:
  void period(const std::vector<std::vector<float>>& mix) override;
  void wait_for_room();
  void drop_audio(const char* why);

  sa_decoder& sa_;
  std::unique_ptr<audio_out> audio_;
  std::unique_ptr<midi_in> midi_;
  std::vector<const float*> channels_;   // the mix buffers of one period, for the device
  std::size_t period_frames_ = 0;
  long long periods_ = 0;                // periods begun, for the pace without a device
  std::chrono::steady_clock::time_point start_;
  bool finished_ = false;
};
