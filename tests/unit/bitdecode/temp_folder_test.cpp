// The run's own folder of unpacked files: made fresh inside the -temp folder, removed with what it
// holds, kept on request, and removed by the signal handler when a second signal ends the program.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "runtime/interrupt.h"
#include "runtime/temp_folder.h"
#include "stream_kit.h"

namespace {

using kit::fatal_status;
namespace fs = std::filesystem;

// A scratch -temp folder for one test.
struct parent_dir {
  fs::path path;
  parent_dir() {
    char tmpl[] = "/tmp/temp_folder_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~parent_dir() { fs::remove_all(path); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    return names;
  }
};

void fill(const fs::path& folder) {
  for (const char* name : {"temp.sao", "temp.sas", "samp_1.aif"}) std::ofstream(folder / name) << "x";
}

TEST(run_folder, each_run_gets_a_fresh_folder_that_goes_with_its_files) {
  parent_dir parent;
  run_folder a(parent.path.string(), false);
  run_folder b(parent.path.string(), false);
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(a.path(), parent.path.string() + "/" + a.name());
  EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  fill(a.path());
  a.close();
  a.close();  // once only
  EXPECT_EQ(parent.entries(), std::vector<std::string>{b.name()});
  {
    run_folder c(parent.path.string(), false);
    fill(c.path());
  }
  EXPECT_EQ(parent.entries(), std::vector<std::string>{b.name()});
}

TEST(run_folder, a_kept_folder_stays_and_is_named) {
  parent_dir parent;
  testing::internal::CaptureStdout();
  std::string name;
  {
    run_folder f(parent.path.string(), true);
    name = f.name();
    fill(f.path());
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Temporary files kept in '" + parent.path.string() + "/" + name + "'.\n");
  EXPECT_TRUE(fs::exists(parent.path / name / "temp.sao"));
}

TEST(run_folder, a_parent_that_cannot_hold_it_is_a_fatal_error) {
  parent_dir parent;
  std::ofstream(parent.path / "file") << "x";
  struct row {
    std::string parent, message;
  };
  const row rows[] = {
      {(parent.path / "none").string(), "No such file or directory"},
      {(parent.path / "file").string(), "Not a directory"},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    const int status = fatal_status([&] { run_folder f(r.parent, false); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Fatal: couldn't make a temporary folder in '" + r.parent + "': " + r.message + ".\n");
    EXPECT_EQ(status, 1);
  }
}

// A second signal before the output is being finished ends the program at once: the handler removes
// the folder first, since no destructor will run.
TEST(run_folder, a_second_signal_removes_it_before_ending_the_program) {
  parent_dir parent;
  const std::string p = parent.path.string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    catch_interrupts();
    // Not closed: the program ends from the handler.
    auto* f = new run_folder(p, false);
    fill(f->path());
    std::raise(SIGTERM);  // recorded, as the main loop would see it
    std::raise(SIGTERM);  // at once
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
  EXPECT_TRUE(parent.entries().empty());
}

}  // namespace
