// MIDI input through the live module: midi_in hands each call to the module's open port.
#include <cstdio>

#include "live/live_loader.h"
#include "live/midi_in.h"

// The port is never null in a midi_in made by open_midi_in, which is why the forwarding methods
// don't check it.
struct midi_in::impl {
  std::unique_ptr<midi_backend> port;
};

midi_in::midi_in(std::unique_ptr<impl> p) : p_(std::move(p)) {}
midi_in::~midi_in() = default;
bool midi_in::next(midi_message& m) { return p_->port->next(m); }
long long midi_in::dropped() const { return p_->port->dropped(); }
const std::string& midi_in::name() const { return p_->port->name(); }

namespace {

constexpr const char* built_without = "This orvane was built without MIDI input (RtMidi).";

// The module's MIDI input, or none with the message that says why.
const live_module_table* module_with_midi(const char*& why) {
  const live_module_load& m = live_module();
  // Set on success too, so it means something only when the result is null. The text stays valid:
  // it is either a constant or part of the load result kept for the whole run.
  why = m.table ? built_without : m.error.c_str();
  return m.table && m.table->open_midi_in && m.table->list_midi_ports ? m.table : nullptr;
}

}  // namespace

bool midi_input_available() {
  const char* why = nullptr;
  return module_with_midi(why) != nullptr;
}

std::unique_ptr<midi_in> open_midi_in(const std::string& choice, std::string& error) {
  const char* why = nullptr;
  const live_module_table* m = module_with_midi(why);
  if (!m) {
    error = why;
    return nullptr;
  }
  auto p = std::make_unique<midi_in::impl>();
  // The module fills in the error itself when it can't open the port; no midi_in is built around
  // an empty one.
  p->port = m->open_midi_in(choice, error);
  if (!p->port) return nullptr;
  return std::make_unique<midi_in>(std::move(p));
}

void list_midi_ports() {
  const char* why = nullptr;
  if (const live_module_table* m = module_with_midi(why))
    m->list_midi_ports();
  else
    std::puts(why);
}
