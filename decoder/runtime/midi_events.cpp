/*
 * Works in two stages: a MIDI file is turned into timed score events up front, and later each due
 * event is applied to the running instances. midi_channel_event packs a message into float
 * parameters and dispatch_midi unpacks them, so the two must agree on the layout. The handlers act
 * on active instances whose note channel matches; controllers and the chosen instrument are also
 * kept per channel for notes that start later. reset_midi_state gives that state its starting
 * values, so it belongs before the first dispatch.
 */
#include "runtime/midi_events.h"

#include <cmath>
#include <cstdio>

#include "midi/midi_file.h"
#include "util/errors.h"
#include "runtime/runtime.h"
#include "semantics/semantics.h"
#include "util/format.h"

namespace {

// Controls of the standard names sit first in every instance, in the standard names' order.
constexpr std::size_t ctl_midictrl = 9, ctl_miditouch = 10, ctl_midibend = 11, ctl_released = 14;

// An index outside the control's values writes nothing, but the control is marked changed either
// way. `which` must be a position the instance has.
void set_std(instr_instance* inst, std::size_t which, int index, float value) {
  control& k = inst->controls[which];
  if (index >= 0 && index < static_cast<int>(k.values.size())) k.values[static_cast<std::size_t>(index)] = value;
  k.changed = true;
}

// Only marks the instance and leaves the active list as it is, so callers can use it while walking
// that list.
void release(instr_instance* inst) {
  set_std(inst, ctl_released, 0, 1.0f);
  inst->ending = true;
}

int nearest(float v) { return static_cast<int>(std::lround(v)); }
bool valid_channel(int ch) { return ch >= 0 && ch < midi_channels; }

bool has_preset(const instr_decl* id, int p) {
  if (!id->presets) return false;
  for (const terminal* t : *id->presets)
    if (nearest(t->value) == p) return true;
  return false;
}

void note_on(sa_decoder& sa, int ch, int note, int velocity) {
  instr_decl* id = sa.midi.channel_instr[ch];
  // Without an earlier program change the channel falls back to an instrument with preset 0. The
  // loop runs on after a match, so the last one in the list wins.
  if (!id)
    for (instr_decl* d : sa.comp.orc.instrs)
      if (has_preset(d, 0)) id = d;
  if (!id) {
    report_warning(sa.comp.lex, util::strformat("No instrument on channel %d, no instrument #0.", ch), 0);
    return;
  }
  const float pf[3] = {-1.0f, static_cast<float>(note), static_cast<float>(velocity)};
  instr_instance* inst = start_instance(sa, id->name, pf, 3, 0, ch);
  if (!inst) return;
  // note_off finds the instance by this channel and note; without them the key's release would not
  // reach it.
  inst->note_channel = ch;
  inst->note = note;
  inst->ctx->midi_channel = ch;
  // Controller changes that came before this note reached only older instances, so the new one
  // takes the channel's present values.
  for (int k = 0; k < 128; k++) set_std(inst, ctl_midictrl, k, static_cast<float>(sa.midi.ctrl[ch][k]));
}

void note_off(sa_decoder& sa, int ch, int note) {
  // With the pedal (controller 64) down the note is only marked held, and midi_controller releases
  // it when the pedal's value comes to 0. Instances sharing channel and note are treated alike, so
  // one note off ends a note struck twice.
  const bool sustain = sa.midi.ctrl[ch][64] > 0;
  for (instr_instance* inst : sa.sched->active) {
    if (inst->note_channel != ch || inst->note != note) continue;
    if (sustain)
      inst->held = true;
    else
      release(inst);
  }
}

void program_change(sa_decoder& sa, int ch, int program) {
  instr_decl* chosen = nullptr;
  for (instr_decl* d : sa.comp.orc.instrs)
    if (has_preset(d, program)) chosen = d;
  // Without a match the channel keeps the instrument it had.
  if (!chosen) {
    report_warning(sa.comp.lex, util::strformat("No program number %d (requested for channel %d)\n", program, ch), 0);
    return;
  }
  sa.midi.channel_instr[ch] = chosen;
  if (sa.comp.verbose) util::print(sa.out(), "Changed channel %d to program %d.\n", ch, program);
}

// The reading marks and the verbose notes of one track; returns its number of events.
int announce_track(const sa_decoder& sa, const midi::track& t) {
  int count = 0;
  for (const midi::event& e : t.events) {
    count++;
    if (count % 500 == 0) {
      util::print(sa.out(), ".");
      sa.out().flush(util::channel::out);
    }
    if (!sa.comp.verbose) continue;
    if (e.type == midi::event_type::meta) {
      if (e.meta_type >= 1 && e.meta_type <= 4)
        util::print(sa.out(), "MIDI text: '%s'.\n", std::string(e.data.begin(), e.data.end()).c_str());
      else if (e.meta_type != midi::meta_tempo)
        util::print(sa.out(), "Can't deal with meta event type 0x%x; skipped %d bytes.\n", static_cast<unsigned>(e.meta_type),
                    static_cast<int>(e.data.size()));
    } else if (e.type == midi::event_type::unsupported) {
      util::print(sa.out(), "Can't deal with MIDI event 0x%x.\n", static_cast<unsigned>(e.status));
    }
  }
  return count;
}

// The file's events in the order they sound, at their times by the file's own tempo map; then, at
// the file's end, a note off for every note it left on and a pedal release for every sustain it left
// down, so that the piece ends by itself.
void add_file_events(sa_decoder& sa, const midi::smf& f) {
  const midi::tempo_map tempo(f);
  midi::note_tracker left;
  for (const midi::timed_event& t : midi::play_order(f, tempo)) {
    const midi::event& e = *t.ev;
    if (e.type == midi::event_type::channel) {
      // Program changes and channel pressure carry a single data byte, so a missing byte counts as
      // 0.
      const int d1 = e.data.size() > 0 ? e.data[0] : 0;
      const int d2 = e.data.size() > 1 ? e.data[1] : 0;
      left.feed(e.status, d1, d2);
      add_event(*sa.sched, midi_channel_event(e.status, d1, d2, t.seconds));
    } else if (e.type == midi::event_type::meta && e.meta_type == midi::meta_tempo && midi::tempo_of(e) > 0) {
      // The times are in seconds already; the event only tells the orchestra the file's tempo.
      score_event ev = new_event(EV_MIDI_TEMPO, t.seconds);
      // From microseconds per quarter note to quarter notes per minute: 500000 gives 60 / 0.5 =
      // 120. The test for a tempo above 0 keeps the division valid.
      ev.pfields[0] = static_cast<float>(60.0 / (midi::tempo_of(e) * 0.000001));
      ev.npf = 1;
      add_event(*sa.sched, std::move(ev));
    }
  }
  const double end = midi::end_seconds(f, tempo);
  for (const std::vector<std::uint8_t>& m : left.release_messages())
    add_event(*sa.sched, midi_channel_event(m[0], m[1], m[2], end));
}

}  // namespace

