// A Standard MIDI File to one access unit per MIDI message.
#include <cstdio>

#include "encoder.h"
#include "midi/midi_file.h"
#include "util/errors.h"

namespace {

void push_message(encoder_state& st, double time, std::vector<std::uint8_t> message) {
  sa_access_unit au;
  au.time = static_cast<float>(time);
  au.events.emplace_back();
  au.events.back().kind = sa_au_event::MIDI;
  au.events.back().midi.data = std::move(message);
  st.queue.push(std::move(au));
}

}  // namespace

void stream_midi(encoder_state& st, const std::string& name, const time_window& w) {
  const midi::smf file = midi::read_smf(name);
  int added = 0;
  if (file.status == midi::read_status::cannot_open) {
    std::printf("Couldn't open file '%s'.\n", name.c_str());
    leave_out(st, name);
  } else if (file.status == midi::read_status::bad_header) {
    fatal_error(file.message + "\n");
  } else {
    // The messages go out as a sequencer plays the file, so the decoder meets them as it would meet
    // the file itself: timed by the file's one tempo map (which governs every track of a format-1
    // file) and, within a tick, in file order.
    const midi::tempo_map tempo(file);
    midi::note_tracker left;
    for (const midi::timed_event& t : midi::play_order(file, tempo)) {
      const midi::event& e = *t.ev;
      if (e.message.empty() || !w.keeps(t.seconds)) continue;
      if (e.type == midi::event_type::channel)
        left.feed(e.status, e.data.size() > 0 ? e.data[0] : 0, e.data.size() > 1 ? e.data[1] : 0);
      push_message(st, t.seconds + w.shift, e.message);
      added++;
    }
    // What the kept messages leave sounding ends with the file, or with the window when it closes
    // first, so that the stream ends by itself as the file does.
    double end = midi::end_seconds(file, tempo);
    if (w.end > w.start && end >= w.end) end = w.end;
    for (std::vector<std::uint8_t>& m : left.release_messages()) {
      push_message(st, end + w.shift, std::move(m));
      added++;
    }
    // A track that could not be read to its end keeps the units made before the fault.
    if (file.status != midi::read_status::ok) {
      std::printf("%s\n", file.message.c_str());
      leave_out(st, name);
    }
  }
  std::printf("Added %d MIDI events to stream.\n", added);
}
