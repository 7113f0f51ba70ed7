#include "runtime/scheduler.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "runtime/instance.h"
#include "runtime/sa_decoder.h"

namespace {

// a comes before b: earlier, or at the same time and of a kind not greater. Keys compare by their
// order kinds, in which the MIDI kinds are one; two MIDI events of one time go by arrival.
bool before(double at, int ak, double bt, int bk) { return at < bt || (at == bt && ak <= bk); }
bool before(const score_event& a, const score_event& b) {
  if (a.time == b.time && is_midi_kind(a.kind) && is_midi_kind(b.kind)) return a.arrival < b.arrival;
  return before(a.time, order_kind(a.kind), b.time, order_kind(b.kind));
}

// An event's key behind one whose key is `p`: the larger of its own and p's.
pending_key key_behind(pending_event* n, const pending_key* p) {
  pending_key k{n->ev.time, order_kind(n->ev.kind), n};
  if (p && !before(p->time, p->kind, k.time, k.kind)) {
    k.time = p->time;
    k.kind = p->kind;
  }
  return k;
}

bool own_key(const pending_key& k) { return k.time == k.event->ev.time && k.kind == order_kind(k.event->ev.kind); }

// How far from the front a new event's place is looked for before the tree is searched: events due
// soon (the releases of short notes) land there, in memory that the dispatch keeps warm.
constexpr int front_reach = 8;

}  // namespace

event_list::~event_list() {
  // The instances may already be gone: their lists of events are not touched.
  for (const pending_key& k : tree_) delete k.event;
}

void event_list::link(pending_event* n, pending_key k, index::iterator hint, bool hinted) {
  if (!spare_nodes_.empty()) {
    index::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.value() = k;
    n->self = hinted ? tree_.insert(hint, std::move(node)) : tree_.insert(std::move(node));
  } else {
    n->self = hinted ? tree_.insert(hint, k) : tree_.insert(k);
  }
  n->owner = n->ev.instance;
  if (n->owner) n->owner->pending.push_back(n);
}

void event_list::unlink(pending_event* n) {
  if (spare_nodes_.size() < spare_limit)
    spare_nodes_.push_back(tree_.extract(n->self));
  else
    tree_.erase(n->self);
  if (instr_instance* o = n->owner) {
    auto& p = o->pending;
    const auto at = std::find(p.begin(), p.end(), n);
    if (at != p.end()) {
      *at = p.back();
      p.pop_back();
    }
    n->owner = nullptr;
  }
}

// After a removal the keys behind it may have been raised by the event that went: they become the
// largest of what is still in front of them. Only events whose key is not their own can change, and
// the first one whose key stays as it was ends the run of changes. The order of the tree holds, as
// every key is still the largest of those before it.
void event_list::settle_keys_after(index::iterator next) {
  const pending_key* prev = next == tree_.begin() ? nullptr : &*std::prev(next);
  for (auto it = next; it != tree_.end(); ++it) {
    if (own_key(*it)) break;
    const pending_key k = key_behind(it->event, prev);
    if (k.time == it->time && k.kind == it->kind) break;
    it->time = k.time;
    it->kind = k.kind;
    prev = &*it;
  }
}

// The first event whose key is greater than k when it is among the first few, else end().
event_list::index::iterator event_list::place_near_front(const pending_key& k) {
  auto it = tree_.begin();
  for (int i = 0; i < front_reach && it != tree_.end(); i++, ++it)
    if (pending_key::order()(k, *it)) return it;
  return tree_.end();
}

// Behind every event that comes before it: a MIDI event placed again goes in front of the first MIDI
// event of its time that came after it, any other event behind every event of its key.
event_list::index::iterator event_list::place_among_equals(const pending_key& k) {
  const score_event& e = k.event->ev;
  if (!is_midi_kind(e.kind)) return tree_.insert(k);
  auto it = tree_.lower_bound(k);
  for (; it != tree_.end() && it->time == k.time && it->kind == k.kind; ++it) {
    const score_event& o = it->event->ev;
    if (o.time == e.time && is_midi_kind(o.kind) && o.arrival > e.arrival) break;
  }
  return tree_.insert(it, k);
}

pending_event* event_list::take_spare() {
  if (spare_events_.empty()) return new pending_event;
  pending_event* n = spare_events_.back().release();
  spare_events_.pop_back();
  return n;
}

event_list::iterator event_list::insert(score_event e) {
  pending_event* n = take_spare();
  n->ev = std::move(e);
  return place(n);
}

