#include "runtime/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A redraw at most this often: a fast render must not spend its time on the terminal.
constexpr auto redraw_every = std::chrono::milliseconds(100);

// The time a piece's events reach: the end line when there is one, else the last instrument's end.
// An instrument without a duration, live input or a bitstream's access units leave it unknown.
double piece_length(sa_decoder& sa) {
  if (sa.live_input || sa.stream.next_au) return 0;
  double end_line = -1, last = 0;
  for (const score_event& e : sa.sched->events) {
    if (e.kind == EV_END) {
      if (end_line < 0 || e.time < end_line) end_line = e.time;
    } else if (e.kind == EV_INSTR) {
      if (e.dur < 0) return 0;
      last = std::max(last, e.time + e.dur);
    } else {
      last = std::max(last, e.time);
    }
  }
  return end_line >= 0 ? end_line : last;
}

void draw(sa_decoder& sa, clock_type::time_point now) {
  progress_state& p = sa.progress;
  const double done = sa.sched->now;
  const double wall = std::chrono::duration<double>(now - p.start).count();
  const double speed = wall > 0 ? done / wall : 0;
  char line[160];
  int n;
  if (p.length > 0 && done <= p.length) {
    const double left = speed > 0 ? (p.length - done) / speed : 0;
    const int pct = static_cast<int>(100.0 * done / p.length);
    n = std::snprintf(line, sizeof line, "\r%.1f s of %.1f s (%d%%), %.1fx real time, %.0f s left", done, p.length,
                      pct, speed, left + 0.5 > 0 ? left : 0.0);
  } else {
    n = std::snprintf(line, sizeof line, "\r%.1f s, %.1fx real time", done, speed);
  }
  n = std::min<int>(n, static_cast<int>(sizeof line) - 1);
  // A shorter line than the last one clears what the last one left.
  const int width = n - 1;
  util::message_sink& out = sa.out();
  out.write(util::channel::out, std::string_view(line, static_cast<std::size_t>(n)));
  if (width < p.width) util::print(out, "%*s", p.width - width, "");
  p.width = width;
  out.flush(util::channel::out);
}

}  // namespace

progress_style choose_progress_style(bool quiet, bool text_output) {
  if (quiet) return progress_style::none;
  return !text_output && isatty(1) ? progress_style::status_line : progress_style::marks;
}

void progress_begin(sa_decoder& sa) {
  progress_state& p = sa.progress;
  if (p.style != progress_style::status_line) return;
  p.length = piece_length(sa);
  p.start = clock_type::now();
  p.next_draw = p.start + redraw_every;
}

void progress_after_period(sa_decoder& sa, std::int64_t before) {
  const std::int64_t k = sa.sched->period;
  switch (sa.progress.style) {
    case progress_style::marks:
      // The marks count whole seconds and tenths of the period starts, in whole numbers: k / krate
      // passes a second exactly when k does.
      if (k / sa.env.krate != before / sa.env.krate)
        sa.out().write(util::channel::out, "*");
      else if (10 * k / sa.env.krate != 10 * before / sa.env.krate)
        sa.out().write(util::channel::out, ".");
      sa.out().flush(util::channel::out);
      break;
    case progress_style::status_line:
      // The clock is read at each tenth of a second of sound, not every period.
      if (10 * k / sa.env.krate != 10 * before / sa.env.krate) {
        // A run driven without progress_begin (a harness of its own) starts its clock here.
        if (sa.progress.start == clock_type::time_point{}) progress_begin(sa);
        const auto now = clock_type::now();
        if (now >= sa.progress.next_draw) {
          draw(sa, now);
          sa.progress.next_draw = now + redraw_every;
        }
      }
      break;
    case progress_style::none:
      break;
  }
}

void progress_end(sa_decoder& sa) {
  progress_state& p = sa.progress;
  if (p.style != progress_style::status_line || p.ended || !sa.sched) return;
  p.ended = true;
  // A run that came to its end is as long as it was, whatever the events foretold (tempo changes,
  // extended notes, effect tails); an interrupted one shows where it stopped.
  if (sa.finished) p.length = sa.sched->now;
  draw(sa, clock_type::now());
  sa.out().write(util::channel::out, "\n");
  sa.out().flush(util::channel::out);
}