score_event midi_channel_event(int status, int d1, int d2, double time) {
  // The low four bits count channels from 0, the events from 1: status 0x93 is a note on for
  // channel 4.
  const float ch = static_cast<float>((status & 0x0F) + 1);
  int kind = EV_PITCHBEND;
  switch (status & 0xF0) {
    case 0x80: kind = EV_NOTEOFF; break;
    case 0x90: kind = d2 == 0 ? EV_NOTEOFF : EV_NOTEON; break;
    case 0xA0: kind = EV_KEYPRESS; break;
    case 0xB0: kind = EV_CONTROLLER; break;
    case 0xC0: kind = EV_PROGRAM; break;
    case 0xD0: kind = EV_CHANPRESS; break;
    default: break;
  }
  score_event ev = new_event(kind, time);
  if (kind == EV_PROGRAM || kind == EV_CHANPRESS) {
    ev.pfields = {ch, static_cast<float>(d1), -1.0f};
    ev.npf = 2;
  } else if (kind == EV_PITCHBEND) {
    // Two 7-bit halves, the low one first: 0 and 64 give 8192, the centre that reset_midi_state
    // sets.
    ev.pfields = {ch, static_cast<float>(d1 + 128 * d2), -1.0f};
    ev.npf = 2;
  } else {
    ev.pfields = {ch, static_cast<float>(d1), static_cast<float>(d2)};
    ev.npf = 3;
  }
  return ev;
}

