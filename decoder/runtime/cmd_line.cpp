/*
 * Turns the program's arguments into a cmd_line by way of one table of options. Parsing goes
 * through the arguments from left to right, finds the first table entry that matches and runs that
 * entry's handler, which writes into the cmd_line or ends the program. The help text is built from
 * a fixed block of usage lines plus the help strings held in the same table. Handlers take effect
 * at once, so the order of the arguments matters: a later option can replace what an earlier one
 * set, and a bad argument stops the program before those after it are looked at.
 */
#include "runtime/cmd_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/errors.h"
#include "util/format.h"

namespace {

// Each entry carries its own newline, because usage_text joins them with nothing in between.
const char* const usage_lines[] = {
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

std::string usage_text() {
  std::string text;
  for (const char* l : usage_lines) text += l;
  return text;
}

// The options that take a number, read as C reads them (a text that is not one counts 0).
int number(const char* v) { return std::atoi(v); }

// Runs as soon as its option is reached, so arguments after it are not checked, while a bad one
// before it has already ended the program.
[[noreturn]] void full_help(cmd_line&, const char*) { fatal_error_with_status(full_help_text(), 0); }

// Stricter than number(): the whole text must be a number, so "20ms" stops at 'm' and is refused,
// and an empty text leaves end at v. A number too big for long is clamped by strtol and then fails
// the range test.
void set_latency(cmd_line& cmd, const char* v) {
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || ms < 1 || ms > 5000) {
    fatal_error(util::strformat("Latency '%s' is not a number of milliseconds from 1 to 5000.\n", v));
  }
  // The range test above makes this narrowing lossless.
  cmd.latency_ms = static_cast<int>(ms);
}

// Text that is not a number reads as 0, which the range test refuses; "3x" still reads as 3.
void set_ofmt(cmd_line& cmd, const char* v) {
  cmd.ofmt = number(v);
  if (cmd.ofmt < 1 || cmd.ofmt > 4) fatal_error(util::strformat("Unknown output sample format %d", cmd.ofmt));
}

// The two vectors and the count grow together, so index i means the same input in both and
// in_count equals their size.
void add_input(cmd_line& cmd, const char* v) {
  cmd.in_files.emplace_back(v);
  cmd.in_start.push_back(0);
  cmd.in_count++;
}

// The live options come after every test of the usage text's options, as whole words, so that no
// spelling those accept (by prefix or otherwise) changes its meaning; so do -h, --help and -q.
const std::vector<cmd_option> options = {
    {"-bit", 4, "-bitstream", nullptr, true, [](cmd_line& c, const char* v) { c.bit_file = v; }},
    {"-verb", 4, "-verbose", nullptr, false, [](cmd_line& c, const char*) { c.verbose = true; }},
    {"-temp", 0, "-temp", nullptr, true, [](cmd_line& c, const char* v) { c.temp_dir = v; }},
    {"-sc", 3, "-sco", nullptr, true, [](cmd_line& c, const char* v) { c.sco_file = v; }},
    {"-or", 3, "-orc", nullptr, true, [](cmd_line& c, const char* v) { c.orc_file = v; }},
    {"-out", 4, "-out", nullptr, true, [](cmd_line& c, const char* v) { c.out_file = v; }},
    {"-midi", 0, "-midi", nullptr, true, [](cmd_line& c, const char* v) { c.midi_file = v; }},
    {"-in", 3, "-in", nullptr, true, add_input},
    {"-help", 5, "-help", "   -help        : print the usage text above only, and exit with status 1.\n", false,
     [](cmd_line&, const char*) { usage(); }},
    {"-text", 5, "-text", nullptr, false, [](cmd_line& c, const char*) { c.text_output = true; }},
    {"-sbank0", 0, "-sbank0", nullptr, true, [](cmd_line& c, const char* v) { c.sbank0_file = v; }},
    {"-sbank1", 0, "-sbank1", nullptr, true, [](cmd_line& c, const char* v) { c.sbank1_file = v; }},
    {"-iq", 0, "-iq", nullptr, true, [](cmd_line& c, const char* v) { c.iq = number(v); }},
    {"-southpark", 0, "-southpark", "   -southpark   : accepted for old scripts; changes nothing.\n", false,
     [](cmd_line& c, const char*) { c.southpark_flag = true; }},
    {"-segfault", 0, "-segfault", "   -segfault    : accepted for old scripts; changes nothing.\n", false,
     [](cmd_line& c, const char*) { c.segfault_flag = true; }},
    {"-v", 0, "-v", nullptr, false, [](cmd_line&, const char*) { std::printf("orvane version 0.9.5 (1 June 1999)\n"); }},
    {"-ofmt", 0, "-ofmt", nullptr, true, set_ofmt},
    {"-noclip", 0, "-noclip", nullptr, false, [](cmd_line& c, const char*) { c.noclip = true; }},
    {"-rescale", 0, "-rescale", nullptr, false, [](cmd_line& c, const char*) { c.rescale = true; }},
    {"-h", 0, "-h", "   -h, --help   : print this text and exit.\n", false, full_help},
    {"--help", 0, "--help", nullptr, false, full_help},
    {"-q", 0, "-q", "   -q           : no progress marks or status line while rendering.\n", false,
     [](cmd_line& c, const char*) { c.quiet = true; }},
    {"-play", 0, "-play", "   -play        : also play the output on the default sound device.\n", false,
     [](cmd_line& c, const char*) { c.play = true; }},
    {"-audiodev", 0, "-audiodev",
     "   -audiodev D  : play on device D (number or part of name; 'list' lists them).\n", true,
     [](cmd_line& c, const char* v) {
       c.audio_dev = v;
       // Naming a device is enough to turn playing on, without -play.
       c.play = true;
     }},
    {"-midiin", 0, "-midiin", "   -midiin P    : take live MIDI from port P (number or part of name; 'list').\n",
     true, [](cmd_line& c, const char* v) { c.midi_in = v; }},
    {"-latency", 0, "-latency", "   -latency MS  : milliseconds of sound rendered ahead of the device [20].\n",
     true, set_latency},
};

// With a prefix length, anything after the prefix is ignored: "-score" matches "-sc" with 3
// compared. An argument shorter than the prefix fails, since strncmp meets its end first.
bool matches(const cmd_option& o, const char* arg) {
  return o.compared ? std::strncmp(arg, o.spelling, o.compared) == 0 : std::strcmp(arg, o.spelling) == 0;
}

}  // namespace

