// The Standard MIDI File reader: files written by mido (see make_midi_files.py), and hand-made bytes
// for the malformed files mido will not write.
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "midi/midi_file.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// MIDI_FILES must expand to a string with the fixture directory; the slash is added here.
std::string fixture(const std::string& name) { return std::string(MIDI_FILES) + "/" + name; }

// Parses bytes from memory under the made-up name x.mid, which is why the expected messages below
// quote it. Building the string from a pair of iterators keeps the zero bytes, where a conversion
// from a C string would stop at the first one.
midi::smf read_bytes(const bytes& b) {
  std::istringstream in(std::string(b.begin(), b.end()));
  return midi::read_smf(in, "x.mid");
}

// Builds a whole 14-byte header chunk: the ID, the length 6, then format, track count and division
// with the high byte first, so 0x8001 tracks become 0x80, 0x01. The high byte of the format is
// fixed at 0, so a format above 255 has to be spelled out by the caller, as BadHeaders does for
// 32768.
bytes header_bytes(int format, int ntracks, int division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format),
          static_cast<std::uint8_t>(ntracks >> 8), static_cast<std::uint8_t>(ntracks),
          static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)};
}

// A one-track file around the given event bytes (the chunk length is not looked at).
bytes one_track(const bytes& events) {
  // Format 0, one track, 96 ticks a quarter. Nothing is added after the events, so a track that
  // should be read as complete must bring its own end, 0xFF 0x2F 0 after a delta.
  bytes b = header_bytes(0, 1, 96);
  b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  b.insert(b.end(), events.begin(), events.end());
  return b;
}

// The defaults fit a channel event with its status written out, so such rows give only delta, type
// and message. Meta rows leave message empty and fill in meta_type and data; for other events
// meta_type stays -1.
struct expected_event {
  std::uint32_t delta;
  midi::event_type type;
  bytes message;  // channel and sysex
  // True where the file left out the status byte and the reader put it back at the front of
  // message.
  bool running = false;
  int meta_type = -1;
  bytes data = {};
};

// ASSERT_EQ returns only from this helper. A wrong count therefore skips the loop, which keeps
// t.events[i] in range, but the calling test carries on with its next line.
void expect_events(const midi::track& t, const std::vector<expected_event>& want) {
  ASSERT_EQ(t.events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) {
    const midi::event& e = t.events[i];
    // The checks below have the same line numbers for every event, so the trace is what tells
    // which one failed.
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(e.delta, want[i].delta);
    EXPECT_EQ(e.type, want[i].type);
    EXPECT_EQ(e.message, want[i].message);
    EXPECT_EQ(e.running, want[i].running);
    EXPECT_EQ(e.meta_type, want[i].meta_type);
    // Empty data in a row means "not compared", so a row cannot demand an empty payload.
    // System-exclusive rows use this and check their bytes through message.
    if (!want[i].data.empty()) {
      EXPECT_EQ(e.data, want[i].data);
    }
  }
}

using midi::event_type;

TEST(MidiFile, RunningStatusIsMadeExplicit) {
  const midi::smf f = midi::read_smf(fixture("running_status.mid"));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  EXPECT_EQ(f.hdr.format, 0);
  EXPECT_EQ(f.hdr.ntracks, 1);
  EXPECT_EQ(f.hdr.ticks_per_quarter, 96);
  EXPECT_DOUBLE_EQ(96 * midi::tick_seconds(f.hdr), 1.0);  // a quarter note counts as a second
  // This has to stop the test on failure, because tracks[0] is indexed from here on.
  ASSERT_EQ(f.tracks.size(), 1u);
  EXPECT_TRUE(f.tracks[0].complete);
  expect_events(f.tracks[0], {
                                 {96, event_type::channel, {0x90, 60, 100}},
                                 {48, event_type::channel, {0x90, 60, 0}, true},
                                 {48, event_type::channel, {0x90, 62, 100}, true},
                                 {0, event_type::channel, {0xC3, 5}},          // one data byte
                                 {0, event_type::channel, {0xE0, 0x00, 0x40}},  // bend 8192
                             });
  // The deltas add up to 96 + 48 + 48 + 0 + 0 = 192 ticks, two quarters of 96. The end of track is
  // not kept as an event, so the last one is the pitch bend.
  const midi::event& last = f.tracks[0].events.back();
  EXPECT_EQ(last.tick, 192u);
  EXPECT_DOUBLE_EQ(last.seconds, 2.0);  // a quarter note counts as a second
}

