#pragma once
// The parsed orvane command line.
#include <string>
#include <vector>

struct cmd_line {
  std::string sco_file;
  std::string orc_file;
  std::string out_file;     // empty: no sound file is written
  std::string midi_file;
  std::string sbank0_file;
  std::string sbank1_file;
  std::string bit_file;
  std::string temp_dir = ".";
  std::vector<std::string> in_files;   // in order of appearance
  std::vector<double> in_start;        // each input's start time: 0, it plays from the beginning
  int in_count = 0;
  bool text_output = false;
  bool verbose = false;
  bool has_sbank = false, has_score = false, has_midi = false;
  int iq = 0;                          // 0: use 3
  bool segfault_flag = false, southpark_flag = false;
  int ofmt = 1;
  bool noclip = false, rescale = false;
  // Live playing and input (none of these by default).
  bool play = false;                   // -play, or -audiodev: the output also goes to a sound device
  std::string audio_dev;               // -audiodev: number, part of a name, or "list"; empty: the default
  std::string midi_in;                 // -midiin: number, part of a name, or "list"; empty: none
  int latency_ms = 20;                 // -latency: how far rendering runs ahead of the device
};

// Fills `cmd` from the arguments. Unknown options and bad values print their message and end the
// program with status 1; -help prints the usage text and does the same.
void parse_cmd_line(cmd_line& cmd, int argc, char** argv);

// Prints the usage text and ends the program with status 1.
[[noreturn]] void usage();
