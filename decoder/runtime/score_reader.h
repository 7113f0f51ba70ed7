#pragma once
// The SASL score reader: every line of a score file becomes an event on the decoder's list.
#include <string>
#include <vector>

struct sa_decoder;
struct score_event;

// Reads the score at `path`, adds its events, prints "Read %d score events.\n" and returns the count.
int read_score(sa_decoder& sa, const std::string& path);

// The event of one score line, or false for a line that makes none (fewer than two words, a comment).
// Used for score files and for the score lines of a bitstream alike.
bool parse_score_line(sa_decoder& sa, const std::string& line, score_event& out);

// The leading decimal number of a word ("1.5e3x" gives 1500); `ok` tells whether it began with one.
double score_number(const std::string& word, bool* ok = nullptr);
