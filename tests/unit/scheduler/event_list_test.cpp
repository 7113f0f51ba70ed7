// The pending events are kept in a search tree; their order must stay exactly that of a plain list
// that places each new event by walking from its front, through every kind of change the run makes:
// new events (ties with the first in front of it, other ties behind), dispatch from the front,
// removal of one event or of all events of an ending instance, and tempo changes that move every
// event from some place on and place again those that fall before their predecessor. The MIDI kinds
// count as one kind, MIDI events of one time keep the order they came in, and tempo changes leave
// them where they are.
#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/wavetable.h"
#include "runtime/instance.h"
#include "runtime/scheduler.h"

namespace {

struct item {
  int id = 0;
  double time = 0;
  int kind = 0;
  double extension = 0;
  float dur = -1;
  instr_instance* inst = nullptr;
};

bool midi(int kind) { return kind >= EV_NOTEOFF && kind <= EV_KEYPRESS; }
int rank(int kind) { return midi(kind) ? EV_NOTEOFF : kind; }

// Ids grow with every event added, so they are the order of arrival.
bool comes_before(const item& a, const item& b) {
  if (a.time != b.time) return a.time < b.time;
  if (midi(a.kind) && midi(b.kind)) return a.id < b.id;
  return rank(a.kind) <= rank(b.kind);
}

// The list as the order rule describes it, walked from the front.
struct model {
  std::list<item> l;
  void add(const item& e) {
    if (l.empty() || comes_before(e, l.front())) {
      l.push_front(e);
    } else if (comes_before(l.back(), e)) {
      l.push_back(e);
    } else {
      auto it = l.begin();
      while (it != l.end() && comes_before(*it, e)) ++it;
      l.insert(it, e);
    }
  }
  void rescale(std::size_t from, double now, double r) {
    std::vector<std::list<item>::iterator> todo;
    for (auto it = std::next(l.begin(), static_cast<long>(from)); it != l.end(); ++it) todo.push_back(it);
    for (auto it : todo) {
      const double x = it->extension;
      if (!midi(it->kind)) {
        it->time = x + now + r * (it->time - x - now);
        if (it->dur > 0) it->dur = static_cast<float>(it->dur * r);
      }
      if (it != l.begin() && it->time < std::prev(it)->time) {
        const item moved = *it;
        l.erase(it);
        add(moved);
      }
    }
  }
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const item& e : l) out.push_back(e.id);
    return out;
  }
};

std::vector<int> ids_of(event_list& events) {
  std::vector<int> out;
  for (const score_event& e : events) out.push_back(e.npf);
  return out;
}

score_event event_of(const item& i) {
  score_event e = new_event(i.kind, i.time);
  e.npf = i.id;   // the id rides in a field the list never reads
  e.extension = i.extension;
  e.dur = i.dur;
  e.instance = i.inst;
  return e;
}

}  // namespace

TEST(event_list, keeps_the_order_of_the_walked_list_through_inserts_removals_and_tempo_changes) {
  const double times[] = {0, 0.5, 1, 1.5, 2, 2.5, 3};
  const double ratios[] = {0.5, 2, 0.75, 1.5, 1};
  const double extensions[] = {0.25, 0.5, 1.25};
  for (unsigned seed = 1; seed <= 60; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::unique_ptr<instr_instance>> instances;
    for (int i = 0; i < 6; i++) instances.push_back(std::make_unique<instr_instance>());
    scheduler s;
    model m;
    int next_id = 0;
    for (int step = 0; step < 1500; step++) {
      const int op = pick(20);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op);
      if (op < 11 || m.l.empty()) {
        item e;
        e.id = next_id++;
        e.time = times[pick(7)] + (pick(4) == 0 ? 0.125 : 0);
        e.kind = 1 + pick(14);
        if (pick(3) == 0) e.extension = extensions[pick(3)];
        if (pick(2) == 0) e.dur = 0.5f + static_cast<float>(pick(3));
        if (pick(3) == 0) e.inst = instances[static_cast<std::size_t>(pick(6))].get();
        m.add(e);
        add_event(s, event_of(e));
      } else if (op < 14) {
        m.l.pop_front();
        remove_event(s, s.events.begin());
      } else if (op < 16) {
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(m.l.size())));
        m.l.erase(std::next(m.l.begin(), static_cast<long>(at)));
        remove_event(s, std::next(s.events.begin(), static_cast<long>(at)));
      } else if (op < 17) {
        instr_instance* inst = instances[static_cast<std::size_t>(pick(6))].get();
        m.l.remove_if([&](const item& e) { return e.inst == inst; });
        s.events.erase_owned_by(inst);
      } else if (op < 18) {
        instr_instance* inst = instances[static_cast<std::size_t>(pick(6))].get();
        const int kind = pick(2) == 0 ? 0 : 1 + pick(14);
        int want = -1;
        for (const item& e : m.l)
          if (e.inst == inst && (kind == 0 || e.kind == kind)) {
            want = e.id;
            break;
          }
        const event_pos got = find_event(s, inst, kind);
        ASSERT_EQ(got == s.events.end() ? -1 : got->npf, want);
      } else {
        const std::size_t from = static_cast<std::size_t>(pick(static_cast<int>(m.l.size()) + 1));
        const double now = times[pick(7)];
        const double r = ratios[pick(5)];
        m.rescale(from, now, r);
        s.events.rescale(std::next(s.events.begin(), static_cast<long>(from)), now, r);
        std::vector<float> durs;
        for (const item& e : m.l) durs.push_back(e.dur);
        std::vector<float> got_durs;
        for (const score_event& e : s.events) got_durs.push_back(e.dur);
        ASSERT_EQ(got_durs, durs);
      }
      ASSERT_EQ(ids_of(s.events), m.ids());
      ASSERT_EQ(s.events.size(), m.l.size());
    }
    s.events.clear();
    for (auto& inst : instances) EXPECT_TRUE(inst->pending.empty());
  }
}
