// Streams from outside: truncated files, announced lengths that lie, corrupt and random bytes.
// Whatever comes in, reading ends, keeps only complete elements and reserves no more than the file
// can hold.
#include <cstdio>
#include <random>

#include "bitstream/elements.h"
#include "bitstream/tokens.h"
#include "test_files.h"

namespace {

// A stream with every kind of chunk and access units of every event kind.
struct sample_stream {
  // The expected values stay next to the bytes made from them, so a test can compare what it read
  // with config and units.
  sa_config config;
  std::vector<sa_access_unit> units;
  bytes file;

  sample_stream() {
    sa_orc_file orc;
    for (int t : {10, sa_tok::symbol, 94, sa_tok::symbol, 95, 96, 15, sa_tok::symbol, 100, sa_tok::number,
                  sa_tok::string, sa_tok::byte, sa_tok::integer, 97}) {
      sa_orc_token tok;
      tok.token = t;
      // Tokens other than these four take no payload and go out as their 8-bit code alone.
      if (t == sa_tok::symbol) tok.sym.sym = 3;
      if (t == sa_tok::number) tok.fval = 0.5f;
      if (t == sa_tok::string) tok.str = "file.aif";
      if (t == sa_tok::byte) tok.ival = 200;
      if (t == sa_tok::integer) tok.ival = 100000;
      orc.tokens.push_back(tok);
    }
    config.orc_files.push_back(orc);
    sa_score_file score;
    for (int i = 0; i < 4; ++i) {
      sa_score_line l;
      l.has_time = true;
      l.time = static_cast<float>(i);
      l.kind = sa_score_line::INSTR;
      l.inst.iname.sym = 1;
      l.inst.dur = 1;
      l.inst.pf = {60.0f + static_cast<float>(i), 0.5f};
      score.lines.push_back(l);
    }
    config.score_files.push_back(score);
    sa_midi_file midi;
    midi.data = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    config.midi_files.push_back(midi);
    sa_sample sample;
    sample.name.sym = 4;
    sample.has_srate = true;
    sample.srate = 22050;
    sample.isamp = {1, -2, 3, -4, 5};
    config.samples.push_back(sample);
    config.sbf = std::make_unique<sa_sbf>();
    config.sbf->data = {9, 8, 7};
    config.symbol_table = std::make_unique<sa_symbol_table>();
    config.symbol_table->names = {sa_sym_name("a"), sa_sym_name("x"), sa_sym_name("tone"), sa_sym_name("k"),
                                  sa_sym_name("_sym_samp_0")};

    // The six units mix their events by index: 0 has a score line, 1 and 3 a score line and a MIDI
    // message, 2 nothing at all, 4 a score line and a sample, 5 a MIDI message only. Unit 2 is
    // therefore the smallest possible unit, 33 bits.
    for (int i = 0; i < 6; ++i) {
      sa_access_unit au;
      au.time = 0.25f * static_cast<float>(i);
      if (i % 3 != 2) {
        sa_au_event ev;
        ev.kind = sa_au_event::SCORE;
        ev.score = score.lines[static_cast<std::size_t>(i % 4)];
        // A line without a time reads back with time -1, so the expected copy must hold -1 as well
        // or the units would not compare equal.
        ev.score.has_time = false;
        ev.score.time = -1.0f;
        au.events.push_back(ev);
      }
      if (i % 2 == 1) {
        sa_au_event ev;
        ev.kind = sa_au_event::MIDI;
        ev.midi.data = {0x90, static_cast<std::uint8_t>(60 + i), 100};
        au.events.push_back(ev);
      }
      if (i == 4) {
        sa_au_event ev;
        ev.kind = sa_au_event::SAMPLE;
        ev.sample = sample;
        ev.sample.float_samples = true;
        // A float sample puts only fsamp into the stream. Integers left here would be absent from
        // what is read and break the comparison.
        ev.sample.isamp.clear();
        ev.sample.fsamp = {0.5f, -0.5f};
        au.events.push_back(ev);
      }
      units.push_back(au);
    }
    // The header comes first and the units follow it without padding, the order in which read_all
    // reads them.
    file = written_by([&](Bitstream& bs) {
      config.put(bs);
      for (const sa_access_unit& au : units) au.put(bs);
    });
  }
};

// What a reader gets from a file: the header and the units before the one that reports the end.
struct read_result {
  sa_config config;
  std::vector<sa_access_unit> units;
  bool last_flagged = false;  // the reading ended with a unit whose end flag was set
  // The value of the last get call: -1 when not even a unit's time could be read, 0 when the unit
  // began and was then cut off.
  int last_return = 0;
};

// Reads the header once, then units until one reports the end. That last unit is not stored, even
// if some of its events were complete, so units holds only whole ones.
read_result read_all(const bytes& data) {
  read_result r;
  testing::internal::CaptureStdout();  // "got orc file."
  read_from(data, [&](Bitstream& bs) {
    r.config.get(bs);
    // Every unit takes at least 33 bits, so more units than this would mean a reader that spins.
    const std::size_t bound = data.size() * 8 / 33 + 2;
    // For 700 bytes the bound is 5600 / 33 + 2 = 171. A reader that has still not reported the end
    // by then fails the test instead of looping on.
    for (std::size_t i = 0; i <= bound; ++i) {
      sa_access_unit au;
      r.last_return = au.get(bs);
      if (au.end) {
        r.last_flagged = true;
        // This leaves only the lambda, so the stdout capture below is still closed. Google Test
        // allows one capture at a time, and the next read_all would otherwise fail to start its
        // own.
        return;
      }
      r.units.push_back(std::move(au));
    }
    ADD_FAILURE() << "access unit reader did not reach the end";
  });
  testing::internal::GetCapturedStdout();
  return r;
}

template <class T>
bool is_prefix(const std::vector<T>& part, const std::vector<T>& whole) {
  // The size check has to come first: std::equal takes its length from part and would run past the
  // end of a shorter whole. An empty part is a prefix of anything.
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The stream of one element after its count or length field says `announced`, followed by `tail`.
template <class F>
bytes with_announced(F header, const bytes& tail) {
  // The written header is padded to a full byte, so the tail follows the field directly only if
  // the header is a multiple of 8 bits long.
  bytes file = written_by(header);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

}  // namespace

TEST(damaged, whole_stream_reads_back) {
  const sample_stream s;
  const read_result r = read_all(s.file);
  EXPECT_EQ(r.config.orc_files, s.config.orc_files);
  EXPECT_EQ(r.config.score_files, s.config.score_files);
  EXPECT_EQ(r.config.midi_files, s.config.midi_files);
  EXPECT_EQ(r.config.samples, s.config.samples);
  EXPECT_EQ(r.units, s.units);
  EXPECT_TRUE(r.last_flagged);
  // After the last unit only padding is left, too short for a 32-bit time, hence -1 rather than 0.
  EXPECT_EQ(r.last_return, -1);
}

TEST(damaged, every_truncation_keeps_only_complete_elements) {
  const sample_stream s;
  // Starts with the empty file and stops one byte short of the full one, which the test above
  // covers.
  for (std::size_t len = 0; len < s.file.size(); ++len) {
    SCOPED_TRACE(len);
    const read_result r = read_all(bytes(s.file.begin(), s.file.begin() + static_cast<long>(len)));
    EXPECT_TRUE(is_prefix(r.config.orc_files, s.config.orc_files));
    EXPECT_TRUE(is_prefix(r.config.score_files, s.config.score_files));
    EXPECT_TRUE(is_prefix(r.config.midi_files, s.config.midi_files));
    EXPECT_TRUE(is_prefix(r.config.samples, s.config.samples));
    // The single slots are either empty or complete; a chunk that was cut must not leave a
    // half-filled object behind.
    if (r.config.sbf) {
      EXPECT_EQ(*r.config.sbf, *s.config.sbf);
    }
    if (r.config.symbol_table) {
      EXPECT_EQ(*r.config.symbol_table, *s.config.symbol_table);
    }
    EXPECT_TRUE(is_prefix(r.units, s.units));
    EXPECT_LT(r.units.size(), s.units.size());  // the last unit's closing bit is in the missing byte
    EXPECT_TRUE(r.last_flagged);
  }
}

// Each event takes 1 + 2 + 24 + 24 = 51 bits, so the second one's data begins at bit 110. The
// 17-byte file is cut to 15 bytes, or 120 bits, which leaves 10 of its 24 data bits.
TEST(damaged, unit_ending_inside_an_event_is_flagged) {
  sa_access_unit au;
  au.time = 2.0f;
  sa_au_event ev;
  ev.kind = sa_au_event::MIDI;
  ev.midi.data = {0x90, 0x40, 0x40};
  au.events = {ev, ev};
  bytes file = written_by([&](Bitstream& bs) { au.put(bs); });
  file.resize(file.size() - 2);  // into the second event's bytes
  read_from(file, [](Bitstream& bs) {
    sa_access_unit got;
    // The time was read, so the call returns 0 although the end flag is set. Callers have to look
    // at both.
    EXPECT_EQ(got.get(bs), 0);
    EXPECT_TRUE(got.end);
    EXPECT_EQ(got.time, 2.0f);
    ASSERT_EQ(got.events.size(), 1u);  // the complete event stays, the cut one is dropped
    EXPECT_EQ(got.events[0].midi.data, (std::vector<std::uint8_t>{0x90, 0x40, 0x40}));
    EXPECT_EQ(got.get(bs), -1);
    EXPECT_TRUE(got.end);
  });
}

TEST(damaged, unit_ending_after_its_time_is_flagged) {
  // These four bytes are the time 1.0 alone. The bit that says whether an event follows is not
  // there, and that must count as the end, not as a unit without events.
  read_from({0x3F, 0x80, 0x00, 0x00}, [](Bitstream& bs) {
    sa_access_unit got;
    got.get(bs);
    EXPECT_TRUE(got.end);
    EXPECT_TRUE(got.events.empty());
  });
}

TEST(damaged, event_kind_3_ends_the_stream) {
  // time 1.0 | 1 | kind 11 | then what would be a valid empty score line
  const bytes file = written_by([](Bitstream& bs) {
    bs.putfloat(1.0f);
    bs.putbits(1, 1);
    bs.putbits(3, 2);
    // The bits are has_time 0, priority 0 and kind 100. A reader that took kind 3 for a score
    // event would return one event here and fail the check below.
    bs.putbits(0b00100, 5);
    bs.putbits(0, 1);
  });
  read_from(file, [](Bitstream& bs) {
    sa_access_unit got;
    got.get(bs);
    EXPECT_TRUE(got.end);
    EXPECT_TRUE(got.events.empty());
  });
}

TEST(damaged, unreadable_file_ends_at_once) {
  // The path names a directory, so no byte can be read from it. Both the header and the unit
  // reader must cope with that.
  Bitstream bs(std::filesystem::temp_directory_path().string(), BS_READ);
  sa_config config;
  config.get(bs);
  EXPECT_TRUE(config.orc_files.empty());
  sa_access_unit au;
  EXPECT_EQ(au.get(bs), -1);
  EXPECT_TRUE(au.end);
}

TEST(damaged, lying_byte_lengths_reserve_only_what_the_file_holds) {
  const bytes ten(10, 0x42);
  {
    sa_midi_file m;
    // The length field announces 4294967295 bytes where ten follow. The capacity check shows that
    // the reservation goes by what is left in the file, not by the field.
    read_from(with_announced([](Bitstream& bs) { bs.putbits(0xFFFFFFFFu, 32); }, ten),
              [&](Bitstream& bs) { m.get(bs); });
    EXPECT_EQ(m.data, std::vector<std::uint8_t>(10, 0x42));
    EXPECT_LE(m.data.capacity(), 10u);
  }
  {
    sa_sbf b;
    read_from(with_announced([](Bitstream& bs) { bs.putbits(0xFFFFFFFFu, 32); }, ten),
              [&](Bitstream& bs) { b.get(bs); });
    EXPECT_EQ(b.data.size(), 10u);
    EXPECT_LE(b.data.capacity(), 10u);
  }
  {
    sa_midi_event e;
    read_from(with_announced([](Bitstream& bs) { bs.putbits(0xFFFFFF, 24); }, ten),
              [&](Bitstream& bs) { e.get(bs); });
    EXPECT_EQ(e.data.size(), 10u);
    EXPECT_LE(e.data.capacity(), 10u);
  }
  {
    sa_orc_token t;
    // Announces 255 characters and supplies three. Read on its own, the token keeps the part that
    // was there, and ended() is what tells the caller that it is incomplete.
    read_from(with_announced([](Bitstream& bs) { bs.putbits(sa_tok::string, 8); bs.putbits(255, 8); },
                             {'a', 'b', 'c'}),
              [&](Bitstream& bs) {
                t.get(bs);
                EXPECT_TRUE(bs.ended());
              });
    EXPECT_EQ(t.str, "abc");
  }
}

TEST(damaged, lying_sample_lengths_reserve_only_what_the_file_holds) {
  for (bool floats : {true, false}) {
    SCOPED_TRACE(floats);
    sa_sample s;
    // The fields before the samples take 44 bits. Three floats bring that to 140 and three 16-bit
    // values to 92, so both files end in 4 padding bits, too few for another sample.
    const bytes file = with_announced(
        [&](Bitstream& bs) {
          bs.putbits(1, 16);         // name
          bs.putbits(0xFFFFFF, 24);  // length
          bs.putbits(0, 3);          // no srate, loop, base
          bs.putbits(floats, 1);
          // Both arms of the conditional must have type void, which is why the result of putbits
          // is cast away.
          for (int i = 0; i < 3; ++i) floats ? bs.putfloat(0.25f) : static_cast<void>(bs.putbits(7, 16));
        },
        {});
    read_from(file, [&](Bitstream& bs) { s.get(bs); });
    const std::size_t n = floats ? s.fsamp.size() : s.isamp.size();
    const std::size_t cap = floats ? s.fsamp.capacity() : s.isamp.capacity();
    EXPECT_EQ(n, 3u);
    EXPECT_LE(cap, 4u);  // 3 samples and the padding bits
  }
}

TEST(damaged, lying_counts_keep_the_complete_members) {
  {
    sa_orc_file orc;
    const bytes file = written_by([](Bitstream& bs) {
      // Announces 65535 tokens; the two that follow use 8 and 24 bits and fill the file exactly.
      bs.putbits(65535, 16);
      bs.putbits(10, 8);
      bs.putbits(sa_tok::symbol, 8);
      bs.putbits(5, 16);
    });
    testing::internal::CaptureStdout();
    read_from(file, [&](Bitstream& bs) { orc.get(bs); });
    // The message is printed even though the count was not reached.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "got orc file.\n");
    ASSERT_EQ(orc.tokens.size(), 2u);
    EXPECT_EQ(orc.tokens[1].sym.sym, 5u);
    EXPECT_LE(orc.tokens.capacity(), 4u);  // 32 bits left after the count: room for 4 tokens at most
  }
  {
    sa_score_file score;
    sa_score_line end;
    end.kind = sa_score_line::END;
    const bytes file = written_by([&](Bitstream& bs) {
      bs.putbits(0xFFFFF, 20);
      end.put(bs);
      end.put(bs);
    });
    read_from(file, [&](Bitstream& bs) { score.get(bs); });
    // Two timeless end lines are 10 bits; the 2 padding bits cannot hold a third.
    EXPECT_EQ(score.lines.size(), 2u);
    EXPECT_LE(score.lines.capacity(), 2u);
  }
  {
    sa_symbol_table table;
    const bytes file = written_by([](Bitstream& bs) {
      bs.putbits(65535, 16);
      sa_sym_name("ab").put(bs);
    });
    read_from(file, [&](Bitstream& bs) { table.get(bs); });
    // One name of 20 bits; the 4 padding bits read as one more, empty name.
    ASSERT_EQ(table.names.size(), 2u);
    EXPECT_EQ(table.names[0].name, "ab");
    EXPECT_EQ(table.names[1].name, "");
  }
  {
    sa_table_event t;
    const bytes file = written_by([](Bitstream& bs) {
      bs.putbits(1, 16);
      bs.putbits(0, 1);
      bs.putbits(121, 8);
      bs.putbits(0, 1);
      // After the single float only 6 padding bits remain, which must not turn into a second
      // value.
      bs.putbits(65535, 16);
      bs.putfloat(1.5f);
    });
    read_from(file, [&](Bitstream& bs) { t.get(bs); });
    EXPECT_EQ(t.pf, std::vector<float>{1.5f});
  }
  {
    sa_instr_event e;
    const bytes file = written_by([](Bitstream& bs) {
      bs.putbits(0, 1);
      bs.putbits(2, 16);
      bs.putfloat(1.0f);
      // Announces 255 values and supplies two, again followed by padding only.
      bs.putbits(255, 8);
      bs.putfloat(3.0f);
      bs.putfloat(4.0f);
    });
    read_from(file, [&](Bitstream& bs) { e.get(bs); });
    EXPECT_EQ(e.pf, (std::vector<float>{3.0f, 4.0f}));
  }
}

TEST(damaged, truncated_header_drops_the_cut_chunk) {
  sa_midi_file good, cut;
  good.data = {1, 2, 3};
  cut.data = bytes(100, 5);
  bytes file = written_by([&](Bitstream& bs) {
    sa_config::put_chunk(bs, sa_config::MIDI, good);
    sa_config::put_chunk(bs, sa_config::MIDI, cut);
    sa_config::put_end(bs);
  });
  // The cut chunk's data starts at bit 96 and the file now ends at bit 824, so 91 of its 100 bytes
  // are left.
  file.resize(file.size() - 10);
  int chunks_seen = 0;
  sa_config config;
  config.on_chunk = [&](int, const sa_element&) { ++chunks_seen; };
  read_from(file, [&](Bitstream& bs) {
    config.get(bs);
    EXPECT_TRUE(bs.ended());
  });
  ASSERT_EQ(config.midi_files.size(), 1u);
  EXPECT_EQ(config.midi_files[0], good);
  // The callback must run for the kept chunk only, so that a listener does not see one that is
  // then dropped.
  EXPECT_EQ(chunks_seen, 1);
}

TEST(damaged, random_bytes_never_crash_or_spin) {
  // The fixed seed makes a failing round repeatable, since the standard defines the sequence of
  // mt19937.
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    bytes data(rng() % 700);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Start some rounds with a plausible header so that the unit reader gets exercised too.
    if (round % 2 == 0 && !data.empty()) data[0] &= 0x7F;
    // Clearing the top bit of the first byte, as the even rounds do, makes the header end after
    // one bit, and the rest is read as units.
    const read_result r = read_all(data);
    EXPECT_TRUE(r.last_flagged);
  }
}

TEST(damaged, single_bit_flips_never_crash_or_spin) {
  const sample_stream s;
  for (std::size_t bit = 0; bit < s.file.size() * 8; ++bit) {
    bytes data = s.file;
    // Bit 0 is the top bit of byte 0, as in the stream. Bit 10, for example, is mask 0x20 in byte
    // 1.
    data[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    const read_result r = read_all(data);
    // A flipped bit may change any value or length, so only the orderly end is checked, not the
    // content.
    EXPECT_TRUE(r.last_flagged) << bit;
  }
}
