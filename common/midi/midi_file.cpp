/*
 * Takes a Standard MIDI File apart into tracks of events, then places those events in time. One
 * reader object fills the result as it goes: the header first, since its track count and division
 * steer what follows, then track after track until one fails. Timing is a second stage on the
 * finished records: a tempo map is built from them, and ordering the events or finding the end
 * asks that map for seconds. The note tracker stands apart and is fed single channel messages.
 */
#include "midi/midi_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "util/format.h"

namespace midi {

namespace {

// One pass over the input; every byte goes through `byte`, so the end of the file is met in one place.
struct reader {
  std::istream& in;
  const std::string& name;
  smf& out;
  int track_number = 0;       // 1-based, for messages
  std::uint8_t last_status = 0;  // running status; 0 = none yet

  // The next byte, or -1 at the end of the input.
  int byte() {
    // get() yields 0 to 255 for a byte, so -1 cannot be confused with data such as 0xFF.
    const int c = in.get();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }

  // Up to n bytes; returns how many were read.
  int bytes(int n, std::string& got) {
    // Callers reuse one buffer, so what an earlier field left in it must go first.
    got.clear();
    for (int i = 0; i < n; i++) {
      const int c = byte();
      if (c < 0) break;
      got += static_cast<char>(c);
    }
    return static_cast<int>(got.size());
  }

  // The bytes 0x01 0xE0 give 1 * 256 + 224 = 480. Missing bytes just make a smaller number, so
  // callers test the count read as well.
  static std::uint32_t big_endian(const std::string& b) {
    std::uint32_t v = 0;
    // Taking each byte as unsigned char keeps values from 0x80 up from being sign-extended over
    // the upper bits.
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
  }

  // Always returns false, so a caller can leave with `return fail(...)` and the false travels up
  // to read_smf.
  bool fail(read_status s, std::string message) {
    out.status = s;
    out.message = std::move(message);
    return false;
  }

  bool ends_inside_track() {
    return fail(read_status::truncated,
                util::strformat("MIDI file '%s' ends inside track %d.", name.c_str(), track_number));
  }

  // A variable-length number of at most four bytes; `raw`, when given, receives its bytes.
  bool varlen(std::uint32_t& v, std::vector<std::uint8_t>* raw = nullptr) {
    v = 0;
    for (int i = 0; i < 4; i++) {
      const int c = byte();
      if (c < 0)
        return fail(read_status::truncated,
                    util::strformat("MIDI file '%s' ends inside a variable-length number in track %d.",
                                    name.c_str(), track_number));
      if (raw) raw->push_back(static_cast<std::uint8_t>(c));
      // Seven bits a byte, highest group first: 0x81 0x48 gives (1 << 7) | 72 = 200. Four bytes
      // make at most 28 bits, so v cannot overflow.
      v = (v << 7) | static_cast<std::uint32_t>(c & 0x7F);
      if (!(c & 0x80)) return true;
    }
    // Reached when the fourth byte still has its high bit set.
    return fail(read_status::truncated,
                util::strformat("Bad variable-length number in track %d of '%s'.", track_number, name.c_str()));
  }

  // `count` payload bytes, taken as they arrive: an announced count is never allocated up front.
  bool payload(std::uint32_t count, std::vector<std::uint8_t>& data) {
    for (std::uint32_t i = 0; i < count; i++) {
      const int c = byte();
      if (c < 0) return ends_inside_track();
      data.push_back(static_cast<std::uint8_t>(c));
    }
    return true;
  }

  // Fields are stored in out.hdr before they are checked, so after a failure the header may hold
  // rejected values; the status tells whether to use them.
  bool read_header() {
    std::string b;
    int got = bytes(4, b);
    if (got < 4 || b != "MThd")
      return fail(read_status::bad_header,
                  util::strformat("'%s' is not a MIDI file (got header ID '%s', length %d)", name.c_str(),
                                  b.c_str(), got));
    got = bytes(4, b);
    std::uint32_t size = big_endian(b);
    if (got < 4 || size != 6)
      return fail(read_status::bad_header, util::strformat("Got bad header size in '%s' (%d) (%d)", name.c_str(),
                                                           got, static_cast<int>(size)));
    header& h = out.hdr;
    got = bytes(2, b);
    h.format = static_cast<int>(big_endian(b));
    if (got < 2 || (h.format & 0x8000) || h.format > 2)
      return fail(read_status::bad_header, util::strformat("Got bad format in '%s' (%d).", name.c_str(), h.format));
    if (h.format == 2) return fail(read_status::bad_header, "Can't deal with SMF format 2.");
    got = bytes(2, b);
    h.ntracks = static_cast<int>(big_endian(b));
    if (got < 2 || (h.ntracks & 0x8000))
      return fail(read_status::bad_header, util::strformat("Got bad ntracks in '%s' (%d).", name.c_str(), h.ntracks));
    got = bytes(2, b);
    h.division = static_cast<int>(big_endian(b));
    // Bit 15 picks the reading: 0x01E0 is 480 ticks per quarter note, 0xE728 is 25 frames per
    // second of 40 ticks each.
    if (h.division & 0x8000) {
      h.smpte = true;
      h.frames_per_second = -static_cast<int>(static_cast<std::int8_t>(h.division >> 8));
      h.ticks_per_frame = h.division & 0xFF;
    } else {
      h.ticks_per_quarter = h.division;
    }
    // A division of no ticks would put every event after the first at an infinite time.
    const bool no_ticks = h.smpte ? h.frames_per_second <= 0 || h.ticks_per_frame == 0 : h.ticks_per_quarter == 0;
    if (got < 2 || no_ticks) return fail(read_status::bad_header, util::strformat("Got bad division in '%s'", name.c_str()));
    return true;
  }