TEST(MidiFile, SeveralTracksWithTempoAndText) {
  const midi::smf f = midi::read_smf(fixture("three_tracks.mid"));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  EXPECT_EQ(f.hdr.format, 1);
  ASSERT_EQ(f.tracks.size(), 3u);
  expect_events(f.tracks[0], {
                                 {0, event_type::meta, {}, false, 0x03, {'t', 'e', 'm', 'p', 'o'}},
                                 {0, event_type::meta, {}, false, midi::meta_tempo, {0x07, 0xA1, 0x20}},
                                 {480, event_type::meta, {}, false, midi::meta_tempo, {0x03, 0xD0, 0x90}},
                             });
  // The three data bytes are microseconds a quarter, high byte first: 0x03D090 is 250000, and the
  // 0x07A120 of the event before it is 500000.
  EXPECT_EQ(midi::tempo_of(f.tracks[0].events[2]), 250000u);
  expect_events(f.tracks[1], {{480, event_type::channel, {0x90, 64, 90}}, {480, event_type::channel, {0x80, 64, 0}}});
  expect_events(f.tracks[2], {{0, event_type::channel, {0xB9, 64, 127}}, {960, event_type::channel, {0x99, 36, 80}}});
  // 960 ticks at 480 a quarter are two quarters, and the reader counts each as one second whatever
  // the tempo events say. With the tempo applied the same event falls at 0.75 s, see MidiPlay
  // below.
  EXPECT_DOUBLE_EQ(f.tracks[2].events[1].seconds, 2.0);  // every track starts at 0
  // With the tempo of a file's start, 480 ticks of division 480 are half a second.
  EXPECT_DOUBLE_EQ(480 * midi::tick_seconds(f.hdr, midi::default_tempo_us), 0.5);
}

