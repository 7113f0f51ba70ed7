#pragma once
// Telling whether two names are one file, so that an output never overwrites an input.
#include <string>

// True when both names exist and are the same file (same device and inode: hard links and symbolic
// links count), or when their paths are the same once resolved (".", "..", links of the directories).
bool same_file(const std::string& a, const std::string& b);

// Ends the run with status 1, before anything is written, when the output file given with -out is
// also one of the run's input files (orchestra, score, MIDI file, bitstream, -in files).
struct cmd_line;
void refuse_output_over_input(const cmd_line& cmd);
