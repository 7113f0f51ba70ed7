#pragma once
// Reading Standard MIDI Files (format 0 and 1) into plain records.
//
// The reader takes the file apart: the header, then every track as the list of its events in file
// order, each with its delta time in ticks and its bytes. Below it, what both programs need to play
// a file the way a sequencer does: its tempo map (120 quarter notes a minute until the first
// set-tempo event, whatever track that is in), the order its tracks' events sound in, and the notes
// and pedals it leaves down at its end. What the events mean is up to the caller.
//
// Layout of what is read (all numbers big-endian, "varlen" = 7 bits a byte, high bit = more follows):
//   "MThd"  length 4 (= 6)  format 2  ntracks 2  division 2
//   ntracks x { id 4 (not "MThd")  length 4 (not used)  events up to the end-of-track meta event }
//   event:  delta varlen, then by the first byte:
//     0xFF type ...      meta: 0x2F length byte (end of track); 0x51 length byte, 3 tempo bytes;
//                        any other type: varlen count, that many bytes (1..4 are texts)
//     0xF0 / 0xF7        system exclusive: varlen count, that many bytes
//     0x80..0xEF         channel message: 1 data byte for 0xC0 and 0xD0, 2 for the others
//     0x00..0x7F         running status: the first data byte of a message with the last channel status
//     other              not supported: that byte alone
//
// Bad input never makes the reader hang or read out of bounds: a file that ends inside a track, an
// event or a number stops the reading with a message; counts are never trusted beyond what the file
// still holds (bytes are taken as they arrive). Whatever was complete before the fault is returned.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace midi {

struct header {
  int format = 0;
  int ntracks = 0;
  int division = 0;           // the raw 16-bit field
  bool smpte = false;         // bit 15 of the division: time code instead of ticks per quarter note
  int ticks_per_quarter = 0;  // !smpte
  int frames_per_second = 0;  // smpte: minus the upper byte read as a signed 8-bit number (0xE8 -> 24)
  int ticks_per_frame = 0;    // smpte: the lower byte
};

enum class event_type {
  channel,      // 0x80..0xEF, its own status byte or a running one
  sysex,        // 0xF0 or 0xF7
  meta,         // 0xFF, end of track aside (it ends the track and makes no record)
  unsupported,  // a system byte other than 0xF0, 0xF7 and 0xFF, skipped on its own
  no_status,    // a data byte before any channel status: skipped on its own
};

struct event {
  std::uint32_t delta = 0;  // ticks after the previous event of the track
  std::uint64_t tick = 0;   // ticks from the start of the track
  double seconds = 0;       // the track time, a quarter note counted as one second (tick_seconds(h))
  event_type type = event_type::channel;
  std::uint8_t status = 0;  // channel: the status in effect; sysex 0xF0/0xF7; meta 0xFF; else the byte
  bool running = false;     // channel message without a status byte of its own
  int meta_type = -1;       // meta only
  // channel: the 1 or 2 data bytes; sysex and meta: the payload (for 0x51 the 3 tempo bytes);
  // no_status: the byte.
  std::vector<std::uint8_t> data;
  // The message as a MIDI stream carries it: channel: status (the running one made explicit) and
  // data bytes; sysex: status, the count's bytes as they were in the file, the payload. Else empty.
  std::vector<std::uint8_t> message;
};

struct track {
  std::vector<event> events;  // file order; every event read but the end of track
  bool complete = false;      // its end-of-track event was read
  std::uint64_t end_tick = 0; // the end-of-track event's tick; for a track cut short, as far as it was read
};

enum class read_status {
  ok,
  cannot_open,  // no message: each program words this itself
  bad_header,   // nothing was read past the header; the file is unusable
  bad_track,    // a track chunk's id or length could not be read, or the id was "MThd"
  truncated,    // the file ends inside a track, an event or a number, or a number is malformed
};

struct smf {
  header hdr;
  std::vector<track> tracks;  // in file order; after a fault, the complete ones and the one it hit
  read_status status = read_status::ok;
  std::string message;  // for bad_header, bad_track and truncated, without a line end
};

// Reads the file at `path` (binary); `path` is also the name the messages quote.
smf read_smf(const std::string& path);
// Reads from `in`, quoting `name` in the messages.
smf read_smf(std::istream& in, const std::string& name);

// Seconds per tick: 1 / ticks per quarter note (a quarter note counted as one second), or for a
// time-code division 1 / (frames per second x ticks per frame).
double tick_seconds(const header& h);
// The same with a tempo of `tempo_us` microseconds per quarter note; a time-code division ignores it.
double tick_seconds(const header& h, double tempo_us);

// Data bytes of a channel message with this status: 1 for program change and channel pressure, else 2.
int data_bytes(std::uint8_t status);

inline constexpr int meta_end_of_track = 0x2F;
inline constexpr int meta_tempo = 0x51;
inline constexpr double default_tempo_us = 500000;  // 120 quarter notes a minute

// Microseconds per quarter note of a set-tempo meta event.
std::uint32_t tempo_of(const event& e);

// Ticks to seconds by the file's set-tempo events. They form one map for the whole file, as a
// sequencer reads it: a format-1 file keeps its tempo in one track and it governs every track. Before
// the first of them a quarter note lasts half a second. A time-code division counts real time and
// ignores them. A tempo of 0 microseconds is taken as no change (it would stop time).
class tempo_map {
 public:
  explicit tempo_map(const smf& f);
  double seconds(std::uint64_t tick) const;

 private:
  // From `tick` on, a tick lasts num / den seconds; kept apart so that a time is the exact ratio of
  // integers rounded once (240 ticks of a 480 division at 1 s a quarter are exactly 0.5 s).
  struct change {
    std::uint64_t tick;
    double seconds;  // at `tick`
    double num;
    double den;
    double after(std::uint64_t t) const { return seconds + static_cast<double>(t - tick) * num / den; }
  };
  header hdr_;
  change starting(double tempo_us, std::uint64_t tick, double seconds) const;
  std::vector<change> changes_;  // by tick; the first at tick 0
};

// One event of the file where it sounds.
struct timed_event {
  const event* ev;
  int track;  // 0-based, in file order
  std::uint64_t tick;
  double seconds;
};

// Every event of every track in the order a sequencer sends them: by tick, and events of one tick in
// file order (track by track, each in its own order). The file must outlive the result.
std::vector<timed_event> play_order(const smf& f, const tempo_map& tempo);

// The time the file's last track ends (its end-of-track event, or the last event of one cut short).
double end_seconds(const smf& f, const tempo_map& tempo);

// Follows the channel messages of a piece and says what it leaves sounding: notes whose note on had
// no note off after it, and channels whose sustain pedal (controller 64) is still down.
class note_tracker {
 public:
  // One channel message: its status (running status made explicit) and data bytes.
  void feed(std::uint8_t status, int d1, int d2);
  // The messages that end what is left: a note off for every note still on, then a sustain release
  // for every channel with its pedal down (a held note only ends when the pedal comes up).
  std::vector<std::vector<std::uint8_t>> release_messages() const;

 private:
  bool on_[16][128] = {};
  bool pedal_[16] = {};
};

}  // namespace midi