event_list::iterator event_list::insert_release(double time, instr_instance* inst, std::uint64_t arrival) {
  pending_event* n = take_spare();
  score_event& e = n->ev;
  // As new_event makes it, in the storage the event had.
  e.name.clear();
  e.label.clear();
  e.text.clear();
  e.has_label = e.has_text = false;
  e.time = time;
  e.dur = -1;
  e.pfields.assign(1, 0.0f);
  e.instance = inst;
  e.npf = 0;
  e.kind = EV_RELEASE;
  e.extension = 0;
  e.arrival = arrival;
  return place(n);
}

event_list::iterator event_list::place(pending_event* n) {
  if (tree_.empty() || before(n->ev, front())) {
    link(n, key_behind(n, nullptr), tree_.begin(), true);
  } else if (before(back(), n->ev)) {
    link(n, key_behind(n, &*std::prev(tree_.end())), tree_.end(), true);
  } else {
    // Behind every event whose key is not greater.
    const pending_key k = key_behind(n, nullptr);
    const auto near = place_near_front(k);
    link(n, k, near, near != tree_.end());
  }
  return iterator(n->self);
}

event_list::iterator event_list::erase(iterator pos) {
  pending_event* n = pos.node();
  auto next = std::next(pos.it_);
  unlink(n);
  if (spare_events_.size() < spare_limit)
    spare_events_.emplace_back(n);
  else
    delete n;
  settle_keys_after(next);
  return iterator(next);
}

void event_list::clear() {
  while (!tree_.empty()) erase(begin());
}

void event_list::erase_owned_by(instr_instance* inst) {
  while (!inst->pending.empty()) erase(iterator(inst->pending.back()->self));
}

// a stands before b in the list.
bool event_list::precedes(const pending_event* a, const pending_event* b) const {
  const pending_key& ka = *a->self;
  const pending_key& kb = *b->self;
  if (ka.time != kb.time) return ka.time < kb.time;
  if (ka.kind != kb.kind) return ka.kind < kb.kind;
  for (auto it = a->self; it != tree_.end() && it->time == ka.time && it->kind == ka.kind; ++it)
    if (it->event == b) return true;
  return false;
}

event_list::iterator event_list::find_owned(const instr_instance* inst, int kind) {
  const pending_event* best = nullptr;
  for (const pending_event* n : inst->pending)
    if ((kind == 0 || n->ev.kind == kind) && (!best || precedes(n, best))) best = n;
  return best ? iterator(best->self) : end();
}

// The list's own procedure, event by event in list order: the new time, and an event that now falls
// before the one in front of it is placed again as a new event would be. Up to the first such event
// the order stays, and the new keys are written where they are; from there on, the events already
// done stay in the tree, those still to do wait in order outside it, and those that the rule sends
// to the very end of the list wait behind them.
void event_list::rescale(iterator from, double now, double r) {
  // A MIDI file's events keep the file's own timing: its tempo map timed them when it was read.
  auto moved = [&](const score_event& e) {
    return is_midi_kind(e.kind) ? e.time : e.extension + now + r * (e.time - e.extension - now);
  };
  auto apply = [&](score_event& e) {
    if (is_midi_kind(e.kind)) return;
    e.time = moved(e);
    if (e.dur > 0) e.dur = static_cast<float>(e.dur * r);
  };

  // In place while nothing moves: each key is the largest of those before it, so the tree's order holds.
  auto it = from.it_;
  const pending_key* prev = it == tree_.begin() ? nullptr : &*std::prev(it);
  for (; it != tree_.end(); ++it) {
    score_event& e = it->event->ev;
    if (prev && moved(e) < prev->event->ev.time) break;
    apply(e);
    const pending_key k = key_behind(it->event, prev);
    it->time = k.time;
    it->kind = k.kind;
    prev = &*it;
  }
  if (it == tree_.end()) return;

  std::vector<pending_event*> todo;
  for (auto rest = it; rest != tree_.end(); ++rest) todo.push_back(rest->event);
  tree_.erase(it, tree_.end());
  std::vector<pending_event*> tail;
  auto last_key = [&]() { return tree_.empty() ? nullptr : &*std::prev(tree_.end()); };
  for (std::size_t i = 0; i < todo.size(); i++) {
    pending_event* n = todo[i];
    apply(n->ev);
    const score_event& e = n->ev;
    if (!tree_.empty() && e.time < back().time) {
      const score_event& last = !tail.empty() ? tail.back()->ev : i + 1 < todo.size() ? todo.back()->ev : back();
      if (before(e, front()))
        n->self = tree_.insert(tree_.begin(), key_behind(n, nullptr));
      else if (before(last, e))
        tail.push_back(n);
      else
        n->self = place_among_equals(key_behind(n, nullptr));
    } else {
      n->self = tree_.insert(tree_.end(), key_behind(n, last_key()));
    }
  }
  for (pending_event* n : tail) n->self = tree_.insert(tree_.end(), key_behind(n, last_key()));
}