void reset_midi_state(sa_decoder& sa) {
  sa.midi.file_tempo = 0;
  for (int ch = 0; ch < midi_channels; ch++) {
    for (int k = 0; k < 128; k++) sa.midi.ctrl[ch][k] = 0;
    sa.midi.ctrl[ch][7] = 64;
    sa.midi.ctrl[ch][10] = 64;
    sa.midi.ctrl[ch][11] = 127;
    sa.midi.bend[ch] = 8192;
    // Null makes note_on look for preset 0 until a program change picks an instrument.
    sa.midi.channel_instr[ch] = nullptr;
  }
}

void read_midi(sa_decoder& sa, const std::string& path) {
  util::print(sa.out(), "Reading MIDI ..");
  sa.out().flush(util::channel::out);
  midi::smf f = midi::read_smf(path);
  if (f.status == midi::read_status::cannot_open)
    runtime_error(util::strformat("Couldn't open MIDI file '%s'.", path.c_str()));
  if (f.status == midi::read_status::bad_header || f.status == midi::read_status::bad_track)
    runtime_error(f.message);
  // The tracks of format 2 are independent sequences with no common timeline, so they cannot be
  // merged into one play order.
  if (f.hdr.format == 2) runtime_error("Can't deal with SMF format 2.");
  int total = 0;
  for (const midi::track& t : f.tracks) total += announce_track(sa, t);
  util::print(sa.out(), "\n");
  // A file cut short keeps what was complete: the notes before the damage still play, and the notes
  // whose note offs were cut off end where the file does.
  if (f.status == midi::read_status::truncated)
    report_warning(sa.comp.lex, f.message + " The rest of the file is ignored.", 0);
  add_file_events(sa, f);
  const int ntracks = static_cast<int>(f.tracks.size());
  util::print(sa.out(), "Got %d MIDI events in %d track%s.\n", total, ntracks, ntracks != 1 ? "s" : "");
}

void midi_controller(sa_decoder& sa, int ch, int k, int v) {
  // Keeps the indexing of ctrl below within its channels and its 128 controllers.
  if (!valid_channel(ch) || k < 0 || k > 127) return;
  for (instr_instance* inst : sa.sched->active) {
    if (inst->note_channel != ch) continue;
    set_std(inst, ctl_midictrl, k, static_cast<float>(v));
    // Only 0 lifts the pedal, matching note_off, which takes values above 0 as down. Notes whose
    // keys are still pressed are not marked held and play on.
    if (k == 64 && v == 0 && inst->held) release(inst);
  }
  sa.midi.ctrl[ch][k] = v;
}

void dispatch_midi(sa_decoder& sa, const score_event& e) {
  // Taken before the channel is decoded, because here the first parameter is a tempo.
  if (e.kind == EV_MIDI_TEMPO) {
    // The file's events were timed by its tempo map when it was read, and a score beside it keeps
    // its own timing: nothing is rescaled. gettempo reads the file's tempo from here on.
    sa.midi.file_tempo = e.pfields[0];
    return;
  }
  const int ch = nearest(e.pfields.size() > 0 ? e.pfields[0] : 0);
  if (!valid_channel(ch)) return;
  const int a = nearest(e.pfields.size() > 1 ? e.pfields[1] : 0);
  const int b = nearest(e.pfields.size() > 2 ? e.pfields[2] : 0);
  switch (e.kind) {
    case EV_NOTEON: note_on(sa, ch, a, b); break;
    case EV_NOTEOFF: note_off(sa, ch, a); break;
    case EV_CONTROLLER:
      if (sa.comp.verbose) util::print(sa.out(), "MIDIcc: %d %d %d\n", ch, a, b);
      midi_controller(sa, ch, a, b);
      break;
    case EV_PROGRAM: program_change(sa, ch, a); break;
    case EV_KEYPRESS:
      // Key pressure reaches just the instances of that note; channel pressure below reaches the
      // whole channel and carries its value in `a`, having no note number.
      for (instr_instance* inst : sa.sched->active)
        if (inst->note_channel == ch && inst->note == a) set_std(inst, ctl_miditouch, 0, static_cast<float>(b));
      break;
    case EV_CHANPRESS:
      for (instr_instance* inst : sa.sched->active)
        if (inst->note_channel == ch) set_std(inst, ctl_miditouch, 0, static_cast<float>(a));
      break;
    case EV_PITCHBEND:
      sa.midi.bend[ch] = a;
      for (instr_instance* inst : sa.sched->active)
        if (inst->note_channel == ch) set_std(inst, ctl_midibend, 0, static_cast<float>(a));
      break;
    default: break;
  }
}
