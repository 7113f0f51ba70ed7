/*
 * Checks a ring buffer shared by one writing and one reading thread, and the lookup that turns
 * typed text into a device index. The ring tests rely on the counts that write and read return,
 * since a full or empty ring moves fewer items than asked. The lookup test runs a table of choices
 * against one list of names.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "live/device_choice.h"
#include "live/spsc_ring.h"

// Two threads through a small ring, in chunks that never line up with its size: every value arrives
// once, in order, across many wraps.
TEST(spsc_ring, carries_every_item_in_order_between_two_threads) {
  spsc_ring<int> ring;
  ring.reset(7);
  const int total = 200000;
  std::thread producer([&] {
    int next = 0;
    int chunk[5];
    while (next < total) {
      int n = 0;
      for (; n < 5 && next + n < total; n++) chunk[n] = next + n;
      // A short write is normal: next advances by the accepted count, so refused values are
      // offered again.
      const std::size_t wrote = ring.write(chunk, static_cast<std::size_t>(n));
      next += static_cast<int>(wrote);
      if (wrote == 0) std::this_thread::yield();
    }
  });
  std::vector<int> got;
  got.reserve(total);
  int buf[3];
  while (static_cast<int>(got.size()) < total) {
    const std::size_t n = ring.read(buf, 3);
    got.insert(got.end(), buf, buf + n);
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  for (int i = 0; i < total; i++) ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "at " << i;
  EXPECT_EQ(ring.filled(), 0u);
}

TEST(spsc_ring, writes_only_what_there_is_room_for) {
  spsc_ring<float> ring;
  ring.reset(4);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.write(a, 6), 4u);
  EXPECT_EQ(ring.room(), 0u);
  float out[6] = {};
  EXPECT_EQ(ring.read(out, 3), 3u);
  EXPECT_EQ(ring.room(), 3u);
  // The 4 is still unread, so 5 and 6 go in behind it.
  EXPECT_EQ(ring.write(a + 4, 2), 2u);
  EXPECT_EQ(ring.read(out, 6), 3u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 6);
  EXPECT_EQ(ring.read(out, 1), 0u);
}

TEST(choose_device, by_number_or_by_part_of_the_name_in_any_case) {
  const std::vector<std::string> names = {"system", "rec", "USB Audio: Device #1", "keys:midi_out"};
  // The choice "4" is one past the last index and occurs in no name.
  const struct {
    const char* choice;
    int want;
  } cases[] = {
      {"0", 0}, {"3", 3}, {"4", -1}, {"99999999", -1}, {"usb", 2}, {"SYS", 0}, {"midi", 3},
      {"#1", 2}, {"e", 0},  // the first that contains it
      {"nothing", -1}, {"-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_device(names, c.choice), c.want) << c.choice;
}
