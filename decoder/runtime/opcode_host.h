#pragma once
// The run-time's side of the opcodes' host interface: the scheduler's tempo and clock, the run's
// tuning, the command line's temporary directory, the -verbose setting.
#include "library/opcode_env.h"

struct sa_decoder;

struct decoder_host final : opcode_host {
  explicit decoder_host(sa_decoder& s) : sa(s) {}
  double tempo() const override;
  void set_tempo(double beats_per_minute) override;
  double now() const override;
  void set_tuning(float hz) override;
  std::string temp_dir() const override;
  bool verbose() const override;
  util::message_sink& messages() override;

  sa_decoder& sa;
};
