#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "frontend/parser.h"
#include "runtime/bitstream_decode.h"
#include "runtime/evaluator.h"
#include "runtime/midi_events.h"
#include "runtime/sa_decoder.h"
#include "runtime/same_file.h"
#include "semantics/semantics.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// A word the shell passes through untouched, whatever it holds.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Within single quotes a quote cannot be escaped, so it closes the word, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs the SAOL_CPP preprocessor on the orchestra; its output becomes the orchestra that is compiled.
// "%s" in the template stands for the orchestra path; the template itself is never a format.
// Its output goes into a folder of the run's own, as a bitstream's files do: runs that share a -temp
// folder must not compile each other's orchestra.
void preprocess(sa_decoder& sa, cmd_line& cmd, const char* tmpl) {
  sa.stream.folder = std::make_unique<run_folder>(cmd.temp_dir, cmd.verbose, sa.out(), sa.signals);
  const std::string out = sa.stream.folder->path() + "/temp.sao";
  std::string command;
  const std::string t = tmpl;
  for (std::size_t i = 0; i < t.size(); i++) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == 's') {
      command += shell_quote(cmd.orc_file);
      i++;
    } else {
      command += t[i];
    }
  }
  command += " > " + shell_quote(out);
  if (sa.comp.verbose) util::print(sa.out(), "Preprocessing: %s\n", command.c_str());
  sa.out().flush(util::channel::out);
  const int st = std::system(command.c_str());
  if (st == -1) fatal_error(util::strformat("Fatal: couldn't run the preprocessor '%s'.\n", command.c_str()));
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    fatal_error(util::strformat("Fatal: the preprocessor '%s' failed with status %d.\n", command.c_str(), code));
  }
  cmd.orc_file = out;
}

}  // namespace

bool read_whole_file(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and only before
  // fclose.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void start_decoder(sa_decoder& sa, cmd_line& cmd) {
  // Before anything is opened for writing (the temporary files included).
  refuse_output_over_input(cmd);
  sa.cmd = &cmd;
  sa.comp.verbose = cmd.verbose;
  sa.env.rescale = cmd.rescale;
  sa.env.interp_quality = cmd.iq ? cmd.iq : 3;
  sa.env.tuning = 440.0f;
  sa.progress.style = choose_progress_style(cmd.quiet, cmd.text_output);
  if (output_sample_format(cmd.ofmt) < 0) fatal_error("\nAn unsupported sample type has got through!\n");

  sa.env.random.reseed(random_seed_from_environment());
  sa.evaluator = evaluator_from_environment();
  sa.native_every_plan = native_everywhere_from_environment();

  reset_midi_state(sa);

  sa.io = std::make_unique<sound_io>();
  for (std::size_t i = 0; i < cmd.in_files.size(); i++) {
    input_record r;
    r.path = cmd.in_files[i];
    r.start_time = cmd.in_start[i];
    sa.io->inputs.push_back(std::move(r));
  }

  if (!cmd.bit_file.empty()) {
    // A folder of the run's own: runs that share a -temp folder must not read each other's files.
    // -verbose keeps it, to look at what the stream held.
    sa.stream.folder = std::make_unique<run_folder>(cmd.temp_dir, cmd.verbose, sa.out(), sa.signals);
    const std::string& dir = sa.stream.folder->path();
    cmd.orc_file = dir + "/temp.sao";
    cmd.sco_file = dir + "/temp.sas";
    cmd.midi_file = dir + "/temp.mid";
    unpack_bitstream(sa, cmd);
    if (!cmd.has_score) cmd.sco_file.clear();
    if (!cmd.has_midi) cmd.midi_file.clear();
    if (cmd.has_sbank) cmd.sbank0_file = dir + "/temp.sbf";
  } else if (const char* tmpl = std::getenv("SAOL_CPP"); tmpl && !sa.orc_text) {
    // (An orchestra given as text by a host of the library has no file for the preprocessor to read.)
    preprocess(sa, cmd, tmpl);
  }

  if (!cmd.sbank0_file.empty()) util::print(sa.out(), "No SASBF support in this executable.\n");
  if (!cmd.sbank1_file.empty()) util::print(sa.out(), "No SASBF support in this executable.\n");

  std::string text;
  if (sa.orc_text) {
    text = *sa.orc_text;
  } else if (!read_whole_file(cmd.orc_file, text)) {
    // The orchestra was unpacked just now; only a stream without one leaves none. Its path would name
    // a folder that is gone by the time the message is read.
    if (!cmd.bit_file.empty())
      fatal_error(util::strformat("Fatal: bitstream '%s' holds no orchestra.\n", cmd.bit_file.c_str()));
    fatal_error(util::strformat("Fatal: couldn't open orchestra file '%s'.\n", cmd.orc_file.c_str()));
  }
  lexer_reset(sa.comp.lex, std::move(text));

  open_inputs(sa);

  compilation& comp = sa.comp;
  parse_hooks hooks;
  const bool iq_given = cmd.iq != 0;
  hooks.global_block = [&comp, iq_given](global_list* decls) { global_block_read(comp, decls, iq_given); };
  hooks.template_decl_read = [&comp](template_decl* t) { expand_template(comp, t); };
  parser_state ps{comp.lex, comp.orc, std::move(hooks), {}};
  parse_orchestra(ps);

  // Without a global block the defaults hold; the checks need the channels the input files give.
  default_global(comp)->given_inchannels = sa.io ? sa.io->in_channels : 0;
  check_orchestra(comp);
  rate_checking(comp);
  expand_instruments(comp);
  if (sa.comp.errors) util::exit_with(1);
}
