/*
 * Couples a decoding run to a sound device and a MIDI port. Ahead of each control period,
 * before_period holds the renderer back until the device's ring has room or, with MIDI alone,
 * until the wall clock reaches the period's time, and then schedules the waiting messages. The
 * rendered mix comes back through the monitor pointer to period, which queues it. A device that
 * fails mid-run is let go and rendering goes on without it.
 */
#include "live/live_session.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "runtime/cmd_line.h"
#include "runtime/interrupt.h"
#include "runtime/midi_events.h"
#include "runtime/sa_decoder.h"
#include "util/errors.h"

namespace {

[[noreturn]] void fail(const std::string& message) { fatal_error(message + "\n"); }

}  // namespace

int live_listing(const cmd_line& cmd) {
  int status = -1;
  if (cmd.audio_dev == "list") {
    list_audio_devices();
    status = audio_output_available() ? 0 : 1;
  }
  if (cmd.midi_in == "list") {
    list_midi_ports();
    // The larger status wins, so one missing side is enough for 1: audio absent and MIDI present
    // gives max(1, 0) = 1. With MIDI alone asked for, max(-1, 0) gives 0.
    status = std::max(status, midi_input_available() ? 0 : 1);
  }
  std::fflush(stdout);
  return status;
}

live_session::live_session(sa_decoder& sa, const cmd_line& cmd) : sa_(sa) {
  period_frames_ = static_cast<std::size_t>(sa.env.samples_per_kcycle);
  if (!cmd.midi_in.empty()) {
    std::string error;
    midi_ = open_midi_in(cmd.midi_in, error);
    if (!midi_) fail(error);
    // Notes may come at any time: the run lasts until an end event or an interruption.
    sa.live_input = true;
    std::printf("MIDI input from '%s'.\n", midi_->name().c_str());
  }
  if (cmd.play) {
    audio_request req;
    req.device = cmd.audio_dev;
    req.channels = sa.outchannels;
    req.rate = sa.env.srate;
    req.period_frames = sa.env.samples_per_kcycle;
    req.latency_ms = cmd.latency_ms;
    std::string error;
    audio_ = open_audio_out(req, error);
    if (!audio_) fail(error);
    channels_.assign(static_cast<std::size_t>(sa.outchannels), nullptr);
    sa.io->monitor = this;
    std::printf("Playing on '%s'.\n", audio_->name().c_str());
    if (audio_->device_rate() != sa.env.srate)
      std::printf("Resampling from %d Hz to %d Hz for the device.\n", sa.env.srate, audio_->device_rate());
  }
  std::fflush(stdout);
}

live_session::~live_session() {
  // The decoder is only borrowed and may live on, so it must not keep a pointer to this session.
  if (sa_.io && sa_.io->monitor == this) sa_.io->monitor = nullptr;
  if (audio_) audio_->stop(false);
}

// Needs an open audio_ and leaves it null, so callers must not use it afterwards.
void live_session::drop_audio(const char* why) {
  std::printf("\nAudio output on '%s' %s; the rest is rendered without it.\n", audio_->name().c_str(), why);
  std::fflush(stdout);
  audio_->stop(false);
  audio_.reset();
  sa_.io->monitor = nullptr;
  // With MIDI input the wall clock takes over the pace, from where the device left it.
  start_ = std::chrono::steady_clock::now() -
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(static_cast<double>(periods_) / sa_.env.krate));
}

// Polls about every millisecond until one period fits. The three seconds run from entry or from
// the last change in consumed(), so a slow device that still takes sound is kept. May return with
// audio_ null.
void live_session::wait_for_room() {
  using clock = std::chrono::steady_clock;
  auto last_progress = clock::now();
  unsigned long long seen = audio_->consumed();
  while (audio_->room() < audio_->period_room()) {
    if (!audio_->started()) {
      // The ring is full: the device starts with a whole latency of sound queued.
      audio_->start();
      if (!audio_->started()) {
        drop_audio("did not start");
        return;
      }
    }
    if (interrupt_signal()) return;
    if (audio_->consumed() != seen) {
      seen = audio_->consumed();
      last_progress = clock::now();
    } else if (clock::now() - last_progress > std::chrono::seconds(3)) {
      // A device that stopped calling back (a JACK server that went away) must not hang the run.
      drop_audio("stopped taking sound");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void live_session::before_period() {
  if (audio_) {
    wait_for_room();
  } else if (midi_) {
    // Without a device, the wall clock paces the run, so that the notes land where they were played.
    if (periods_ == 0 && start_ == std::chrono::steady_clock::time_point{}) start_ = std::chrono::steady_clock::now();
    // Worked out from the period count, not by adding up sleeps, so small delays don't accumulate:
    // at a krate of 100, period 250 is due 2.5 s after start_.
    const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(periods_) / sa_.env.krate));
    while (std::chrono::steady_clock::now() < due && !interrupt_signal())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          due - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
  }
  // Counted with a device too, because drop_audio sets start_ back by this many periods.
  periods_++;
  if (midi_) {
    midi_message m;
    // Empties the queue; messages that arrived since the last period all get the scheduler's
    // present time.
    while (midi_->next(m))
      add_event(*sa_.sched, midi_channel_event(m.status, m.data1, m.data2, sa_.sched->now));
  }
}

void live_session::period(const std::vector<std::vector<float>>& mix) {
  if (!audio_) return;
  for (std::size_t c = 0; c < channels_.size() && c < mix.size(); c++) channels_[c] = mix[c].data();
  audio_->queue(channels_.data(), period_frames_);
}

// Only the first call acts, so losses are reported once.
void live_session::finish(bool play_rest) {
  if (finished_) return;
  finished_ = true;
  if (audio_) {
    audio_->stop(play_rest);
    if (audio_->fell_behind() > 0) std::printf("\nAudio output fell behind %lld times.\n", audio_->fell_behind());
  }
  if (midi_ && midi_->dropped() > 0) std::printf("\nMIDI input lost %lld messages.\n", midi_->dropped());
  if (sa_.io && sa_.io->monitor == this) sa_.io->monitor = nullptr;
  std::fflush(stdout);
}
