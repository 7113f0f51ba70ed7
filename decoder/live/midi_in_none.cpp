// This build has no MIDI input: -midiin says so.
#include <cstdio>

#include "live/midi_in.h"

// Completes the type, which unique_ptr needs in order to delete it; nothing here creates one.
struct midi_in::impl {
  std::string name;
};

midi_in::midi_in(std::unique_ptr<impl> p) : p_(std::move(p)) {}
midi_in::~midi_in() = default;
bool midi_in::next(midi_message&) { return false; }
long long midi_in::dropped() const { return 0; }
const std::string& midi_in::name() const { return p_->name; }

bool midi_input_available() { return false; }

// Fails for every choice; the live_session constructor then ends the program with this message.
std::unique_ptr<midi_in> open_midi_in(const std::string&, std::string& error) {
  error = "This orvane was built without MIDI input (RtMidi).";
  return nullptr;
}

void list_midi_ports() { std::puts("This orvane was built without MIDI input (RtMidi)."); }