void advance_clock(scheduler& sched) {
  sched.period++;
  sched.now = static_cast<double>(sched.period) / sched.krate;
}

double float_seconds(float t) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, t);
  if (r.ec != std::errc()) return t;
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

score_event new_event(int kind, double time) {
  score_event e;
  e.kind = kind;
  e.time = time;
  return e;
}

event_pos add_event(scheduler& sched, score_event e) {
  // An event placed again keeps its first arrival.
  if (e.arrival == 0) e.arrival = ++sched.arrivals;
  return sched.events.insert(std::move(e));
}

event_pos add_release(scheduler& sched, double time, instr_instance* inst) {
  return sched.events.insert_release(time, inst, ++sched.arrivals);
}

void remove_event(scheduler& sched, event_pos pos) { sched.events.erase(pos); }

event_pos find_event(scheduler& sched, const instr_instance* inst, int kind) {
  return sched.events.find_owned(inst, kind);
}

std::vector<float> event_pfields(const score_event& e) {
  std::vector<float> p;
  event_pfields(e, p);
  return p;
}

void event_pfields(const score_event& e, std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(e.npf) + 1);
  out[0] = e.dur;
  for (int i = 0; i < e.npf; i++) out[static_cast<std::size_t>(i) + 1] = e.pfields[static_cast<std::size_t>(i)];
}

void change_tempo(sa_decoder& sa, float beats_per_minute, event_pos from) {
  sa.midi.file_tempo = 0;
  scheduler& s = *sa.sched;
  s.prev_tempo = s.tempo;
  s.tempo = beats_per_minute;
  s.tempo_time = s.now;
  rescale_events(sa, from);
}

void rescale_events(sa_decoder& sa, event_pos from) {
  scheduler& s = *sa.sched;
  const double r = static_cast<double>(s.prev_tempo) / s.tempo;
  s.events.rescale(from, s.now, r);
  const float rf = s.prev_tempo / s.tempo;
  for (instr_instance* inst : s.active) {
    if (!inst->plan->dur) continue;
    control& k = inst->controls[standard_dur_control];
    if (k.values.empty() || k.values[0] == -1.0f) continue;
    k.values[0] = inst->itime + rf * (k.values[0] - inst->itime);
    k.changed = true;
  }
}

void insert_active(scheduler& sched, instr_instance* inst) {
  auto& firsts = sched.order_first;
  const int order = std::max(inst->plan->order, 0);
  if (static_cast<std::size_t>(order) >= firsts.size()) firsts.resize(static_cast<std::size_t>(order) + 1, sched.active.end());
  auto at = sched.active.end();
  for (std::size_t o = static_cast<std::size_t>(order); o < firsts.size(); o++)
    if (firsts[o] != sched.active.end()) {
      at = firsts[o];
      break;
    }
  if (sched.spare_places.empty()) {
    inst->active_pos = sched.active.insert(at, inst);
  } else {
    sched.active.splice(at, sched.spare_places, sched.spare_places.begin());
    inst->active_pos = std::prev(at);
    *inst->active_pos = inst;
  }
  inst->in_active = true;
  firsts[static_cast<std::size_t>(order)] = inst->active_pos;
}

void remove_active(scheduler& sched, instr_instance* inst) {
  if (!inst->in_active) return;
  const auto pos = inst->active_pos;
  auto& first = sched.order_first[static_cast<std::size_t>(std::max(inst->plan->order, 0))];
  if (first == pos) {
    const auto next = std::next(pos);
    first = next != sched.active.end() && (*next)->plan->order == inst->plan->order ? next : sched.active.end();
  }
  sched.spare_places.splice(sched.spare_places.end(), sched.active, pos);
  inst->in_active = false;
}

void label_instance(scheduler& sched, instr_instance* inst, const std::string& label) {
  unlabel_instance(sched, inst);
  inst->label = label;
  inst->has_label = true;
  std::vector<instr_instance*>& v = sched.labelled[label];
  inst->label_slot = v.size();
  v.push_back(inst);
}

void unlabel_instance(scheduler& sched, instr_instance* inst) {
  if (!inst->has_label) return;
  const auto it = sched.labelled.find(inst->label);
  if (it != sched.labelled.end()) {
    std::vector<instr_instance*>& v = it->second;
    if (inst->label_slot < v.size() && v[inst->label_slot] == inst) {
      v[inst->label_slot] = v.back();
      v[inst->label_slot]->label_slot = inst->label_slot;
      v.pop_back();
    }
    if (v.empty()) sched.labelled.erase(it);
  }
  inst->has_label = false;
}
