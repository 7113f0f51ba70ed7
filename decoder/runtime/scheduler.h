#pragma once
// The control-cycle scheduler: the clock, the tempo, the pending events and the running instances.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sa_decoder;
struct instr_instance;

// Event kinds; at equal times the smaller number comes first, but the MIDI kinds (note off to key
// pressure) count as one: MIDI events of one time go in the order they arrived, the order of the
// file or of the stream, so that a program change written before a note is there for the note.
enum event_kind : int {
  EV_END = 1,
  EV_INSTR = 2,
  EV_RELEASE = 3,
  EV_CONTROL = 4,
  EV_TABLE = 5,
  EV_NOTEOFF = 6,
  EV_NOTEON = 7,
  EV_CONTROLLER = 8,
  EV_PROGRAM = 9,
  EV_MIDI_TEMPO = 10,
  EV_CHANPRESS = 11,
  EV_PITCHBEND = 12,
  EV_KEYPRESS = 13,
  EV_TEMPO = 14,
};

inline bool is_midi_kind(int kind) { return kind >= EV_NOTEOFF && kind <= EV_KEYPRESS; }
// The kind an event is ordered by: its own, or one for all the MIDI kinds.
inline int order_kind(int kind) { return is_midi_kind(kind) ? EV_NOTEOFF : kind; }

struct score_event {
  std::string name;      // instrument (instrument events), variable (control), table (table)
  std::string label;     // score label (instrument, control); generator name (table)
  std::string text;      // the text argument of a table event (a sample file name)
  bool has_label = false;
  bool has_text = false;
  double time = 0;       // due time, seconds; double so that a long piece keeps every event on its period
  float dur = -1;        // duration of an instrument event; -1 for none
  std::vector<float> pfields{0.0f};   // values; MIDI kinds: channel, first and second data byte
  instr_instance* instance = nullptr; // the instance a release event belongs to
  int npf = 0;
  int kind = 0;
  double extension = 0;  // release events: the total of the extensions applied so far
  std::uint64_t arrival = 0;  // set by add_event: orders MIDI events of one time
};

struct pending_event;

// The place of one pending event in the order. The key is the largest (time, order kind) of this
// event and every event before it: equal to its own but where a tempo change left a later kind in
// front of an earlier one at one time. Placing a new event by that key, after every event whose key is not
// greater, finds the same place as walking the list from the front and stopping at the first event
// that does not come before it, and the keys never decrease along the list, so a search tree finds
// it. The key lives in the tree's own node: the search reads nothing else.
struct pending_key {
  mutable double time = 0;   // changes only where the order of the tree stays as it is
  mutable int kind = 0;
  pending_event* event = nullptr;
  struct order {
    bool operator()(const pending_key& a, const pending_key& b) const {
      return a.time < b.time || (a.time == b.time && a.kind < b.kind);
    }
  };
};

// One pending event: the event, its place in the tree and the instance whose `pending` lists it.
struct pending_event {
  using index = std::multiset<pending_key, pending_key::order>;
  score_event ev;
  instr_instance* owner = nullptr;
  index::iterator self;
};

// The pending events in dispatch order: ordered insertion in logarithmic time, removal by position
// in logarithmic time, and the events of one instance reachable from that instance.
class event_list {
  using index = pending_event::index;

 public:
  class iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = score_event;
    using difference_type = std::ptrdiff_t;
    using pointer = score_event*;
    using reference = score_event&;
    iterator() = default;
    explicit iterator(index::iterator i) : it_(i) {}
    score_event& operator*() const { return it_->event->ev; }
    score_event* operator->() const { return &it_->event->ev; }
    iterator& operator++() { ++it_; return *this; }
    iterator operator++(int) { iterator t = *this; ++it_; return t; }
    iterator& operator--() { --it_; return *this; }
    iterator operator--(int) { iterator t = *this; --it_; return t; }
    bool operator==(const iterator& o) const { return it_ == o.it_; }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }
    pending_event* node() const { return it_->event; }
   private:
    friend class event_list;
    index::iterator it_;
  };

  event_list() = default;
  event_list(const event_list&) = delete;
  event_list& operator=(const event_list&) = delete;
  ~event_list();

  iterator begin() { return iterator(tree_.begin()); }
  iterator end() { return iterator(tree_.end()); }
  bool empty() const { return tree_.empty(); }
  std::size_t size() const { return tree_.size(); }
  score_event& front() { return tree_.begin()->event->ev; }
  score_event& back() { return std::prev(tree_.end())->event->ev; }

  // Places an event by the order rule (see add_event).
  iterator insert(score_event e);
  // The same for an instance's release at `time` (arrival as add_event gives it), made in the storage
  // of an event that went before when there is one, so that it allocates nothing.
  iterator insert_release(double time, instr_instance* inst, std::uint64_t arrival);
  // Removes one event; returns the one after it.
  iterator erase(iterator pos);
  // Removes every pending event.
  void clear();
  // Removes every pending event of that instance.
  void erase_owned_by(instr_instance* inst);
  // The first pending event of that instance (and kind, unless kind is 0), or end().
  iterator find_owned(const instr_instance* inst, int kind);
  // Moves every event from `from` on to time x + now + r × (time − x − now), x its extension, and
  // durations above 0 by r; an event that now falls before the one in front of it is placed again.
  void rescale(iterator from, double now, double r);

 private:
  iterator place(pending_event* n);
  pending_event* take_spare();
  void link(pending_event* n, pending_key k, index::iterator hint, bool hinted);
  void unlink(pending_event* n);
  void settle_keys_after(index::iterator next);
  index::iterator place_near_front(const pending_key& k);
  index::iterator place_among_equals(const pending_key& k);
  bool precedes(const pending_event* a, const pending_event* b) const;
  index tree_;
  // Events that went, with their nodes of the tree, kept for new ones to take (at most spare_limit):
  // a note's release is made and dispatched without an allocation.
  std::vector<std::unique_ptr<pending_event>> spare_events_;
  std::vector<index::node_type> spare_nodes_;
  static constexpr std::size_t spare_limit = 256;
};

