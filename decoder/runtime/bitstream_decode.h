#pragma once
// Playing an SA bitstream: the configuration header becomes ordinary files in the temporary
// directory (orchestra, score, MIDI file, sample bank, one AIFF file per sample), so the rest of the
// decoder runs as for -orc, -sco and -midi; the access units after the header are read during the
// run and delivered as events at the first control period whose start reaches their time.
//
// A bitstream is outside input. A symbol text that is not a plain SAOL identifier is replaced by
// _sym_N wherever it is used (orchestra, score, event names, file names), so it can neither inject
// text nor name a file outside the temporary directory. A string token that could not be written
// back as one string constant, and a token without text, end the run with a message. A stream cut
// short inside its header ends the run; one cut short inside an access unit drops that unit and
// delivers nothing more.
#include <string>

#include "bitstream/elements.h"

struct sa_decoder;
struct cmd_line;
struct score_event;

// Reads the header of cmd.bit_file into the temporary files. cmd.orc_file, sco_file and midi_file
// are the paths to write; sets has_score, has_midi and has_sbank. Keeps the open stream, the symbol
// table and the first access unit in the decoder.
void unpack_bitstream(sa_decoder& sa, cmd_line& cmd);

// At the start of a control period: delivers every pending access unit whose time is not after the
// current time, in stream order. Streamed samples are written before this returns, so the events of
// the same period find their files.
void receive_au(sa_decoder& sa);

// Fills `e` from a score line; e.time is kept. Kinds without meaning leave e.kind at -1.
void decode_score_au(sa_decoder& sa, score_event& e, const sa_score_line& line);

// Fills `e` (its time kept) from one MIDI message, with running status; false when the message
// makes no event (system messages, a data byte without status, a message too short for its status).
bool decode_midi_au(sa_decoder& sa, score_event& e, const sa_midi_event& m);

// Writes a sample as a 16-bit mono AIFF file. `default_rate` is used when the sample carries no
// rate. Floats are scaled by 32767 and truncated toward zero, keeping the low 16 bits. False when
// the file cannot be written.
bool write_sample_file(const sa_sample& s, const std::string& path, int default_rate);

// The name symbol number n stands for: the symbol table's text when it is a plain SAOL identifier,
// else _sym_N.
std::string symbol_text(const sa_decoder& sa, unsigned int n);
