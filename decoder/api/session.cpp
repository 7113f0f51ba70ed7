/*
 * Takes one decoder through its run: it is made and set up from cmd, then the scheduler and the
 * score files follow, then periods one by one. compile() must come first, as begin() and period()
 * use `sa` unchecked. The two closing calls accept a session without a decoder.
 */
#include "api/session.h"

#include <new>

#include "runtime/midi_events.h"
#include "runtime/runtime.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "util/errors.h"

void session::compile(util::message_sink& sink, const std::string* orc_text, bool signals) {
  sa.reset(new (std::nothrow) sa_decoder);
  if (!sa) fatal_error("Fatal: couldn't create SA decoder.\n");
  sa->comp.lex.sink = &sink;
  sa->orc_text = orc_text;
  sa->signals = signals;
  start_decoder(*sa, cmd);
  start_run(*sa);
}

void session::begin() {
  scheduler_setup(*sa);
  if (!cmd.sco_file.empty()) read_score(*sa, cmd.sco_file);
  if (!cmd.midi_file.empty()) read_midi(*sa, cmd.midi_file);
}

// False when the scheduler's period count did not move, which next_period() takes as the end of
// the piece.
bool session::period() {
  const std::int64_t before = sa->sched->period;
  run_period(*sa);
  return sa->sched->period != before;
}

bool session::finish_output() { return !sa || ::finish_output(*sa); }

void session::close_folder() {
  if (sa && sa->stream.folder) sa->stream.folder->close();
}
