// Streamed data: MIDI files (written by mido) and data blocks to access units, and their queue.
#include <cmath>

#include "bitstream/tokens.h"
#include "encoder_testing.h"
#include "util/fatal.h"

namespace {

// An access unit reduced to its time and the bytes of its one MIDI message.
struct unit {
  float time;
  bytes message;
};

// Empties the queue, so it can be used once per test state. It checks with EXPECT because the
// ASSERT macros return without a value and do not compile in a function that returns one.
std::vector<unit> midi_units(encoder_state& st) {
  std::vector<unit> out;
  while (!st.queue.empty()) {
    const sa_access_unit au = st.queue.pop();
    EXPECT_EQ(au.events.size(), 1u);
    EXPECT_EQ(au.events[0].kind, sa_au_event::MIDI);
    out.push_back({au.time, au.events[0].midi.data});
  }
  return out;
}

TEST(StreamMidi, MessagesAtTheirTimes) {
  struct row {
    const char* file;
    time_window w;
    std::vector<unit> want;
    const char* printed;
  };
  const row rows[] = {
      // Division 96 at the starting tempo of half a second a quarter note; running status made
      // explicit. Note 62 has no note off: one is added where the file ends.
      {"running_status.mid",
       {},
       {{0.5f, {0x90, 60, 100}},
        {0.75f, {0x90, 60, 0}},
        {1.0f, {0x90, 62, 100}},
        {1.0f, {0xC3, 5}},
        {1.0f, {0xE0, 0, 0x40}},
        {1.0f, {0x80, 62, 0}}},
       "Added 6 MIDI events to stream.\n"},
      {"running_status.mid", {0.6, 1.0, 5}, {{5.75f, {0x90, 60, 0}}}, "Added 1 MIDI events to stream.\n"},
      // A note whose note off lies past the window ends where the window does.
      {"running_status.mid",
       {0.4, 0.6, 1},
       {{1.5f, {0x90, 60, 100}}, {1.6f, {0x80, 60, 0}}},
       "Added 2 MIDI events to stream.\n"},
      // The tempo track's map times every track: a quarter note of 0.5 s up to the first beat, of
      // 0.25 s after it. Tick 960 holds track 2's note off, then track 3's note on, in file order.
      // At the end the note on channel 10 is released and its pedal lifted.
      {"three_tracks.mid",
       {},
       {{0, {0xB9, 64, 127}},
        {0.5f, {0x90, 64, 90}},
        {0.75f, {0x80, 64, 0}},
        {0.75f, {0x99, 36, 80}},
        {0.75f, {0x89, 36, 0}},
        {0.75f, {0xB9, 64, 0}}},
       "Added 6 MIDI events to stream.\n"},
      {"sysex.mid",
       {},
       {{0, {0x90, 60, 64}}, {10 * 0.5f / 480, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {0.5f, {0x80, 60, 0}}},
       "Added 3 MIDI events to stream.\n"},
      {"smpte.mid", {}, {{1.0f, {0x90, 60, 64}}, {1.0f, {0x80, 60, 0}}}, "Added 2 MIDI events to stream.\n"},
      // What was read before a fault stays.
      {"no_end_of_track.mid",
       {},
       {{0, {0x90, 60, 64}}, {200 * 0.5f / 480, {0x80, 60, 0}}},
       "MIDI file '%s' ends inside track 1.\nAdded 2 MIDI events to stream.\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    test_state t;
    const std::string path = fixture_midi(r.file);
    const std::string out = printed([&] { stream_midi(t.st, path, r.w); });
    std::string want = r.printed;
    // The path is known only at run time, so the row holds a placeholder that is filled in here.
    if (auto p = want.find("%s"); p != std::string::npos) want.replace(p, 2, path);
    EXPECT_EQ(out, want);
    std::vector<unit> got = midi_units(t.st);
    // Stops on a wrong count, because the loop below indexes both lists.
    ASSERT_EQ(got.size(), r.want.size());
    for (std::size_t i = 0; i < got.size(); i++) {
      // Times such as 10 * 0.5 / 480 have no exact float value, so they are compared with a small
      // tolerance.
      EXPECT_NEAR(got[i].time, r.want[i].time, 1e-6) << i;
      EXPECT_EQ(got[i].message, r.want[i].message) << i;
    }
  }
}

TEST(StreamMidi, FilesThatAreNoMidiFiles) {
  scratch_dir dir;
  test_state t;
  // A file that cannot be opened is only noted: the call returns and reports 0 events. The damaged
  // header further down raises an exception instead.
  EXPECT_EQ(printed([&] { stream_midi(t.st, dir / "none.mid", {}); }),
            "Couldn't open file '" + (dir / "none.mid") + "'.\nAdded 0 MIDI events to stream.\n");
  EXPECT_EQ(t.st.left_out, std::vector<std::string>{dir / "none.mid"});
  // The chunk name is right, but the file ends after the first byte of the header size.
  write_file(dir / "bad.mid", "MThd\1");
  std::string out;
  int status = 0;
  out = printed([&] {
    try {
      stream_midi(t.st, dir / "bad.mid", {});
    } catch (const util::exit_status& e) {
      // Reported inside the lambda so that the message lands in the captured text.
      util::report(e, util::console());
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Got bad header size in '" + (dir / "bad.mid") + "' (1) (1)\n");
}

// Blocks follow one another in a file, and the files are numbered from 0. Reading stops at the
// first missing number, so blk3.dat is not reached.
TEST(DataBlocks, OneUnitPerBlockWithItsTableEvent) {
  scratch_dir dir;
  // Each block is a sample count and then that many signed samples, all 16 bits with the high byte
  // first: 0, 3 announces three samples, and 0xFF, 0xFE is -2. The second block starts at 0, 2.
  write_bytes(dir / "blk0.dat", {0, 3, 0, 1, 0xFF, 0xFE, 0x7F, 0xFF, 0, 2, 0x80, 0, 0, 9});
  write_bytes(dir / "blk1.dat", {0, 1, 0x12, 0x34});
  write_bytes(dir / "blk3.dat", {0, 1, 0, 1});  // after the gap: never read
  // The base name also becomes the symbol name, so the files are looked up in the working
  // directory instead of by a full path. cwd is declared after dir and so is destroyed before it.
  const scoped_cwd cwd(dir / "");
  test_state t;
  // Takes number 0, so the expected 1 cannot be mistaken for a symbol that was never set.
  find_or_add_symbol(t.st, "other");
  EXPECT_EQ(printed([&] { stream_data_blocks(t.st, "blk", 0.5, 10); }), "\nRead 3 block(s).\n");
  EXPECT_EQ(t.st.symbols[1].name, "blk");

  const std::vector<std::vector<int>> blocks = {{1, -2, 32767}, {-32768, 9}, {0x1234}};
  for (std::size_t b = 0; b < blocks.size(); b++) {
    SCOPED_TRACE(b);
    ASSERT_FALSE(t.st.queue.empty());
    const sa_access_unit au = t.st.queue.pop();
    // Blocks are spaced by the rate and sent a millisecond early: 0.499, 0.599 and 0.699 for
    // offset 0.5 at 10 blocks a second.
    EXPECT_FLOAT_EQ(au.time, static_cast<float>(b / 10.0 + 0.5 - 0.001));
    ASSERT_EQ(au.events.size(), 2u);
    // The sample comes before the table line that uses it, the reverse of the order in a streamed
    // score.
    const sa_sample& s = au.events[0].sample;
    EXPECT_EQ(au.events[0].kind, sa_au_event::SAMPLE);
    EXPECT_EQ(s.name.sym, 1u);
    EXPECT_FALSE(s.has_srate || s.has_loop || s.has_base || s.float_samples);
    EXPECT_EQ(s.isamp, blocks[b]);
    const sa_score_line& l = au.events[1].score;
    EXPECT_EQ(au.events[1].kind, sa_au_event::SCORE);
    // Unlike the lines of a streamed score, this one keeps a time of its own, equal to that of its
    // unit.
    EXPECT_TRUE(l.has_time);
    EXPECT_FALSE(l.use_if_late || l.priority);
    EXPECT_EQ(l.time, au.time);
    EXPECT_EQ(l.kind, sa_score_line::TABLE);
    EXPECT_EQ(l.table.tname.sym, 1u);
    EXPECT_FALSE(l.table.destroy);
    EXPECT_EQ(l.table.tgen, 111);
    EXPECT_TRUE(l.table.refers_to_sample);
    // The table and its sample share one symbol, the base name.
    EXPECT_EQ(l.table.sample.sym, 1u);
    EXPECT_EQ(l.table.pf, (std::vector<float>{static_cast<float>(blocks[b].size()), 1}));
  }
  EXPECT_TRUE(t.st.queue.empty());
}

// With offset 0 the first block would fall at -0.001 and is raised to 0; at 4 blocks a second the
// next is at 0.25 - 0.001 = 0.249. A bad count or a cut block ends the file, but the blocks before
// it are kept. The count 0x80, 1 is read as unsigned 32769, not as a negative number.
TEST(DataBlocks, TimesAndBadFiles) {
  scratch_dir dir;
  const scoped_cwd cwd(dir / "");
  struct row {
    const char* what;
    bytes file;
    double offset, rate;
    std::vector<float> times;
    const char* printed;  // %s: the file's path
  };
  const row rows[] = {
      {"first block raised to 0", {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, 0, 4, {0, 0.249f, 0.499f}, "\nRead 3 block(s).\n"},
      {"offset below a millisecond", {0, 1, 0, 0}, 0.0005, 1, {0}, "\nRead 1 block(s).\n"},
      {"a block of no samples", {0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 1, 1, {0.999f},
       "Bad block size 0 in '%s'; the rest of the file is skipped.\n\nRead 1 block(s).\n"},
      {"a count with its top bit set", {0x80, 1, 0, 0}, 1, 1, {},
       "Bad block size 32769 in '%s'; the rest of the file is skipped.\n\nRead 0 block(s).\n"},
      {"cut inside a block", {0, 1, 0, 0, 0, 3, 0, 1, 0}, 1, 1, {0.999f},
       "'%s' ends inside a block; that block is dropped.\n\nRead 1 block(s).\n"},
      {"an odd byte after the last block", {0, 1, 0, 0, 7}, 1, 1, {0.999f}, "\nRead 1 block(s).\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row overwrites the same file. It is opened by its relative name, so the messages show
    // d0.dat without a directory.
    write_bytes("d0.dat", r.file);
    test_state t;
    const std::string out = printed([&] { stream_data_blocks(t.st, "d", r.offset, r.rate); });
    std::string want = r.printed;
    if (auto p = want.find("%s"); p != std::string::npos) want.replace(p, 2, "d0.dat");
    EXPECT_EQ(out, want);
    std::vector<float> times;
    while (!t.st.queue.empty()) times.push_back(t.st.queue.pop().time);
    ASSERT_EQ(times.size(), r.times.size());
    for (std::size_t i = 0; i < times.size(); i++) EXPECT_NEAR(times[i], r.times[i], 1e-6);
  }
}

// Both refusals come before the base name is numbered, so the symbol table stays empty. A rate of
// 0 has to be refused because block times are found by dividing by it.
TEST(DataBlocks, Refused) {
  test_state t;
  EXPECT_EQ(printed([&] { stream_data_blocks(t.st, "a_base_name_of_16", 0, 10); }),
            "Name 'a_base_name_of_16' is longer than 15 characters; data blocks not added.\n");
  EXPECT_EQ(printed([&] { stream_data_blocks(t.st, "b", 0, 0); }),
            "The block rate must be greater than 0; data blocks not added.\n");
  EXPECT_TRUE(t.st.symbols.empty());
}

// Units with equal times must leave in the order they came, or a message could overtake one it
// depends on. Time 1 arrives as units 1, 3 and 5 and has to come out in that order, as time 2 does
// with 2 and 6.
TEST(AuQueue, EarliestFirstAndEqualTimesInArrivalOrder) {
  au_queue q;
  const float times[] = {3, 1, 2, 1, 0, 1, 2};
  for (int i = 0; i < 7; i++) {
    sa_access_unit au;
    au.time = times[i];
    // The number of events serves as a serial number that survives the move into the queue and can
    // be read back after the pop.
    au.events.resize(static_cast<std::size_t>(i));  // tags the unit with its arrival
    q.push(std::move(au));
  }
  std::vector<std::pair<float, std::size_t>> got;
  while (!q.empty()) {
    const sa_access_unit au = q.pop();
    got.emplace_back(au.time, au.events.size());
  }
  EXPECT_EQ(got, (std::vector<std::pair<float, std::size_t>>{{0, 4}, {1, 1}, {1, 3}, {1, 5}, {2, 2}, {2, 6}, {3, 0}}));
}

}  // namespace
