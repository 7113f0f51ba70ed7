#pragma once
// The process-wide pseudo-random source shared by the table generators and the noise opcodes. It is
// seeded once at start-up from the clock.
#include <cstdlib>

// A value in [0, 1): r * 32769 / 2^30 for an integer r from 0 to 32767.
inline double uniform_random() {
  const int r = std::rand() % 32768;
  return r * 32769.0 / 1073741824.0;
}