  // Returns true only at the end-of-track event. The track is appended before its events are read,
  // so after a fault inside it the events completed so far stay in the result.
  bool read_track() {
    track_number++;
    std::string b;
    const int got = bytes(4, b);
    if (got < 4 || b == "MThd")
      return fail(read_status::bad_track, util::strformat("Bad track chunk in '%s' (got header ID '%s', length %d)",
                                                          name.c_str(), b.c_str(), got));
    if (bytes(4, b) < 4) return fail(read_status::bad_track, util::strformat("Got bad header size in '%s'", name.c_str()));
    // The chunk length is not used: the track ends with its end-of-track event.
    out.tracks.emplace_back();
    track& t = out.tracks.back();
    const double tick = tick_seconds(out.hdr);
    // 64 bits, because deltas add up: seventeen of the largest, 2^28 - 1 each, already pass 2^32.
    std::uint64_t ticks = 0;
    double seconds = 0;
    for (;;) {
      event e;
      if (!varlen(e.delta)) return false;
      ticks += e.delta;
      seconds += e.delta * tick;
      e.tick = ticks;
      e.seconds = seconds;
      // Set before the event itself is read, so the delta of the end-of-track event counts, and so
      // does that of an event then cut short.
      t.end_tick = ticks;
      const int s = byte();
      if (s < 0) return ends_inside_track();
      if (s == 0xFF) {
        const int type = byte();
        if (type < 0) return ends_inside_track();
        if (type == meta_end_of_track) {
          // The length byte must be consumed, or the next track's ID would be read one byte early.
          if (byte() < 0) return ends_inside_track();
          t.complete = true;
          return true;
        }
        e.type = event_type::meta;
        e.status = 0xFF;
        e.meta_type = type;
        if (type == meta_tempo) {
          // Its length byte is read and not used: a tempo is always three bytes.
          if (byte() < 0) return ends_inside_track();
          if (!payload(3, e.data)) return false;
        } else {
          std::uint32_t count = 0;
          if (!varlen(count) || !payload(count, e.data)) return false;
        }
      } else if (s == 0xF0 || s == 0xF7) {
        e.type = event_type::sysex;
        e.status = static_cast<std::uint8_t>(s);
        // The message is built in file order: the status here, the count bytes by varlen, then the
        // payload.
        e.message.push_back(e.status);
        std::uint32_t count = 0;
        if (!varlen(count, &e.message) || !payload(count, e.data)) return false;
        e.message.insert(e.message.end(), e.data.begin(), e.data.end());
      } else if (s >= 0x80 && s <= 0xEF) {
        e.status = last_status = static_cast<std::uint8_t>(s);
        if (!payload(static_cast<std::uint32_t>(data_bytes(e.status)), e.data)) return false;
      } else if (s < 0x80) {
        if (last_status == 0) {
          e.type = event_type::no_status;
          e.status = 0;
          e.data.push_back(static_cast<std::uint8_t>(s));
        } else {
          // The byte just read is already the first data byte, so one fewer is fetched: with 0x90
          // in effect, 0x3C 0x40 becomes note 60 with velocity 64; with 0xC0 nothing more is read.
          e.status = last_status;
          e.running = true;
          e.data.push_back(static_cast<std::uint8_t>(s));
          if (!payload(static_cast<std::uint32_t>(data_bytes(e.status) - 1), e.data)) return false;
        }
      } else {
        // 0xF1 to 0xF6 and 0xF8 to 0xFE end up here; the byte after them is read as the next delta
        // time.
        e.type = event_type::unsupported;
        e.status = static_cast<std::uint8_t>(s);
      }
      // An event starts out as `channel` and the two channel branches leave it so; the other
      // branches have set their own type.
      if (e.type == event_type::channel) {
        e.message.push_back(e.status);
        e.message.insert(e.message.end(), e.data.begin(), e.data.end());
      }
      t.events.push_back(std::move(e));
    }
  }
};

}  // namespace

// The loop stops at the first bad track, because the next chunk is only found by reading the
// current one to its end.
smf read_smf(std::istream& in, const std::string& name) {
  smf out;
  reader r{in, name, out};
  if (!r.read_header()) return out;
  for (int i = 0; i < out.hdr.ntracks; i++)
    if (!r.read_track()) break;
  return out;
}

smf read_smf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    smf out;
    out.status = read_status::cannot_open;
    return out;
  }
  return read_smf(in, path);
}

