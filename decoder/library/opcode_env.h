#pragma once
// What an opcode or a table generator sees of the run that calls it: the rates, the table-reading
// settings, the tuning, the run's random source, and a narrow interface to the few services only the run-time can give (the
// tempo, the clock, the temporary directory, verbosity). The run-time fills it in and implements the
// host; an opcode's test can make one of its own.
#include <string>

#include "library/random.h"
#include "util/messages.h"

// The services of the run-time. Calls are rare (a tempo change, a dump, a sample file), never per sample.
struct opcode_host {
  virtual double tempo() const = 0;                 // beats per minute, as gettempo answers
  // A new tempo from now on: every pending event is rescaled to it.
  virtual void set_tempo(double beats_per_minute) = 0;
  virtual double now() const = 0;                   // the clock, in seconds of the score
  // A new tuning (Hz of MIDI key 69) from now on, as settune asks; gettune and the pitch conversions
  // read it from the environment.
  virtual void set_tuning(float hz) = 0;
  virtual std::string temp_dir() const = 0;         // where the files of an unpacked bitstream are
  virtual bool verbose() const = 0;                 // -verbose: table generators report what they read
  virtual util::message_sink& messages() { return util::console(); }   // where the dumps and notes go

 protected:
  ~opcode_host() = default;
};

struct opcode_env {
  int srate = 0;                  // samples a second
  int krate = 0;                  // control periods a second
  int samples_per_kcycle = 0;     // samples in a control period
  int interp = 0;                 // the orchestra's `interp` setting: 0 linear, 1 windowed-sinc table reads
  int interp_quality = 3;         // -iq
  float tuning = 440.0f;          // Hz of MIDI key 69, read by the pitch opcodes; the host sets it
  bool rescale = false;           // -rescale: sample files with a PEAK chunk are read rescaled
  random_source random;           // the noise opcodes' and the random generator's draws
  opcode_host* host = nullptr;    // none: no run-time (a tempo of 60, the clock at 0, files in ".", a fixed tuning)
};
