// The decoder's output at the size limit of its kind, with the limit lowered so that a small file
// reaches it: an AIFF run ends with a message and a finished file, a WAV run goes on as RF64. And the
// input steps, which run every period, allocating nothing once the first has sized their buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "runtime/sa_decoder.h"
#include "runtime/scheduler.h"
#include "runtime/sound_io.h"
#include "util/fatal.h"

// Every allocation of the test program is counted, so that a test can tell whether a stretch of code
// allocated at all.
namespace {
std::atomic<long> allocations{0};
}
#if defined(__GNUC__) && !defined(__clang__)
// g++ pairs the inlined library allocations with these frees and takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
void* counted_malloc(std::size_t n) noexcept {
  allocations++;
  return std::malloc(n ? n : 1);
}
void* counted_new(std::size_t n) {
  if (void* p = counted_malloc(n)) return p;
  throw std::bad_alloc();
}
}  // namespace
// Every form that the program or the libraries may call, so that all of them pair malloc with free.
void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct output_env {
  std::string dir;
  cmd_line cmd;
  sa_decoder sa;
  output_env() {
    char tmpl[] = "/tmp/soundio_XXXXXX";
    dir = mkdtemp(tmpl);
    sa.cmd = &cmd;
    sa.sched = std::make_unique<scheduler>();
    sa.io = std::make_unique<sound_io>();
    sa.env.srate = 8000;
    sa.env.samples_per_kcycle = 80;
    sa.outchannels = 1;
    cmd.ofmt = 2;  // 24-bit: an odd frame count gives odd-sized data
  }
  ~output_env() { std::filesystem::remove_all(dir); }

  // Renders up to `periods` periods of silence into `name` with the limit lowered to `limit`; returns
  // what the run printed and the status it ended with (0 when it did not end).
  std::pair<std::string, int> render(const std::string& name, std::uint64_t limit, int periods) {
    cmd.out_file = dir + "/" + name;
    output_setup(sa);
    sa.io->output->size_limit = limit;
    testing::internal::CaptureStdout();
    int status = 0;
    try {
      for (int i = 0; i < periods; ++i) wavWrite(sa);
    } catch (const util::exit_status& e) {
      util::report(e, util::console());
      status = e.status;
    }
    testing::internal::CaptureStderr();
    finish_output(sa);  // what main does after a runtime error
    testing::internal::GetCapturedStderr();
    return {testing::internal::GetCapturedStdout(), status};
  }
};

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(output_limit, aiff_ends_the_run_with_a_finished_file) {
  for (const char* name : {"o.aiff", "o.aifc"}) {
    output_env env;
    // 600 bytes of FORM: the header and the frames that fit (3 bytes each), with room for the pad byte.
    const auto [printed, status] = env.render(name, 600, 100);
    const std::string path = env.dir + "/" + name;
    EXPECT_EQ(status, 1) << name;
    const std::string kind = std::string(name) == "o.aiff" ? "AIFF" : "AIFC";
    const std::string frames = run("sox --i -s " + path);
    const double seconds = std::stod(frames) / 8000;
    char want[300];
    std::snprintf(want, sizeof want,
                  "Runtime error: Output file '%s' has reached the 4 GiB that an %s file can hold; it ends after "
                  "%.3f seconds.\n",
                  path.c_str(), kind.c_str(), seconds);
    EXPECT_EQ(printed, want);
    EXPECT_GT(std::stoi(frames), 80) << "more than the first period was kept";
    EXPECT_LE(std::filesystem::file_size(path), 608u);
  }
}

TEST(output_limit, wav_becomes_rf64_and_the_run_goes_on) {
  output_env env;
  const auto [printed, status] = env.render("o.wav", 300, 10);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "");
  const std::string path = env.dir + "/o.wav";
  EXPECT_EQ(run("head -c 4 " + path), "RF64");
  EXPECT_EQ(run("sox --i -s " + path), "800\n");
}

// One second of a stereo file at `rate` through the input steps of an orchestra at 48000 Hz, past the
// file's end and the silence after it, under both interpolations: the faster files take the
// band-limited kernel, the others the table interpolation, at rates that divide into periods and
// rates that do not.
TEST(input_step, allocates_nothing_after_the_first_period) {
  for (const int rate : {48000, 24000, 44100, 8000, 96000, 88200}) {
    for (const int interp : {0, 1}) {
      output_env env;
      const std::string path = env.dir + "/in.wav";
      ASSERT_EQ(run("sox -D -r " + std::to_string(rate) + " -n -b 16 -c 2 " + path +
                    " synth 1 sine 1000 sine 500 2>&1 && echo made"),
                "made\n");
      sa_decoder& sa = env.sa;
      sa.env.srate = 48000;
      sa.env.samples_per_kcycle = 500;
      sa.env.interp = interp;
      sa.env.interp_quality = 3;
      sa.io->inputs.emplace_back();
      sa.io->inputs.back().path = path;
      open_inputs(sa);
      std::vector<std::vector<float>> bus(2, std::vector<float>(500, 0.0f));
      sa.input_bus = bus.data();
      sa.input_bus_width = 2;
      input_step(sa);
      const long before = allocations;
      int periods = 1;
      for (; !sa.io->inputs.back().finished && periods < 200; ++periods) input_step(sa);
      EXPECT_EQ(allocations - before, 0) << rate << " Hz, interp " << interp;
      EXPECT_EQ(periods, 97) << rate << " Hz, interp " << interp << ": the second and its tail";
      finish_output(sa);
    }
  }
}

}  // namespace