using event_pos = event_list::iterator;

struct scheduler {
  // The clock counts control periods; the time is derived from the count, never summed, so that the
  // thousandth minute starts as exactly as the first.
  std::int64_t period = 0;   // control periods completed
  double now = 0;            // start time of the current control period, seconds: period / krate
  int krate = 1;
  std::list<instr_instance*> active;   // running instances in execution order (their pools own them)
  event_list events;      // pending events, ordered by time and kind
  bool running = true;    // the main loop runs while it is set
  float tempo = 60;       // beats per minute
  float prev_tempo = 60;  // before the last tempo change
  double tempo_time = 0;  // `now` at the last tempo change
  std::uint64_t arrivals = 0;  // events added so far
  // Per execution order value: where the first running instance of that order stands in `active`
  // (active.end() when none), so that starting an instance needs no walk of the running ones.
  std::vector<std::list<instr_instance*>::iterator> order_first;

  // The running instances that carry a score label, by label: a control line reaches its instances
  // without looking at the others.
  std::unordered_map<std::string, std::vector<instr_instance*>> labelled;

  // Places of `active` that instances have left, kept for the next to take: an instance starts and
  // ends without the list allocating.
  std::list<instr_instance*> spare_places;

  // The duration and p-fields of the instrument event being dispatched, in storage kept from one to
  // the next.
  std::vector<float> pfields;

  scheduler() = default;
  scheduler(const scheduler&) = delete;
  scheduler& operator=(const scheduler&) = delete;
};

// The clock moves on by one control period.
void advance_clock(scheduler& sched);

// An event at `time` is due in the current period. Times that name a period's start exactly, but
// reach it through decimal text or arithmetic, may land a rounding error past it: within a millionth
// of a period (and, over days of sound, a millionth of a millionth of the time) they count as that
// period's.
inline bool is_due(const scheduler& sched, double time) {
  const double slack = 1e-6 / sched.krate + 1e-12 * (sched.now > 1 ? sched.now : 1);
  return time <= sched.now + slack;
}

// A time or duration that an orchestra or a stream gives as a float, in seconds: the shortest
// decimal that the float stands for (0.1f is 0.1, not 0.100000001), so that it lands on the period
// that its text names.
double float_seconds(float t);

// A new event of that kind and time: no texts, dur -1, one zero value and npf 0.
score_event new_event(int kind, double time);

// An instance's release at `time`, placed as add_event places it.
event_pos add_release(scheduler& sched, double time, instr_instance* inst);

// Inserts by the order rule: after every event that comes before it (ties go behind), but in front
// of the first event when it comes before that one (ties with the first go in front). Returns the
// event's place.
event_pos add_event(scheduler& sched, score_event e);

// Unlinks and frees one event.
void remove_event(scheduler& sched, event_pos pos);

// The first pending event of that instance (and kind, unless kind is 0), or events.end().
event_pos find_event(scheduler& sched, const instr_instance* inst, int kind);

// The duration followed by the values: the form start_instance takes.
std::vector<float> event_pfields(const score_event& e);
void event_pfields(const score_event& e, std::vector<float>& out);

// A tempo change took effect: rescales the events from `from` on and the durations of running instances.
void rescale_events(sa_decoder& sa, event_pos from);

// A new tempo from a score line or the orchestra: it replaces the MIDI file's, and the events from
// `from` on and the running durations are rescaled.
void change_tempo(sa_decoder& sa, float beats_per_minute, event_pos from);

// The running instances: an instance goes in front of the first one whose order value is not
// smaller than its own, and leaves in constant time.
void insert_active(scheduler& sched, instr_instance* inst);
void remove_active(scheduler& sched, instr_instance* inst);

// Gives a running instance its score label and files it under that label; forgets it again.
void label_instance(scheduler& sched, instr_instance* inst, const std::string& label);
void unlabel_instance(scheduler& sched, instr_instance* inst);
