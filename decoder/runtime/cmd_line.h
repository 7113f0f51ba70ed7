#pragma once
// The parsed orvane command line.
#include <cstddef>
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
  bool quiet = false;                  // -q: no progress marks or status line
  // Live playing and input (none of these by default).
  bool play = false;                   // -play, or -audiodev: the output also goes to a sound device
  std::string audio_dev;               // -audiodev: number, part of a name, or "list"; empty: the default
  std::string midi_in;                 // -midiin: number, part of a name, or "list"; empty: none
  int latency_ms = 20;                 // -latency: how far rendering runs ahead of the device
};

// One option the argument reader accepts. The reader and --help both walk the one table of these, so
// that no option can be accepted without being shown, or shown without being accepted.
struct cmd_option {
  const char* spelling;    // what the argument is compared with
  std::size_t compared;    // how many of its first characters are compared; 0: the whole argument
  const char* shown;       // the option as --help names it (and as a user types it)
  // The line --help adds after the fixed usage text; null when the usage text shows the option already.
  const char* help;
  bool takes_value;
  void (*apply)(cmd_line& cmd, const char* value);   // value: the next argument, or null
};

// Every option, in the order the arguments are tested against them: the first that matches decides.
const std::vector<cmd_option>& cmd_options();

// Fills `cmd` from the arguments. Unknown options and bad values print their message and end the
// program with status 1; -help prints the usage text and does the same; -h and --help print the
// usage text and every other option and end the program with status 0.
void parse_cmd_line(cmd_line& cmd, int argc, char** argv);

// Prints the usage text and ends the program with status 1.
[[noreturn]] void usage();

// The usage text followed by a line for every option it does not show.
std::string full_help_text();