TEST(MidiFile, SystemExclusiveKeepsItsBytes) {
  const midi::smf f = midi::read_smf(fixture("sysex.mid"));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  // The sysex message holds the event as it stands in the file: 0xF0, the length 5, then five
  // bytes, the closing 0xF7 among them.
  expect_events(f.tracks[0], {
                                 {0, event_type::channel, {0x90, 60, 64}},
                                 {10, event_type::sysex, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                 {0, event_type::meta, {}, false, 0x01, {'h', 'e', 'l', 'l', 'o'}},
                                 {470, event_type::channel, {0x80, 60, 0}},
                             });
}

TEST(MidiFile, TimeCodeDivision) {
  const midi::smf f = midi::read_smf(fixture("smpte.mid"));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  EXPECT_TRUE(f.hdr.smpte);
  EXPECT_EQ(f.hdr.frames_per_second, 24);
  EXPECT_EQ(f.hdr.ticks_per_frame, 40);
  ASSERT_EQ(f.tracks[0].events.size(), 1u);
  // 24 frames of 40 ticks make 960 ticks a second, so a result of 1.0 means a delta of 960.
  const double t = f.tracks[0].events[0].delta * midi::tick_seconds(f.hdr);
  EXPECT_DOUBLE_EQ(t, 1.0);
  // The tempo has no say over time code.
  EXPECT_DOUBLE_EQ(f.tracks[0].events[0].delta * midi::tick_seconds(f.hdr, 250000), 1.0);
}

TEST(MidiFile, FilesCutShortStopWithAMessage) {
  struct row {
    const char* file;
    std::size_t events;  // complete events kept
    const char* message;
  };
  const row rows[] = {
      {"cut_in_event.mid", 0, "MIDI file '%s' ends inside track 1."},
      {"cut_in_number.mid", 1, "MIDI file '%s' ends inside a variable-length number in track 1."},
      {"no_end_of_track.mid", 2, "MIDI file '%s' ends inside track 1."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = fixture(r.file);
    const midi::smf f = midi::read_smf(path);
    EXPECT_EQ(f.status, midi::read_status::truncated);
    std::string want = r.message;
    // The rows keep a placeholder because the full path depends on where the fixtures lie; the two
    // characters of %s are swapped for it.
    want.replace(want.find("%s"), 2, path);
    EXPECT_EQ(f.message, want);
    ASSERT_EQ(f.tracks.size(), 1u);
    // A cut track is still delivered with the events that were read whole; complete being false is
    // what marks it as unfinished.
    EXPECT_FALSE(f.tracks[0].complete);
    EXPECT_EQ(f.tracks[0].events.size(), r.events);
  }
}

TEST(MidiFile, BadHeaders) {
  struct row {
    bytes file;
    const char* message;
  };
  const bytes mthd = {'M', 'T', 'h', 'd'};
  // Takes b by value, so mthd keeps its four bytes for the rows that follow.
  auto with = [](bytes b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
    return b;
  };
  // Leaves 13 of the 14 bytes: the low byte of the division is missing.
  bytes cut_division = header_bytes(0, 1, 96);
  cut_division.pop_back();
  // In the ID messages the length is the number of ID bytes read, at most 4, not the file size:
  // the RIFF row has six bytes. In the size messages the first number counts the length bytes read
  // and the second is their value, so 0, 0, 0, 7 gives (4) (7). 16-bit fields are reported
  // unsigned, 0x8001 as 32769. In 0xE800 the high byte is -24 as a signed number, meaning 24
  // frames a second.
  const row rows[] = {
      {{}, "'x.mid' is not a MIDI file (got header ID '', length 0)"},
      {{'R', 'I', 'F', 'F', 0, 0}, "'x.mid' is not a MIDI file (got header ID 'RIFF', length 4)"},
      {{'M', 'T', 'h'}, "'x.mid' is not a MIDI file (got header ID 'MTh', length 3)"},
      {with(mthd, {0, 0, 0, 7}), "Got bad header size in 'x.mid' (4) (7)"},
      {with(mthd, {0, 0}), "Got bad header size in 'x.mid' (2) (0)"},
      {header_bytes(3, 1, 96), "Got bad format in 'x.mid' (3)."},
      {with(mthd, {0, 0, 0, 6, 0x80, 0}), "Got bad format in 'x.mid' (32768)."},
      {header_bytes(2, 1, 96), "Can't deal with SMF format 2."},
      {header_bytes(1, 0x8001, 96), "Got bad ntracks in 'x.mid' (32769)."},
      {cut_division, "Got bad division in 'x.mid'"},
      {header_bytes(0, 1, 0), "Got bad division in 'x.mid'"},
      {header_bytes(0, 1, 0xE800), "Got bad division in 'x.mid'"},  // time code of no ticks
  };
  for (const row& r : rows) {
    const midi::smf f = read_bytes(r.file);
    EXPECT_EQ(f.status, midi::read_status::bad_header) << r.message;
    EXPECT_EQ(f.message, r.message);
    EXPECT_TRUE(f.tracks.empty());
  }
}

TEST(MidiFile, BadTracks) {
  struct row {
    const char* what;
    bytes file;
    midi::read_status status;
    const char* message;
    // Tracks kept in the result, a partly read one included.
    std::size_t tracks;
  };
  // Two tracks are announced but one follows, holding nothing but its end-of-track event.
  bytes two_announced = header_bytes(1, 2, 96);
  for (std::uint8_t c : bytes{'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0}) two_announced.push_back(c);
  bytes header_as_track = header_bytes(0, 1, 96);
  for (std::uint8_t c : header_bytes(0, 1, 96)) header_as_track.push_back(c);
  // Stops after two of the four length bytes.
  bytes cut_length = header_bytes(0, 1, 96);
  for (std::uint8_t c : bytes{'M', 'T', 'r', 'k', 0, 0}) cut_length.push_back(c);
  // Trouble in a chunk header gives bad_track and adds no track, while trouble inside a track
  // gives truncated and keeps that track. In the five-byte number each 0x81 has the continuation
  // bit set, so the fourth asks for a fifth byte, one more than a MIDI number may have. The sysex
  // length 0xFF 0xFF 0xFF 0x7F decodes to 268435455, and the meta length to 33554431.
  const row rows[] = {
      {"fewer tracks than announced", two_announced, midi::read_status::bad_track,
       "Bad track chunk in 'x.mid' (got header ID '', length 0)", 1},
      {"a second header", header_as_track, midi::read_status::bad_track,
       "Bad track chunk in 'x.mid' (got header ID 'MThd', length 4)", 0},
      {"cut in the chunk length", cut_length, midi::read_status::bad_track, "Got bad header size in 'x.mid'", 0},
      {"a number of five bytes", one_track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}), midi::read_status::truncated,
       "Bad variable-length number in track 1 of 'x.mid'.", 1},
      // A count far beyond the file: read as far as the file goes, never allocated up front.
      {"a lying sysex length", one_track({0, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}), midi::read_status::truncated,
       "MIDI file 'x.mid' ends inside track 1.", 1},
      {"a lying meta length", one_track({0, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}), midi::read_status::truncated,
       "MIDI file 'x.mid' ends inside track 1.", 1},
      {"a tempo cut short", one_track({0, 0xFF, 0x51, 3, 7}), midi::read_status::truncated,
       "MIDI file 'x.mid' ends inside track 1.", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const midi::smf f = read_bytes(r.file);
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.message, r.message);
    EXPECT_EQ(f.tracks.size(), r.tracks);
  }
}

TEST(MidiFile, StrayBytesAreSkippedOnTheirOwn) {
  // A data byte before any status, an unsupported system byte, then a note under the status of the
  // earlier note after a meta event: meta and system bytes do not cancel running status.
  const midi::smf f = read_bytes(one_track({0, 0x40,                     //
                                            0, 0xF4,                     //
                                            0, 0x91, 60, 1,              //
                                            0, 0xFF, 0x7F, 1, 0xAA,      // sequencer-specific meta
                                            0, 62, 2,                    //
                                            0, 0xFF, 0x2F, 0}));
  // Stray bytes leave the status at ok; they show up only as events of their own type.
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  expect_events(f.tracks[0], {
                                 {0, event_type::no_status, {}, false, -1, {0x40}},
                                 {0, event_type::unsupported, {}},
                                 {0, event_type::channel, {0x91, 60, 1}},
                                 {0, event_type::meta, {}, false, 0x7F, {0xAA}},
                                 {0, event_type::channel, {0x91, 62, 2}, true},
                             });
  // An unsupported event has an empty message, so the byte that was met is checked through status.
  EXPECT_EQ(f.tracks[0].events[1].status, 0xF4);
}

// Playing a file: one tempo map for all tracks, events by tick and in file order within a tick.
TEST(MidiPlay, OneTempoMapTimesEveryTrackInTickOrder) {
  const midi::smf f = midi::read_smf(fixture("three_tracks.mid"));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  const midi::tempo_map tempo(f);
  // Half a second a quarter until the first track's tempo change at tick 480, a quarter of a second after.
  EXPECT_DOUBLE_EQ(tempo.seconds(480), 0.5);
  // 480 ticks at 500000 microseconds a quarter give 0.5 s, and the next 480 at 250000 add 0.25 s.
  EXPECT_DOUBLE_EQ(tempo.seconds(960), 0.75);
  struct placed {
    int track;
    std::uint64_t tick;
    double seconds;
    // Empty for meta events, whose payload is in data.
    bytes message;
  };
  const std::vector<placed> want = {
      {0, 0, 0, {}},  // track name
      {0, 0, 0, {}},  // set tempo
      {2, 0, 0, {0xB9, 64, 127}},
      {0, 480, 0.5, {}},  // set tempo
      {1, 480, 0.5, {0x90, 64, 90}},
      {1, 960, 0.75, {0x80, 64, 0}},  // at one tick the earlier track first
      {2, 960, 0.75, {0x99, 36, 80}},
  };
  const std::vector<midi::timed_event> got = midi::play_order(f, tempo);
  // Three events of the first track and two from each of the others make seven; stopping here on a
  // mismatch keeps got[i] in range.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].track, want[i].track);
    EXPECT_EQ(got[i].tick, want[i].tick);
    EXPECT_DOUBLE_EQ(got[i].seconds, want[i].seconds);
    EXPECT_EQ(got[i].ev->message, want[i].message);
  }
  EXPECT_DOUBLE_EQ(midi::end_seconds(f, tempo), 0.75);
}

TEST(MidiPlay, TempoChangesOfOneTickAndOfNoTime) {
  // Two tempos at tick 0 (the later holds: 0.5 s a quarter of 96 ticks), then a tempo of 0 at tick
  // 96, which would stop time and is passed over; the track ends at tick 288.
  const midi::smf f = read_bytes(one_track({0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40,  //
                                            0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,  //
                                            96, 0xFF, 0x51, 3, 0, 0, 0,          //
                                            96, 0x90, 60, 64,                    //
                                            96, 0xFF, 0x2F, 0}));
  ASSERT_EQ(f.status, midi::read_status::ok) << f.message;
  const midi::tempo_map tempo(f);
  // 0x07A120 is 500000 microseconds for 96 ticks. Had the first tempo held, 0x0F4240 or 1000000,
  // this would be 1.0.
  EXPECT_DOUBLE_EQ(tempo.seconds(96), 0.5);
  // With the zero tempo passed over, the second quarter also takes 0.5 s.
  EXPECT_DOUBLE_EQ(tempo.seconds(192), 1.0);
  // The delta of the end-of-track event counts: the note is at 192 and 96 more ticks make 288.
  // That is three quarters of 0.5 s, hence the 1.5 below.
  EXPECT_EQ(f.tracks[0].end_tick, 288u);
  EXPECT_DOUBLE_EQ(midi::end_seconds(f, tempo), 1.5);
  // Time code counts real time whatever the tempo events say.
  const midi::smf tc = midi::read_smf(fixture("smpte.mid"));
  // At 24 × 40 = 960 ticks a second, tick 960 is exactly one second.
  EXPECT_DOUBLE_EQ(midi::tempo_map(tc).seconds(960), 1.0);
}

TEST(MidiPlay, WhatAPieceLeavesSounding) {
  // The messages in fed go to the tracker in order; releases is what it must then return to
  // silence whatever still sounds, compared in exact order.
  struct row {
    const char* what;
    std::vector<bytes> fed;
    std::vector<bytes> releases;
  };
  // A release is a note off, 0x80 plus the channel, with velocity 0. The order does not follow the
  // playing: 0x9F is struck first but released last, as channel 15 comes after channel 0. Pedal
  // lifts follow the note offs of all channels, so channel 0's note 40 ends before channel 3's
  // pedal goes up.
  const row rows[] = {
      {"note off and note on of velocity 0 end notes",
       {{0x90, 60, 1}, {0x80, 60, 0}, {0x91, 62, 1}, {0x91, 62, 0}},
       {}},
      {"one note off ends a note struck twice", {{0x90, 60, 1}, {0x90, 60, 2}, {0x80, 60, 0}}, {}},
      {"notes left on, by channel and note",
       {{0x9F, 70, 1}, {0x90, 64, 1}, {0x90, 60, 1}},
       {{0x80, 60, 0}, {0x80, 64, 0}, {0x8F, 70, 0}}},
      {"a pedal left down is lifted after the note offs",
       {{0xB3, 64, 127}, {0x93, 50, 1}, {0x83, 50, 0}, {0x90, 40, 1}},
       {{0x80, 40, 0}, {0xB3, 64, 0}}},
      {"a pedal lifted, other controllers", {{0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 7, 100}}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new tracker for each row, so that notes left sounding in one do not appear in the next.
    midi::note_tracker t;
    // Three bytes are read without a check, so every fed message must have three.
    for (const bytes& m : r.fed) t.feed(m[0], m[1], m[2]);
    EXPECT_EQ(t.release_messages(), r.releases);
  }
}

}  // namespace
