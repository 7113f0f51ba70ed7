/*
 * Answers what opcodes ask of the run by reading the decoder's state at each call, so nothing is
 * cached here. Until a scheduler exists the clock reads 0, and without a file tempo the tempo is
 * 60.
 */
#include "runtime/opcode_host.h"

#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"

// The MIDI file's tempo while its last set-tempo event is the latest change, else the scheduler's.
double decoder_host::tempo() const {
  if (sa.midi.file_tempo > 0) return sa.midi.file_tempo;
  return sa.sched ? sa.sched->tempo : 60.0f;
}

void decoder_host::set_tempo(double beats_per_minute) {
  if (!sa.sched) {
    sa.midi.file_tempo = 0;
    return;
  }
  // Hands over the pending events from the first one on, where a tempo event hands over only those
  // behind itself.
  change_tempo(sa, static_cast<float>(beats_per_minute), sa.sched->events.begin());
}

double decoder_host::now() const { return sa.sched ? sa.sched->now : 0.0; }

void decoder_host::set_tuning(float hz) { sa.env.tuning = hz; }

std::string decoder_host::temp_dir() const { return sa.cmd ? sa.cmd->temp_dir : std::string("."); }

bool decoder_host::verbose() const { return sa.comp.verbose; }
util::message_sink& decoder_host::messages() { return sa.out(); }
