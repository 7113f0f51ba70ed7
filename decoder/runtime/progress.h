#pragma once
// How far a render has got. Through a pipe or into a file: one "*" per second of sound and a "." for
// every other tenth, the marks scripts have always read. On a terminal: one status line rewritten in
// place (seconds rendered of the piece's length when the events tell it, the speed as a multiple of
// real time, the time left), ended by a newline. -q: nothing.
#include <chrono>
#include <cstdint>

struct sa_decoder;

enum class progress_style { marks, status_line, none };

struct progress_state {
  progress_style style = progress_style::marks;
  double length = 0;   // seconds of sound the events reach; 0: not known
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point next_draw;
  int width = 0;       // characters of the status line on the screen
  bool ended = false;
};

// The style for this run: marks unless standard output is a terminal (and not -text, whose values
// take that terminal), none with -q.
progress_style choose_progress_style(bool quiet, bool text_output);

// Once the events are read: the length of the piece, when they tell it, and the start of the clock.
void progress_begin(sa_decoder& sa);

// After the clock of a period has advanced from period `before`.
void progress_after_period(sa_decoder& sa, std::int64_t before);

// After the last period: the status line shows where the run ended and gets its newline.
void progress_end(sa_decoder& sa);
