// A JACK client for the live tests: records two audio input ports and, when asked, sends MIDI messages
// at given times after the first sound it hears.
//
//   live_probe NAME RAWFILE [-connected] [SECONDS:HEXBYTES ...]
//
// With -connected the times count from the first period in which its MIDI port is connected instead
// (for a run that plays nothing). It prints "ready" once its ports exist, records until SIGTERM or SIGINT (or 60 s), then writes the
// recording to RAWFILE (32-bit floats, two channels interleaved, from its first period on) and prints
// "rate R", "mark M" (the first frame that was not silent, -1 for none), "xruns X" (the cycles the
// server reported late: a busy machine, where the recording may have gaps or repeats) and one
// "sent FRAME HEX" per message sent, FRAME counted like M. Asked to stop, it records on until two
// whole cycles have been silent, so that the end of what was played is in, however late it comes.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct message {
  double after = 0;                 // seconds after the mark
  std::vector<unsigned char> bytes;
  long long due = -1;               // frame, once the mark is known
  long long sent = -1;
};

jack_port_t* in_ports[2] = {};
jack_port_t* midi_port = nullptr;
std::vector<float> recording;       // made before the client starts; never grows
std::atomic<long long> frames{0};
long long mark = -1;
double rate = 0;
std::vector<message> messages;
volatile std::sig_atomic_t stop = 0;
bool from_connection = false;
std::atomic<int> xruns{0};
std::atomic<int> silent_cycles{0};   // whole cycles in a row with nothing on either input

void set_mark(long long frame) {
  mark = frame;
  for (message& m : messages) m.due = mark + static_cast<long long>(m.after * rate + 0.5);
}

void on_signal(int) { stop = 1; }

int on_xrun(void*) {
  xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int process(jack_nframes_t n, void*) {
  const long long start = frames.load(std::memory_order_relaxed);
  const float* in[2] = {static_cast<const float*>(jack_port_get_buffer(in_ports[0], n)),
                        static_cast<const float*>(jack_port_get_buffer(in_ports[1], n))};
  bool silent = true;
  for (jack_nframes_t i = 0; i < n; i++) {
    if (in[0][i] != 0.0f || in[1][i] != 0.0f) silent = false;
    const std::size_t at = static_cast<std::size_t>(start + i) * 2;
    if (at + 1 >= recording.size()) break;
    recording[at] = in[0][i];
    recording[at + 1] = in[1][i];
    if (mark < 0 && !from_connection && (in[0][i] != 0.0f || in[1][i] != 0.0f)) set_mark(start + i);
  }
  if (midi_port) {
    if (mark < 0 && from_connection && jack_port_connected(midi_port) > 0) set_mark(start);
    void* out = jack_port_get_buffer(midi_port, n);
    jack_midi_clear_buffer(out);
    for (message& m : messages) {
      if (m.sent >= 0 || m.due < 0 || m.due >= start + n) continue;
      const long long at = m.due < start ? 0 : m.due - start;
      if (jack_midi_event_write(out, static_cast<jack_nframes_t>(at), m.bytes.data(), m.bytes.size()) == 0)
        m.sent = start + at;
    }
  }
  silent_cycles.store(silent ? silent_cycles.load(std::memory_order_relaxed) + 1 : 0, std::memory_order_relaxed);
  frames.store(start + n, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_probe NAME RAWFILE [SECONDS:HEXBYTES ...]\n");
    return 2;
  }
  for (int i = 3; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "-connected") {
      from_connection = true;
      continue;
    }
    const std::size_t colon = a.find(':');
    if (colon == std::string::npos) return 2;
    message m;
    m.after = std::atof(a.substr(0, colon).c_str());
    for (std::size_t k = colon + 1; k + 1 < a.size(); k += 2)
      m.bytes.push_back(static_cast<unsigned char>(std::strtol(a.substr(k, 2).c_str(), nullptr, 16)));
    messages.push_back(m);
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  // The server is started by the test just before; give it a few seconds to come up.
  jack_client_t* client = nullptr;
  for (int tries = 0; tries < 100 && !client; tries++) {
    client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (!client) usleep(100000);
  }
  if (!client) {
    std::fprintf(stderr, "live_probe: no JACK server\n");
    return 1;
  }
  rate = jack_get_sample_rate(client);
  const int seconds = 60;
  recording.assign(static_cast<std::size_t>(rate * seconds) * 2, 0.0f);
  in_ports[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  in_ports[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (!messages.empty()) midi_port = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, process, nullptr);
  jack_set_xrun_callback(client, on_xrun, nullptr);
  if (!in_ports[0] || !in_ports[1] || (!messages.empty() && !midi_port) || jack_activate(client) != 0) {
    std::fprintf(stderr, "live_probe: couldn't set up the client\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int waited = 0;
  for (; !stop && waited < seconds * 100; waited++) usleep(10000);
  // Counted in cycles, not in time: on a busy machine the last cycles come late.
  for (; silent_cycles.load() < 2 && waited < seconds * 100; waited++) usleep(10000);
  jack_deactivate(client);
  jack_client_close(client);

  const long long n = std::min<long long>(frames.load(), static_cast<long long>(recording.size() / 2));
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(recording.data(), sizeof(float) * 2, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n)) {
    std::fprintf(stderr, "live_probe: couldn't write %s\n", argv[2]);
    return 1;
  }
  std::fclose(f);
  std::printf("rate %d\nmark %lld\nxruns %d\n", static_cast<int>(rate), mark, xruns.load());
  for (const message& m : messages) {
    std::printf("sent %lld ", m.sent);
    for (unsigned char b : m.bytes) std::printf("%02x", b);
    std::printf("\n");
  }
  return 0;
}
