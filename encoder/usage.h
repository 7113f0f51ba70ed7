#pragma once
// The encoder's command-line texts, kept here alone so that the manual page can say the same.

// Printed when no file is named, and after a command-line error.
inline constexpr char encoder_usage[] = "Usage: encoder [file]\n";

// Printed by -h and --help.
inline constexpr char encoder_help[] =
    "Usage: encoder [file]\n"
    "\n"
    "Writes the SA bitstream [file] from the answers given on standard input.\n"
    "\n"
    "First the chunks of the decoder configuration header, each a number and a file name:\n"
    "   1 orc.saol   : SAOL orchestra (its strings may be taken in as samples)\n"
    "   2 sco.sasl   : SASL score, then \"start end shift\"\n"
    "   3 snd.aiff   : sample from an AIFF, AIFC or WAV file\n"
    "   4 file.mid   : Standard MIDI File, carried whole\n"
    "   5 bank.sbf   : SASBF sample bank, carried whole\n"
    "   0            : the header is done\n"
    "then whether to include the symbol table (an answer starting with y),\n"
    "then the streaming data, which becomes access units in time order:\n"
    "   2 sco.sasl   : SASL score, one unit a line, then \"start end shift\"\n"
    "   4 file.mid   : MIDI file, one unit a message, then \"start end shift\"\n"
    "   6 base       : data blocks base0.dat, base1.dat, ..., then \"offset blockrate\"\n"
    "   0            : done; the file is written\n"
    "\n"
    "The exit status is 0 when everything asked for is in the stream, and 1 when\n"
    "something could not be included (the stream is written without it, and the\n"
    "end of the dialogue names it) or the file could not be written.\n"
    "\n"
    "Options:\n"
    "   -h, --help   : print this text.\n"
    "   --           : what follows is the file name, even when it starts with '-'.\n";
