/*
 * Turns the program's arguments into a cmd_line in one left-to-right pass. Each argument goes down
 * a chain of prefix and whole-word tests, and an option with a value takes the argument after it
 * through a lambda that also moves the loop on. Bad input and the usage text both end in
 * fatal_error, so a caller that gets control back has a fully read command line. Whether the
 * options make sense together is not checked here.
 */
#include "runtime/cmd_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/errors.h"
#include "util/format.h"

namespace {

// Compares only the first n characters, and n may be shorter than the prefix given: "-verb" with 4
// matches whatever begins with -ver. An argument shorter than n does not match, because its ending
// null already differs.
bool starts(const char* arg, const char* prefix, std::size_t n) { return std::strncmp(arg, prefix, n) == 0; }
bool is(const char* arg, const char* word) { return std::strcmp(arg, word) == 0; }

}  // namespace

void usage() {
  static const char* const lines[] = {
      "Usage: orvane -orc [orcfile] [options]\n",
      "          -or-\n",
      "       orvane -bitstream [bitfile] [options]\n",
      "\n",
      "Options:\n",
      "   -sco         : score file in SASL format\n",
      "   -midi        : format 0/1 MIDI file\n",
      "   -sbank0     : SA sample bank file #0 \n",
      "   -sbank1     : SA sample bank file #1 \n",
      "   -text        : dump text sample values to stdout.                    \n",
      "   -temp        : directory for temp files for bitstream processing [.] \n",
      "   -in [fn]     : input sound file.\n",
      "   -out [file]  : write output as file(.aiff|.wav|.aifc).\n",
      "   -ofmt N      : write data as 16bit(N=1),24bit[N=2],floats(N=3),32bit(N=4)\n",
      "   -noclip      : write floats data without clipping\n",
      "   -rescale     : rescale overrange floats in infiles using PEAK data in header\n",
      "   -verbose     : dump out orch info and de-macroized orchestra.\n",
      "   -iq          : 'high' interpolation quality [3].\n",
      "   -v           : print version number.\n",
      "\nAt least one of -sco, -midi, -bitstream must be specified.\n",
      "\nIf the environment variable SAOL_CPP is set, the orchestra will be run\n",
      " through the preprocessor before compilation.\n",
      "\n",
  };
  std::string text;
  for (const char* l : lines) text += l;
  fatal_error(text);
}

void parse_cmd_line(cmd_line& cmd, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // The option's value is the next argument; an option given last has none.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fatal_error(util::strformat("Option '%s' needs a value.\n", a));
      }
      // Moves the loop's own index, so the value is not read again as an option. It is taken
      // whatever it looks like: -out -play sets out_file to "-play".
      return argv[++i];
    };
    // The tests run in this order and the first that matches decides: -ver is verbose, -in is input.
    if (starts(a, "-bit", 4)) cmd.bit_file = value();
    else if (starts(a, "-verb", 4)) cmd.verbose = true;
    else if (is(a, "-temp")) cmd.temp_dir = value();
    else if (starts(a, "-sc", 3)) cmd.sco_file = value();
    else if (starts(a, "-or", 3)) cmd.orc_file = value();
    else if (starts(a, "-out", 4)) cmd.out_file = value();
    else if (is(a, "-midi")) cmd.midi_file = value();
    else if (starts(a, "-in", 3)) {
      // Repeating -in adds another input; the two lists and the count grow together, so one index
      // serves both lists.
      cmd.in_files.emplace_back(value());
      cmd.in_start.push_back(0);
      cmd.in_count++;
    } else if (starts(a, "-help", 5)) usage();
    else if (starts(a, "-text", 5)) cmd.text_output = true;
    else if (is(a, "-sbank0")) cmd.sbank0_file = value();
    else if (is(a, "-sbank1")) cmd.sbank1_file = value();
    else if (is(a, "-iq")) cmd.iq = std::atoi(value());
    else if (is(a, "-southpark")) cmd.southpark_flag = true;
    else if (is(a, "-segfault")) cmd.segfault_flag = true;
    else if (is(a, "-v")) std::printf("orvane version 0.9.5 (1 June 1999)\n");
    else if (is(a, "-ofmt")) {
      cmd.ofmt = std::atoi(value());
      // atoi gives 0 for text that does not begin with a number, and the range test then rejects
      // it.
      if (cmd.ofmt < 1 || cmd.ofmt > 4) {
        fatal_error(util::strformat("Unknown output sample format %d", cmd.ofmt));
      }
    } else if (is(a, "-noclip")) cmd.noclip = true;
    else if (is(a, "-rescale")) cmd.rescale = true;
    // The live options come after every test above, as whole words, so that no spelling the tests
    // above accept (by prefix or otherwise) changes its meaning.
    else if (is(a, "-play")) cmd.play = true;
    else if (is(a, "-audiodev")) {
      cmd.audio_dev = value();
      cmd.play = true;
    } else if (is(a, "-midiin")) cmd.midi_in = value();
    else if (is(a, "-latency")) {
      const char* v = value();
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      // end == v means no digits were read, and a character left at end means trailing text, so
      // both abc and 20ms are refused. strtol clamps an overflowing number to the limits of long,
      // which the range test refuses as well; what passes fits the int below.
      if (end == v || *end != '\0' || ms < 1 || ms > 5000) {
        fatal_error(util::strformat("Latency '%s' is not a number of milliseconds from 1 to 5000.\n", v));
      }
      cmd.latency_ms = static_cast<int>(ms);
    } else {
      fatal_error(util::strformat("Unknown option '%s'.\n", a));
    }
  }
}
