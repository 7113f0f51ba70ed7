// A Standard MIDI File to one access unit per MIDI message.
#include <cstdio>

#include "encoder.h"
#include "midi/midi_file.h"
#include "util/fatal.h"

void stream_midi(encoder_state& st, const std::string& name, const time_window& w) {
  const midi::smf file = midi::read_smf(name);
  int added = 0;
  if (file.status == midi::read_status::cannot_open) {
    std::printf("Couldn't open file.\n");
  } else if (file.status == midi::read_status::bad_header) {
    std::printf("%s\n", file.message.c_str());
    std::fflush(stdout);
    util::exit_with(1);
  } else {
    // Ticks are scaled by the tempo in force, which starts at 120 quarter notes a minute for the file
    // and carries over from one track into the next.
    double tempo = midi::default_tempo_us;
    for (const midi::track& tr : file.tracks) {
      double t = 0;
      for (const midi::event& e : tr.events) {
        t += e.delta * midi::tick_seconds(file.hdr, tempo);
        if (e.type == midi::event_type::meta && e.meta_type == midi::meta_tempo) tempo = midi::tempo_of(e);
        if (e.message.empty() || !w.keeps(t)) continue;
        sa_access_unit au;
        au.time = static_cast<float>(t + w.shift);
        au.events.emplace_back();
        au.events.back().kind = sa_au_event::MIDI;
        au.events.back().midi.data = e.message;
        st.queue.push(std::move(au));
        added++;
      }
    }
    // A track that could not be read to its end keeps the units made before the fault.
    if (file.status != midi::read_status::ok) std::printf("%s\n", file.message.c_str());
  }
  std::printf("Added %d MIDI events to stream.\n", added);
}
