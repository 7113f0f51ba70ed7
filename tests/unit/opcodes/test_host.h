#pragma once
// What the opcode and table tests run in: an environment with chosen rates and a host that stands in
// for the run-time, its answers set by the test and the tempo changes it is asked for counted.
#include <string>

#include "library/opcode_env.h"

struct test_host final : opcode_host {
  opcode_env* env = nullptr;   // where set_tuning puts the tuning
  double tempo_now = 60;
  double clock = 0;
  std::string dir = ".";
  bool verbose_on = false;
  int tempo_changes = 0;

  double tempo() const override { return tempo_now; }
  void set_tempo(double beats_per_minute) override {
    tempo_now = beats_per_minute;
    tempo_changes++;
  }
  double now() const override { return clock; }
  void set_tuning(float hz) override {
    if (env) env->tuning = hz;
  }
  std::string temp_dir() const override { return dir; }
  bool verbose() const override { return verbose_on; }
};

struct test_env {
  test_host host;
  opcode_env ops;
  explicit test_env(int srate = 44100, int krate = 441) {
    ops.host = &host;
    host.env = &ops;
    ops.srate = srate;
    ops.krate = krate;
    ops.samples_per_kcycle = srate / krate;
  }
  test_env(const test_env&) = delete;
  test_env& operator=(const test_env&) = delete;
};