// Divides without a test: read_header has refused divisions of no ticks, and a header filled in
// another way must keep that rule. 25 frames of 40 ticks give 0.001 s.
double tick_seconds(const header& h) {
  if (h.smpte) return 1.0 / (static_cast<double>(h.frames_per_second) * h.ticks_per_frame);
  return 1.0 / h.ticks_per_quarter;
}

double tick_seconds(const header& h, double tempo_us) {
  if (h.smpte) return tick_seconds(h);
  return tempo_us / 1000000.0 / h.ticks_per_quarter;
}

int data_bytes(std::uint8_t status) {
  const int kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// 0x07 0xA1 0x20 gives 500000. With fewer than three bytes it uses those there are.
std::uint32_t tempo_of(const event& e) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 3 && i < e.data.size(); i++) v = (v << 8) | e.data[i];
  return v;
}

tempo_map::change tempo_map::starting(double tempo_us, std::uint64_t tick, double seconds) const {
  if (hdr_.smpte) return {tick, seconds, 1.0, static_cast<double>(hdr_.frames_per_second) * hdr_.ticks_per_frame};
  return {tick, seconds, tempo_us, 1000000.0 * hdr_.ticks_per_quarter};
}

tempo_map::tempo_map(const smf& f) : hdr_(f.hdr) {
  // This entry gives every tick a change to fall under; a time-code file keeps it as its only one.
  changes_.push_back(starting(default_tempo_us, 0, 0.0));
  if (f.hdr.smpte) return;
  // Set-tempo events by tick; at one tick the last in file order holds.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> set;
  for (const track& t : f.tracks)
    for (const event& e : t.events)
      if (e.type == event_type::meta && e.meta_type == meta_tempo && tempo_of(e) > 0)
        set.emplace_back(e.tick, tempo_of(e));
  std::stable_sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [tick, us] : set) {
    // The time of the change is worked out under the old tempo, before that entry may be dropped.
    // At 480 ticks a quarter, 500000 us up to tick 480 and 1000000 us after it put the change at
    // 0.5 s and tick 960 at 1.5 s.
    const double at = changes_.back().after(tick);
    // A later change at the same tick replaces the earlier one, as a tempo at tick 0 replaces the
    // default, so the ticks in the list strictly increase.
    if (tick == changes_.back().tick) changes_.pop_back();
    changes_.push_back(starting(us, tick, at));
  }
}

double tempo_map::seconds(std::uint64_t tick) const {
  // The last change at or before the tick.
  auto it = std::upper_bound(changes_.begin(), changes_.end(), tick,
                             [](std::uint64_t t, const change& c) { return t < c.tick; });
  // The first change is at tick 0, so upper_bound cannot return begin() and std::prev has an entry
  // to step back to.
  return std::prev(it)->after(tick);
}

std::vector<timed_event> play_order(const smf& f, const tempo_map& tempo) {
  std::vector<timed_event> out;
  for (std::size_t i = 0; i < f.tracks.size(); i++)
    for (const event& e : f.tracks[i].events) out.push_back({&e, static_cast<int>(i), e.tick, 0.0});
  // The list is in file order already; a stable sort by tick keeps it within a tick.
  std::stable_sort(out.begin(), out.end(), [](const timed_event& a, const timed_event& b) { return a.tick < b.tick; });
  // An event's own `seconds` ignores the tempo, so the time is taken from the map.
  for (timed_event& t : out) t.seconds = tempo.seconds(t.tick);
  return out;
}

double end_seconds(const smf& f, const tempo_map& tempo) {
  std::uint64_t end = 0;
  // One map governs all tracks, so the greatest tick is also the latest time; without tracks it
  // stays 0.
  for (const track& t : f.tracks) end = std::max(end, t.end_tick);
  return tempo.seconds(end);
}

void note_tracker::feed(std::uint8_t status, int d1, int d2) {
  const int ch = status & 0x0F;
  const int kind = status & 0xF0;
  // Must come before on_ is indexed; the mask already keeps ch within 0 to 15.
  if (d1 < 0 || d1 > 127) return;
  // A note on with velocity 0 falls through to the next branch and counts as a note off. Only a
  // flag is kept, so one note off clears a note struck twice.
  if (kind == 0x90 && d2 > 0)
    on_[ch][d1] = true;
  else if (kind == 0x80 || kind == 0x90)
    on_[ch][d1] = false;
  else if (kind == 0xB0 && d1 == 64)
    pedal_[ch] = d2 > 0;
}

// Leaves the flags as they are, so a second call gives the same messages until feed changes
// something.
std::vector<std::vector<std::uint8_t>> note_tracker::release_messages() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (int ch = 0; ch < 16; ch++)
    for (int n = 0; n < 128; n++)
      if (on_[ch][n]) out.push_back({static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(n), 0});
  for (int ch = 0; ch < 16; ch++)
    if (pedal_[ch]) out.push_back({static_cast<std::uint8_t>(0xB0 | ch), 64, 0});
  return out;
}

}  // namespace midi
