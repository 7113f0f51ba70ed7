#pragma once
// The pseudo-random source of a run, shared by its table generators and noise opcodes. It is the
// additive generator of the C library's `random` (31 words of state, taps 3 and 31), so that a seed
// gives the same sequence that `srand` and `rand` give with glibc, but on a state that belongs to the
// run: two runs in one process draw each from its own.
#include <cstdint>

class random_source {
 public:
  explicit random_source(unsigned seed = 1) { reseed(seed); }

  // The state is filled from the seed by a multiplicative generator, then 310 draws are thrown away.
  void reseed(unsigned seed) {
    if (seed == 0) seed = 1;
    auto word = static_cast<std::int32_t>(seed);
    state_[0] = word;
    for (int i = 1; i < degree; ++i) {
      // 16807 × word mod (2^31 − 1), kept within 31 bits.
      const long hi = word / 127773;
      const long lo = word % 127773;
      word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
      if (word < 0) word += 2147483647;
      state_[i] = word;
    }
    front_ = separation;
    rear_ = 0;
    for (int i = 0; i < 10 * degree; ++i) next();
  }

  // The next value, 0 to 2^31 − 1: what `rand` returns.
  std::int32_t next() {
    const std::uint32_t sum = static_cast<std::uint32_t>(state_[front_]) + static_cast<std::uint32_t>(state_[rear_]);
    state_[front_] = static_cast<std::int32_t>(sum);
    if (++front_ == degree) front_ = 0;
    if (++rear_ == degree) rear_ = 0;
    return static_cast<std::int32_t>(sum >> 1);
  }

  // A value in [0, 1): r * 32769 / 2^30 for an integer r from 0 to 32767.
  double uniform() {
    const int r = next() % 32768;
    return r * 32769.0 / 1073741824.0;
  }

 private:
  static constexpr int degree = 31;
  static constexpr int separation = 3;
  std::int32_t state_[degree] = {};
  int front_ = separation;
  int rear_ = 0;
};
