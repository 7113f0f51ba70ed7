// Replays fuzz corpora under every evaluator and compares each run with the tree walk's: the exit
// status, the sound file byte for byte and the printed text line for line. The runs are the fuzz
// targets' own (the same fixed orchestras and the same bounded number of control periods), so what
// the fuzzers found stays covered for every evaluator.
//
//   corpus_diff KIND DIR...      KIND: render (orchestra NUL score), orchestra, score, midi, bitstream
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compare_runs.h"
#include "fuzz_support.h"
#include "midi/midi_orchestra.h"
#include "render_harness.h"
#include "score/score_orchestra.h"

// The block programs also run a few samples at a time, a number that divides no period of the corpora:
// a program cut into chunks must give what it gives for the whole period.
constexpr int odd_chunk = 7;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_diff render|orchestra|score|midi|bitstream DIR...\n");
    return 2;
  }
  const std::string kind = argv[1];
  static const fuzz::scratch_file orc("diff.saol"), sco("diff.sasl"), mid("diff.mid"), stream("diff.mp4sa");
  const std::string unpacked = fuzz::scratch_path("diff-unpacked");
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; i++)
    for (const auto& f : std::filesystem::directory_iterator(argv[i]))
      if (f.is_regular_file()) inputs.push_back(f.path().string());
  std::sort(inputs.begin(), inputs.end());

  int compared = 0, failed = 0;
  for (const std::string& input : inputs) {
    const std::string data = fuzz::read_file(input);
    cmd_line cmd;
    auto prepare = [&](cmd_line&) {};
    auto fresh_dir = [&](cmd_line&) {
      std::error_code ec;
      std::filesystem::remove_all(unpacked, ec);
      std::filesystem::create_directory(unpacked, ec);
    };
    bool bitstream = false;
    if (kind == "render" || kind == "orchestra") {
      const std::size_t nul = kind == "render" ? data.find('\0') : std::string::npos;
      const std::string text = data.substr(0, nul);
      if (text.find("while") != std::string::npos) continue;   // may loop for ever, by its own meaning
      orc.write(text);
      cmd.orc_file = orc.path();
      if (nul != std::string::npos) {
        sco.write(data.substr(nul + 1));
        cmd.sco_file = sco.path();
      }
    } else if (kind == "score") {
      orc.write(fuzz::score_orchestra);
      sco.write(data);
      cmd.orc_file = orc.path();
      cmd.sco_file = sco.path();
    } else if (kind == "midi") {
      orc.write(fuzz::midi_orchestra);
      mid.write(data);
      cmd.orc_file = orc.path();
      cmd.midi_file = mid.path();
    } else if (kind == "bitstream") {
      stream.write(data);
      cmd.bit_file = stream.path();
      cmd.temp_dir = unpacked;
      bitstream = true;
    } else {
      std::fprintf(stderr, "corpus_diff: unknown kind '%s'\n", kind.c_str());
      return 2;
    }
    const fuzz::run_result walked = bitstream ? fuzz::render_captured(cmd, evaluator_kind::tree, fresh_dir)
                                              : fuzz::render_captured(cmd, evaluator_kind::tree, prepare);
    for (const evaluator_kind e : fuzz::other_evaluators) {
      const fuzz::run_result other =
          bitstream ? fuzz::render_captured(cmd, e, fresh_dir) : fuzz::render_captured(cmd, e, prepare);
      if (!differential::same(input, e, walked, other)) failed++;
    }
    fuzz::render_limits chunked;
    chunked.block_chunk = odd_chunk;
    for (const evaluator_kind e : fuzz::other_evaluators) {
      if (e != evaluator_kind::block && e != evaluator_kind::native) continue;   // the evaluators with chunks
      const fuzz::run_result in_chunks = bitstream ? fuzz::render_captured(cmd, e, fresh_dir, chunked)
                                                   : fuzz::render_captured(cmd, e, prepare, chunked);
      if (!differential::same(input, e, walked, in_chunks, odd_chunk)) failed++;
    }
    compared++;
  }
  std::error_code ec;
  std::filesystem::remove_all(unpacked, ec);
  std::printf("%d inputs compared, %d differences\n", compared, failed);
  return failed ? 1 : 0;
}
