// Runs as records: two runs in one process, rendered period by period in turn, each give the bytes
// orvane gives for it alone; and once an instrument's pool is warm a note starts and ends without an
// allocation. Every allocation of this program is counted, so the second test can see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "render_harness.h"
#include "runtime/runtime.h"
#include "runtime/sa_decoder.h"
#include "runtime/score_reader.h"
#include "runtime/sound_io.h"
#include "two_pieces.h"

namespace {
std::atomic<long> allocations{0};
}

// Every form of new that the plain delete frees is replaced, the nothrow ones too: the sanitizers
// report memory freed by another family than the one that gave it.
void* operator new(std::size_t n) {
  allocations++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations++;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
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

// The bytes of a sound file but for the time stamp of its PEAK chunk, which tells when it was written.
std::string sound_bytes(const std::string& path) { return fuzz::without_peak_time(fuzz::read_file(path)); }

using two_pieces::orchestra_a, two_pieces::score_a, two_pieces::orchestra_b, two_pieces::score_b;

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

TEST(Runs, TwoRunsInOneProcessEachGiveTheirOwnBytes) {
  scratch_dir dir;
  const piece pieces[2] = {{dir.file("a.saol", orchestra_a), dir.file("a.sasl", score_a), "5"},
                           {dir.file("b.saol", orchestra_b), dir.file("b.sasl", score_b), "77"}};
  std::string alone[2];
  for (int i = 0; i < 2; i++) {
    const std::string out = dir.file("alone" + std::to_string(i) + ".wav");
    const std::string command = "ORVANE_SEED=" + pieces[i].seed + " '" ORVANE_PATH "' -orc '" + pieces[i].orc +
                                "' -sco '" + pieces[i].sco + "' -out '" + out + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    alone[i] = sound_bytes(out);
    ASSERT_GT(alone[i].size(), 1000u);
  }
  ASSERT_NE(alone[0], alone[1]);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cmd_line cmds[2];
  std::unique_ptr<sa_decoder> runs[2];
  for (int i = 0; i < 2; i++) runs[i] = prepared(cmds[i], pieces[i], dir.file("together" + std::to_string(i) + ".wav"));
  for (bool busy = true; busy;) {
    busy = false;
    for (auto& sa : runs)
      if (sa->sched->running) {
        run_period(*sa);
        busy = true;
      }
  }
  for (auto& sa : runs) EXPECT_TRUE(finish_output(*sa));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 2; i++) EXPECT_TRUE(sound_bytes(cmds[i].out_file) == alone[i]) << "run " << i << " differs from its run alone";
}

TEST(Runs, AWarmPoolStartsAndEndsANoteWithoutAllocating) {
  scratch_dir dir;
  // A release event, a route and a send, an envelope and an oscillator: the note's own storage, its
  // bus part, its event and the states of its opcodes.
  const piece p{dir.file("n.saol", R"(global {
  srate 8000;
  krate 100;
  table sine(harm, 512, 1);
  route(b, tone);
  send(fx; ; b);
}
instr tone(f) {
  imports table sine;
  ksig env;
  env = kline(0.5, 0.1, 1, 0.3, 0);
  output(oscil(sine, f) * env);
}
instr fx() { output(input[0]); }
)"),
                dir.file("n.sasl", "1 end\n"), "1"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cmd_line cmd;
  auto sa = prepared(cmd, p, dir.file("n.wav"));
  const float pf[2] = {0.5f, 440};
  std::vector<float>& bus = sa->bus_bufs[0][0];
  // One period of a note, from its start to its end: what it sent to the bus.
  auto note = [&] {
    std::fill(bus.begin(), bus.end(), 0.0f);
    instr_instance* inst = start_instance(*sa, "tone", pf, 2, 0, -1);
    run_pass(*sa, inst, KSIG);
    run_pass(*sa, inst, ASIG);
    end_instance(*sa, inst);
  };
  note();
  const std::vector<float> first = bus;
  for (int i = 0; i < 2; i++) note();
  const long before = allocations;
  for (int i = 0; i < 3; i++) note();
  const long made = allocations - before;
  finish_output(*sa);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(made, 0);
  // The kept instance and opcode states start the note as new ones would.
  EXPECT_EQ(bus, first);
  EXPECT_NE(first, std::vector<float>(first.size(), 0.0f));
}

}  // namespace