const std::vector<cmd_option>& cmd_options() { return options; }

void usage() { fatal_error(usage_text()); }

// Entries with a null help string are skipped; --help is one, because the line of -h names both
// spellings.
std::string full_help_text() {
  std::string text = usage_text();
  text += "More options:\n";
  for (const cmd_option& o : options)
    if (o.help) text += o.help;
  text += "\nEnvironment: ORVANE_EVAL=tree|fast|block chooses the evaluator, ORVANE_SEED=N the random seed.\n";
  return text;
}

void parse_cmd_line(cmd_line& cmd, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const cmd_option* o = nullptr;
    for (const cmd_option& candidate : options)
      if (matches(candidate, a)) {
        o = &candidate;
        // Stopping here lets an earlier entry win over a later one that would also match.
        break;
      }
    // Relies on fatal_error not returning, as o is dereferenced below.
    if (!o) fatal_error(util::strformat("Unknown option '%s'.\n", a));
    const char* value = nullptr;
    if (o->takes_value) {
      // An option given last has no value.
      if (i + 1 >= argc) fatal_error(util::strformat("Option '%s' needs a value.\n", a));
      // The next argument is taken whatever it looks like: "-sco -orc" makes "-orc" the score
      // file. Advancing i keeps it from being read as an option too.
      value = argv[++i];
    }
    o->apply(cmd, value);
  }
}
