// Live MIDI input through RtMidi (JACK and ALSA): the ports of every compiled system in one listing,
// JACK's first.
#include <RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "live/device_choice.h"
#include "live/live_module.h"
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

// One open port; the renderer reads it from the main thread, the MIDI system's callback writes it from
// its own.
class rtmidi_in final : public midi_backend {
 public:
  ~rtmidi_in() override {
    signals_held held;
    // Closing the port stops the thread that calls back; until then the callback may still run, so it
    // is never taken away first.
    if (port) {
      try {
        port->closePort();
      } catch (const RtMidiError&) {
      }
      port.reset();
    }
  }

  bool next(midi_message& m) override { return ring.read(&m, 1) == 1; }

  long long dropped() const override { return lost.load(std::memory_order_relaxed); }

  const std::string& name() const override { return port_name; }

  // Runs on the MIDI system's thread: keeps the channel messages, drops the rest.
  static void callback(double, std::vector<unsigned char>* message, void* user) {
    rtmidi_in& s = *static_cast<rtmidi_in*>(user);
    if (!message || message->empty()) return;
    const unsigned char status = (*message)[0];
    if (status < 0x80 || status > 0xEF) return;
    midi_message m;
    m.status = status;
    m.data1 = message->size() > 1 ? ((*message)[1] & 0x7F) : 0;
    m.data2 = message->size() > 2 ? ((*message)[2] & 0x7F) : 0;
    if (s.ring.write(&m, 1) == 0) s.lost.fetch_add(1, std::memory_order_relaxed);
  }

  std::string port_name;
  spsc_ring<midi_message> ring;
  std::atomic<long long> lost{0};
  std::unique_ptr<RtMidiIn> port;   // last, so that it goes first: its thread may still be writing the ring
};

}  // namespace

std::unique_ptr<midi_backend> open_rtmidi_in(const std::string& choice, std::string& error) {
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
  auto s = std::make_unique<rtmidi_in>();
  s->port_name = p.name;
  s->ring.reset(4096);
  try {
    s->port = std::make_unique<RtMidiIn>(p.api, "orvane midi");
    s->port->setErrorCallback(ignore_error, nullptr);
    s->port->ignoreTypes(true, true, true);
    s->port->setCallback(&rtmidi_in::callback, s.get());
    s->port->openPort(p.id, "midi_in");
  } catch (const RtMidiError& e) {
    error = util::strformat("Couldn't open MIDI input port '%s': %s", p.name.c_str(), e.what());
    return nullptr;
  }
  return s;
}

void list_rtmidi_ports() {
  const std::vector<port_entry> ports = input_ports();
  std::printf("MIDI input ports:\n");
  if (ports.empty()) std::printf("  none\n");
  for (std::size_t i = 0; i < ports.size(); i++)
    std::printf("  %d: %s (%s)\n", static_cast<int>(i), ports[i].name.c_str(),
                RtMidi::getApiDisplayName(ports[i].api).c_str());
}
