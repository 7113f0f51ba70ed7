#pragma once
// MIDI input: a Standard MIDI File read into events, and what the MIDI events do when they are due.
#include <string>

#include "runtime/scheduler.h"

struct sa_decoder;

// The per-channel state: controllers, pitch bend and the instrument a program change chose. Channels
// are numbered 1 to 16; entry 0 belongs to the instances a score started (note channel 0).
inline constexpr int midi_channels = 17;

// Resets every channel: controllers 0 but 7 and 10 (64) and 11 (127), pitch bend 8192, no instrument.
void reset_midi_state(sa_decoder& sa);

// Reads the file and adds its events; prints the reading marks and the summary. The events are timed
// by the file's own tempo map (120 quarter notes a minute until its first set-tempo event) and keep
// the file's order within a tick; the notes it leaves on are released at its end.
void read_midi(sa_decoder& sa, const std::string& path);

// The event of a channel message (status 0x80..0xEF with its data bytes) at `time`: the kinds and values
// the dispatch expects. A note on with velocity 0 is a note off.
score_event midi_channel_event(int status, int d1, int d2, double time);

// Dispatches one due event of a MIDI kind (note off/on, controller, program, pressure, bend, the
// file's tempo).
void dispatch_midi(sa_decoder& sa, const score_event& e);

// A controller change on a channel: reaches every instance on it and is kept in the channel's state.
void midi_controller(sa_decoder& sa, int channel, int controller, int value);
