// Runs as records: once an instrument's pool is warm a note starts and ends without an allocation.
// Every allocation of this program is counted, so the test can see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
  allocations++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A directory of its own for the files of a test, gone with it.
struct scratch_dir {
  std::string path;
  scratch_dir() {
    char tmpl[] = "/tmp/orvane-runs-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~scratch_dir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& text = "") const {
    const std::string p = path + "/" + name;
    if (!text.empty()) {
      std::FILE* f = std::fopen(p.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    return p;
  }
};

struct piece {
  std::string orc, sco, seed;
};

// A decoder started on the piece as orvane starts one, its seed taken from ORVANE_SEED.
std::unique_ptr<sa_decoder> prepared(cmd_line& cmd, const piece& p, const std::string& out) {
  cmd.orc_file = p.orc;
  cmd.sco_file = p.sco;
  cmd.out_file = out;
  auto sa = std::make_unique<sa_decoder>();
  setenv("ORVANE_SEED", p.seed.c_str(), 1);
  start_decoder(*sa, cmd);
  start_run(*sa);
  scheduler_setup(*sa);
  read_score(*sa, cmd.sco_file);
  unsetenv("ORVANE_SEED");
  return sa;
}

TEST(Runs, AWarmPoolStartsAndEndsANoteWithoutAllocating) {
  scratch_dir dir;
  // A release event, a route and a send: the note's own storage, its bus part and its event.
  const piece p{dir.file("n.saol", R"(global { srate 8000; krate 100; route(b, tone); send(fx; ; b); }
instr tone(f) {
  asig ph;
  ph = ph + f / 8000;
  if (ph > 1) { ph = ph - 1; }
  output(ph * 0.1);
}
instr fx() { output(input[0]); }
)"),
                dir.file("n.sasl", "1 end\n"), "1"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cmd_line cmd;
  auto sa = prepared(cmd, p, dir.file("n.wav"));
  const float pf[2] = {0.5f, 440};
  auto note = [&] {
    instr_instance* inst = start_instance(*sa, "tone", pf, 2, 0, -1);
    run_pass(*sa, inst, KSIG);
    run_pass(*sa, inst, ASIG);
    end_instance(*sa, inst);
  };
  for (int i = 0; i < 3; i++) note();
  const long before = allocations;
  for (int i = 0; i < 3; i++) note();
  const long made = allocations - before;
  finish_output(*sa);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(made, 0);
}

}  // namespace
