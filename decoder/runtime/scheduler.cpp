#include "runtime/scheduler.h"

#include "runtime/sa_decoder.h"

namespace {

// a comes before b: earlier, or at the same time and of a kind not greater; two MIDI events of one
// time by arrival.
bool before(const score_event& a, const score_event& b) {
  if (a.time != b.time) return a.time < b.time;
  if (is_midi_kind(a.kind) && is_midi_kind(b.kind)) return a.arrival < b.arrival;
  return a.kind <= b.kind;
}

}  // namespace

score_event new_event(int kind, float time) {
  score_event e;
  e.kind = kind;
  e.time = time;
  return e;
}

event_pos add_event(scheduler& sched, score_event e) {
  event_list& l = sched.events;
  // An event placed again (a tempo change moved it) keeps its first arrival.
  if (e.arrival == 0) e.arrival = ++sched.arrivals;
  if (l.empty() || before(e, l.front())) {
    l.push_front(std::move(e));
    return l.begin();
  }
  if (before(l.back(), e)) {
    l.push_back(std::move(e));
    return std::prev(l.end());
  }
  auto it = l.begin();
  while (it != l.end() && before(*it, e)) ++it;
  return l.insert(it, std::move(e));
}

void remove_event(scheduler& sched, event_pos pos) { sched.events.erase(pos); }

event_pos find_event(scheduler& sched, const instr_instance* inst, int kind) {
  for (auto it = sched.events.begin(); it != sched.events.end(); ++it)
    if (it->instance == inst && (kind == 0 || it->kind == kind)) return it;
  return sched.events.end();
}

std::vector<float> event_pfields(const score_event& e) {
  std::vector<float> p(static_cast<std::size_t>(e.npf) + 1);
  p[0] = e.dur;
  for (int i = 0; i < e.npf; i++) p[static_cast<std::size_t>(i) + 1] = e.pfields[static_cast<std::size_t>(i)];
  return p;
}
