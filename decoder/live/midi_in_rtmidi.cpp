// Live MIDI input through RtMidi (JACK and ALSA): the ports of every compiled system in one listing,
// JACK's first.
#include <RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "live/device_choice.h"
#include "live/midi_in.h"
#include "live/quiet_stderr.h"
#include "live/signals_held.h"
#include "live/spsc_ring.h"
#include "util/format.h"

namespace {

struct port_entry {
  RtMidi::Api api;
  unsigned int id;
  std::string name;
};

// The systems to ask, in listing order. ALSA's sequencer is left out where the machine has none: its
// library would only fail loudly.
std::vector<RtMidi::Api> midi_apis() {
  std::vector<RtMidi::Api> compiled, out;
  RtMidi::getCompiledApi(compiled);
  for (RtMidi::Api api : compiled)
    if (api == RtMidi::UNIX_JACK) out.push_back(api);
  for (RtMidi::Api api : compiled) {
    if (api == RtMidi::UNIX_JACK || api == RtMidi::RTMIDI_DUMMY) continue;
    if (api == RtMidi::LINUX_ALSA && access("/dev/snd/seq", R_OK | W_OK) != 0) continue;
    out.push_back(api);
  }
  return out;
}

void ignore_error(RtMidiError::Type, const std::string&, void*) {}

std::vector<port_entry> input_ports() {
  signals_held held;
  quiet_stderr quiet;
  std::vector<port_entry> out;
  for (RtMidi::Api api : midi_apis()) {
    try {
      RtMidiIn in(api, "orvane");
      in.setErrorCallback(ignore_error, nullptr);
      const unsigned int n = in.getPortCount();
      for (unsigned int i = 0; i < n; i++) out.push_back({api, i, in.getPortName(i)});
    } catch (const RtMidiError&) {
      // A system that is not running has no ports.
    }
  }
  return out;
}

}  // namespace

struct midi_in::impl {
  std::string name;
  spsc_ring<midi_message> ring;
  std::atomic<long long> lost{0};
  std::unique_ptr<RtMidiIn> port;   // last, so that it goes first: its thread may still be writing the ring

  // Runs on the MIDI system's thread: keeps the channel messages, drops the rest.
  static void callback(double, std::vector<unsigned char>* message, void* user) {
    impl& s = *static_cast<impl*>(user);
    if (!message || message->empty()) return;
    const unsigned char status = (*message)[0];
    if (status < 0x80 || status > 0xEF) return;
    midi_message m;
    m.status = status;
    m.data1 = message->size() > 1 ? ((*message)[1] & 0x7F) : 0;
    m.data2 = message->size() > 2 ? ((*message)[2] & 0x7F) : 0;
    if (s.ring.write(&m, 1) == 0) s.lost.fetch_add(1, std::memory_order_relaxed);
  }
};

midi_in::midi_in(std::unique_ptr<impl> p) : p_(std::move(p)) {}

midi_in::~midi_in() {
  signals_held held;
  // Closing the port stops the thread that calls back; until then the callback may still run, so it is
  // never taken away first.
  if (p_->port) {
    try {
      p_->port->closePort();
    } catch (const RtMidiError&) {
    }
    p_->port.reset();
  }
}

bool midi_in::next(midi_message& m) { return p_->ring.read(&m, 1) == 1; }

long long midi_in::dropped() const { return p_->lost.load(std::memory_order_relaxed); }

const std::string& midi_in::name() const { return p_->name; }

bool midi_input_available() { return true; }

std::unique_ptr<midi_in> open_midi_in(const std::string& choice, std::string& error) {
  const std::vector<port_entry> ports = input_ports();
  std::vector<std::string> names;
  for (const port_entry& p : ports) names.push_back(p.name);
  const int pick = choose_device(names, choice);
  if (pick < 0) {
    error = is_device_number(choice)
                ? util::strformat("No MIDI input port number %s (see -midiin list).", choice.c_str())
                : util::strformat("No MIDI input port matches '%s' (see -midiin list).", choice.c_str());
    return nullptr;
  }
  const port_entry& p = ports[static_cast<std::size_t>(pick)];
  signals_held held;
  auto s = std::make_unique<midi_in::impl>();
  s->name = p.name;
  s->ring.reset(4096);
  try {
    s->port = std::make_unique<RtMidiIn>(p.api, "orvane midi");
    s->port->setErrorCallback(ignore_error, nullptr);
    s->port->ignoreTypes(true, true, true);
    s->port->setCallback(&midi_in::impl::callback, s.get());
    s->port->openPort(p.id, "midi_in");
  } catch (const RtMidiError& e) {
    error = util::strformat("Couldn't open MIDI input port '%s': %s", p.name.c_str(), e.what());
    return nullptr;
  }
  return std::make_unique<midi_in>(std::move(s));
}

void list_midi_ports() {
  const std::vector<port_entry> ports = input_ports();
  std::printf("MIDI input ports:\n");
  if (ports.empty()) std::printf("  none\n");
  for (std::size_t i = 0; i < ports.size(); i++)
    std::printf("  %d: %s (%s)\n", static_cast<int>(i), ports[i].name.c_str(),
                RtMidi::getApiDisplayName(ports[i].api).c_str());
}
