// Renders the generator's orchestras for a range of seeds under every evaluator and compares each run
// with the tree walk's. A difference prints the seed and the orchestra; an orchestra that does not
// compile is the generator's fault and counts as a failure too.
//
//   generated_diff FIRST COUNT     seeds FIRST .. FIRST+COUNT-1
//   generated_diff --show SEED     prints the orchestra and score of one seed
//   generated_diff --bytes SEED F  writes the fuzz target's input that makes the same orchestra
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare_runs.h"
#include "generated/generated_run.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// What a crash in the middle of a render prints: the seed and its orchestra. It goes to the standard
// output the program started with, since a run under way has its own redirected.
int report_fd = -1;
std::string crash_note;
std::vector<std::string> scratch;   // the run's files, which no destructor removes after a crash

void print_crash_note() {
  for (const std::string& path : scratch) unlink(path.c_str());
  if (report_fd >= 0 && !crash_note.empty() && write(report_fd, crash_note.data(), crash_note.size()) < 0) return;
}

void on_crash(int sig) {
  print_crash_note();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void note_crashes() {
  report_fd = dup(1);
  for (const char* name : {"generated.saol", "generated.sasl", "captured.wav", "captured.txt"})
    scratch.push_back(fuzz::scratch_path(name));
  if (&__sanitizer_set_death_callback) __sanitizer_set_death_callback(print_crash_note);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_crash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--show") == 0) {
    fuzz::gen::seeded_choices choices(std::strtoull(argv[2], nullptr, 10));
    const fuzz::gen::generated g = fuzz::gen::generate(choices);
    std::printf("%s=== score\n%s", g.orc.c_str(), g.sco.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--bytes") == 0) {
    fuzz::gen::seeded_choices seeded(std::strtoull(argv[2], nullptr, 10));
    fuzz::gen::recording_choices choices(seeded);
    fuzz::gen::generate(choices);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(choices.bytes.data(), 1, choices.bytes.size(), f) != choices.bytes.size() || std::fclose(f)) {
      std::fprintf(stderr, "generated_diff: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: generated_diff FIRST COUNT | --show SEED | --bytes SEED FILE\n");
    return 2;
  }
  const unsigned long first = std::strtoul(argv[1], nullptr, 10), count = std::strtoul(argv[2], nullptr, 10);
  note_crashes();
  int rejected = 0, failed = 0, stopped = 0;
  for (unsigned long seed = first; seed < first + count; seed++) {
    fuzz::gen::seeded_choices choices(seed);
    const fuzz::gen::generated g = fuzz::gen::generate(choices);
    const std::string name = "seed " + std::to_string(seed);
    std::fflush(stdout);
    crash_note = "\n" + name + " crashed the renderer:\n" + g.orc + "=== score\n" + g.sco;
    const fuzz::run_result walked = fuzz::gen::render_generated(g, evaluator_kind::tree);
    bool ok = walked.end.started;
    if (!ok) {
      std::printf("%s: the orchestra does not compile:\n%s", name.c_str(), walked.printed.c_str());
      rejected++;
    } else {
      if (walked.end.status != 0) stopped++;
      for (const evaluator_kind e : fuzz::other_evaluators)
        ok &= differential::same(name, e, walked, fuzz::gen::render_generated(g, e));
      // Programs cut into chunks of an odd length, which no period is a multiple of.
      fuzz::render_limits chunked;
      chunked.block_chunk = 7;
      ok &= differential::same(name, evaluator_kind::block, walked,
                               fuzz::gen::render_generated(g, evaluator_kind::block, chunked), chunked.block_chunk);
      if (!ok) failed++;
    }
    if (!ok) std::printf("%s=== score\n%s\n", g.orc.c_str(), g.sco.c_str());
  }
  crash_note.clear();
  std::printf("%lu orchestras, %d rejected by the compiler, %d with differences, %d ended by a runtime error\n", count,
              rejected, failed, stopped);
  return rejected || failed ? 1 : 0;
}
