#pragma once
// The run-time storage behind every SAOL table.
#include <string>
#include <vector>

struct wavetable {
  std::vector<float> data;   // `length` values (all 0 after new_table)
  std::string name;          // the table's SAOL name, for messages; set by the caller after generation
  int length = 0;
  int srate = 0;             // rate of recorded sound in Hz; 0: none
  int loop_start = 0;
  int loop_end = 0;          // 0: none (the end of the table)
  float base_freq = 0;       // Hz of the recorded sound; 0: none
};
