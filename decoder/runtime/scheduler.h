#pragma once
// The control-cycle scheduler: the clock, the tempo, the pending events and the running instances.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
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

struct score_event {
  std::string name;      // instrument (instrument events), variable (control), table (table)
  std::string label;     // score label (instrument, control); generator name (table)
  std::string text;      // the text argument of a table event (a sample file name)
  bool has_label = false;
  bool has_text = false;
  float time = 0;        // due time, seconds
  float dur = -1;        // duration of an instrument event; -1 for none
  std::vector<float> pfields{0.0f};   // values; MIDI kinds: channel, first and second data byte
  instr_instance* instance = nullptr; // the instance a release event belongs to
  int npf = 0;
  int kind = 0;
  float extension = 0;   // release events: the total of the extensions applied so far
  std::uint64_t arrival = 0;  // set by add_event: orders MIDI events of one time
};

using event_list = std::list<score_event>;
using event_pos = event_list::iterator;

struct scheduler {
  float now = 0;          // start time of the current control period, seconds
  std::list<instr_instance*> active;   // running instances in execution order; owned, see below
  event_list events;      // pending events, ordered by time and kind
  bool running = true;    // the main loop runs while it is set
  float tempo = 60;       // beats per minute
  float prev_tempo = 60;  // before the last tempo change
  float tempo_time = 0;   // `now` at the last tempo change
  std::uint64_t arrivals = 0;  // events added so far

  // Frees an instance; set by the run-time when it makes the scheduler. The instances still running
  // when the program ends go with the scheduler.
  void (*free_instance)(instr_instance*) = nullptr;

  scheduler() = default;
  scheduler(const scheduler&) = delete;
  scheduler& operator=(const scheduler&) = delete;
  ~scheduler() {
    if (free_instance)
      for (instr_instance* i : active) free_instance(i);
  }
};

// A new event of that kind and time: no texts, dur -1, one zero value and npf 0.
score_event new_event(int kind, float time);

// Inserts by the order rule: after every event that comes before it (ties go behind), with the
// front and the tail handled in constant time. Returns the event's place.
event_pos add_event(scheduler& sched, score_event e);

// Unlinks and frees one event.
void remove_event(scheduler& sched, event_pos pos);

// The first pending event of that instance (and kind, unless kind is 0), or events.end().
event_pos find_event(scheduler& sched, const instr_instance* inst, int kind);

// The duration followed by the values: the form start_instance takes.
std::vector<float> event_pfields(const score_event& e);

// A tempo change took effect: rescales the events from `from` on and the durations of running instances.
void rescale_events(sa_decoder& sa, event_pos from);
