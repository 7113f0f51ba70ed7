#pragma once
// Between the program and its live module (liborvane_live.so): the module alone links the sound and
// MIDI libraries, whose dozens of shared objects would otherwise be loaded and relocated by every run,
// also by the many that never play. The program loads it the first time a live function is called.
//
// Both sides are built from this header in one build; the module's table names the build it belongs
// to, and the program refuses a module of any other (a stale one left in a prefix, say) before it
// touches anything else in it.
#include <cstddef>
#include <memory>
#include <string>

#include "live/audio_out.h"
#include "live/midi_in.h"

// One open output device: what audio_out forwards to.
class audio_backend {
 public:
  virtual ~audio_backend() = default;
  virtual std::size_t room() const = 0;
  virtual std::size_t period_room() const = 0;
  virtual void queue(const float* const* channels, std::size_t frames) = 0;
  virtual void start() = 0;
  virtual bool started() const = 0;
  virtual unsigned long long consumed() const = 0;
  virtual void stop(bool play_rest) = 0;
  virtual long long fell_behind() const = 0;
  virtual const std::string& name() const = 0;
  virtual int device_rate() const = 0;
};

// One open MIDI input port: what midi_in forwards to.
class midi_backend {
 public:
  virtual ~midi_backend() = default;
  virtual bool next(midi_message& m) = 0;
  virtual long long dropped() const = 0;
  virtual const std::string& name() const = 0;
};

struct live_module_table {
  // Always the first member, in every build: the loader reads it before anything else.
  const char* build;
  // The audio output; none in a module built without it.
  std::unique_ptr<audio_backend> (*open_audio_out)(const audio_request& req, std::string& error);
  void (*list_audio_devices)();
  // The MIDI input; none in a module built without it.
  std::unique_ptr<midi_backend> (*open_midi_in)(const std::string& choice, std::string& error);
  void (*list_midi_ports)();
};

// The module's one entry point, found by name.
#define ORVANE_LIVE_MODULE_ENTRY "orvane_live_module_table"
extern "C" const live_module_table* orvane_live_module_table();

// The module's parts, which its table points to.
std::unique_ptr<audio_backend> open_rtaudio_out(const audio_request& req, std::string& error);
void list_rtaudio_devices();
std::unique_ptr<midi_backend> open_rtmidi_in(const std::string& choice, std::string& error);
void list_rtmidi_ports();

// The build both sides are compiled in: the version, a digest of the headers between them and the
// parts built in (ORVANE_LIVE_BUILD, set by decoder/live/CMakeLists.txt).
#ifdef ORVANE_LIVE_BUILD
inline constexpr const char* live_module_build = ORVANE_LIVE_BUILD;
#endif
