// A Standard MIDI File through the shared reader (from memory) and through the decoder's read_midi,
// whose events are then played for a few control periods on a fixed orchestra: notes, sustain,
// controllers, program changes, pressure, pitch bend and tempo reach instruments by preset.
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "midi/midi_file.h"
#include "render_harness.h"
#include "midi/midi_orchestra.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const midi::smf f = midi::read_smf(in, "input.mid");
  for (const midi::track& t : f.tracks)
    for (const midi::event& e : t.events)
      if (e.type == midi::event_type::meta && e.meta_type == midi::meta_tempo) (void)midi::tempo_of(e);
  (void)midi::tick_seconds(f.hdr, midi::default_tempo_us);
  if (f.status != midi::read_status::bad_header && f.status != midi::read_status::cannot_open) {
    const midi::tempo_map tempo(f);
    midi::note_tracker left;
    for (const midi::timed_event& t : midi::play_order(f, tempo))
      if (t.ev->type == midi::event_type::channel && t.ev->data.size() == 2)
        left.feed(t.ev->status, t.ev->data[0], t.ev->data[1]);
    (void)left.release_messages();
    (void)midi::end_seconds(f, tempo);
  }

  static const fuzz::scratch_file orc("midi.saol", fuzz::midi_orchestra);
  static const fuzz::scratch_file mid("input.mid");
  mid.write(data, size);
  fuzz::render(orc.path(), nullptr, &mid.path());
  return 0;
}
