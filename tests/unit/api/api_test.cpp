// The library's C++ API: performances that share nothing (interleaved in one process and on two
// threads, each gives the samples it gives alone), events that land on the period a score line would,
// errors as records with their lines, runtime errors that keep what was rendered, bad arguments refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane/orvane.h"
#include "orvane/orvane.hpp"
#include "../runtime/two_pieces.h"

namespace {

using two_pieces::orchestra_a, two_pieces::score_a, two_pieces::orchestra_b, two_pieces::score_b;

// The constructor runs while the file's static objects are set up, before main and so before the
// first test. The renders made in this process and the program that the tests start with
// std::system, which inherits the environment, therefore see one and the same seed. Without that,
// comparing their results would not be sound for a piece that draws random numbers.
struct seeded {
  seeded() { setenv("ORVANE_SEED", "7", 1); }
} seed;

// The whole piece, rendered `step` frames a call.
std::vector<float> render_all(orvane::performance& p, std::size_t step) {
  // render counts in frames while the buffer holds interleaved samples, so sizes here are frames
  // times channels.
  std::vector<float> out, buf(step * static_cast<std::size_t>(p.channels()));
  for (;;) {
    const std::size_t n = p.render(buf.data(), step);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n * static_cast<std::size_t>(p.channels())));
    // A short count marks the end. With 8080 frames and a step of 1000, eight calls come back full
    // and the ninth gives 80. If the length is a multiple of the step, one more call gives 0 and
    // adds nothing.
    if (n < step) break;
  }
  return out;
}

std::vector<float> alone(const char* orc, const char* sco) {
  // The orchestra is a temporary that is gone at the end of this statement, so the performance has
  // to live on without its handle.
  auto p = orvane::orchestra::compile(orc).perform(orvane::score::sasl(sco));
  return render_all(*p, 1000);
}

TEST(Api, PerformancesShareNothingInterleavedOrOnTwoThreads) {
  // The reference for everything below: each piece rendered from start to end with no other
  // performance in between on this thread.
  const std::vector<float> a = alone(orchestra_a, score_a), b = alone(orchestra_b, score_b);
  // The period of the end line is the last.
  ASSERT_EQ(a.size(), 2u * 8080);
  ASSERT_EQ(b.size(), 398u * 25);

  // Interleaved, a period of one and then a period of the other, from one orchestra performed twice.
  const orvane::orchestra oa = orvane::orchestra::compile(orchestra_a);
  auto pa = oa.perform(orvane::score::sasl(score_a));
  auto pa2 = oa.perform(orvane::score::sasl(score_a));
  auto pb = orvane::orchestra::compile(orchestra_b).perform(orvane::score::sasl(score_b));
  std::vector<float> ia, ia2, ib;
  // render_periods is given no buffer size, so this one must have room for the longest period of
  // either piece.
  std::vector<float> buf(80 * 2);
  bool more = true;
  while (more) {
    more = false;
    // pa and pa2 come from the same orchestra and pb runs between them, so state kept in the
    // orchestra or in the process would show as a difference. The pieces need not be equally long:
    // one that has finished is still called, gives 0 frames, and the loop ends after a round in
    // which none gave any.
    for (auto [p, out] : {std::pair{pa.get(), &ia}, std::pair{pb.get(), &ib}, std::pair{pa2.get(), &ia2}}) {
      const std::size_t n = p->render_periods(buf.data(), 1);
      out->insert(out->end(), buf.begin(), buf.begin() + static_cast<long>(n * static_cast<std::size_t>(p->channels())));
      more = more || n > 0;
    }
  }
  EXPECT_EQ(ia, a);
  EXPECT_EQ(ia2, a);
  EXPECT_EQ(ib, b);

  // On two threads at once, three times each, odd numbers of frames a call.
  std::vector<float> ta, tb;
  // Each thread writes a vector of its own, and the main thread reads them after the joins, so the
  // test itself has no race. Every round overwrites the last, so it is the third round's samples
  // that are compared.
  std::thread t1([&] {
    for (int i = 0; i < 3; i++) ta = alone(orchestra_a, score_a);
  });
  std::thread t2([&] {
    for (int i = 0; i < 3; i++) {
      auto p = orvane::orchestra::compile(orchestra_b).perform(orvane::score::sasl(score_b));
      tb = render_all(*p, 77);
    }
  });
  t1.join();
  t2.join();
  EXPECT_EQ(ta, a);
  EXPECT_EQ(tb, b);
}

// An instrument that holds its level for its note, and a global that scales it.
const char* const steps = R"(global {
  srate 1000;
  krate 100;
  ksig g;
  table t(data, 4, 1, 2, 3, 4);
}
instr tone(x) {
  imports ksig g;
  output(x * (g + 1));
}
instr keys() preset 0 {
  output(MIDIctrl[7] / 127);
}
)";

TEST(Api, EventsSentBetweenPeriodsLandWhereTheScoreLinesDo) {
  // The score's times are in beats, which equal seconds until the tempo line at 0.5. The host's
  // calls below have to be placed by counting periods: srate 1000 over krate 100 gives 10 frames,
  // or 0.01 s, a period.
  const std::vector<float> want =
      alone(steps, "0.25 tone 0.1 0.5\n0.3 control g 2\n0.5 tempo 120\n0.6 tone 0.2 0.25\n0.9 end\n");
  const orvane::orchestra o = orvane::orchestra::compile(steps);
  auto p = o.perform();
  std::vector<float> got(1000), step(10);
  std::size_t at = 0;
  // Renders n periods one at a time and appends them to got. The orchestra has one channel, so the
  // frames returned can be added to at as samples.
  auto periods = [&](int n) {
    for (int i = 0; i < n; i++) at += p->render_periods(got.data() + at, 1);
  };
  // 25 periods are 0.25 s, the time of the first note line. The next 5 reach 0.3 s for the control
  // line, and 20 more reach 0.5 s for the tempo line.
  periods(25);
  p->note("tone", 0.1, {0.5});
  periods(5);
  p->control("g", 2);
  periods(20);
  p->tempo(120);
  periods(5);  // 0.6 beats are 0.55 s at 120 beats a minute from 0.5 s
  // The score line gives its length in beats, the call in seconds: 0.2 beats at 120 a minute last
  // 0.1 s.
  p->note("tone", 0.2 / 2, {0.25});
  // With these, 70 periods or 0.7 s have passed. The end line at beat 0.9 falls there too: 0.5 s
  // plus 0.4 beats at half a second each.
  periods(15);
  p->end();
  periods(100);
  // Cutting got to what was rendered makes the comparison cover the length as well as the samples.
  got.resize(at);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(p->ended());
  EXPECT_EQ(p->global("g"), std::vector<float>{2});
  EXPECT_EQ(p->table("t"), (std::vector<float>{1, 2, 3, 4}));
  // The first note sounds from 0.25 s to 0.35 s at 0.5 * (0 + 1) = 0.5 until g becomes 2 at 0.3 s,
  // then at 0.5 * (2 + 1) = 1.5. That is frame 300, and the second note reaches just 0.25 * 3 =
  // 0.75.
  EXPECT_EQ(p->peaks()[0].value, 1.5f);
  EXPECT_EQ(p->peaks()[0].frame, 300);
}

TEST(Api, MidiTablesAndGlobalsFromTheHost) {
  auto p = orvane::orchestra::compile(steps).perform();
  const unsigned char volume[] = {0xB0, 7, 127}, on[] = {0x90, 60, 100};
  // Controller 7 is set before the note starts, so keys puts out 127 / 127 = 1 from its first
  // sample.
  p->midi(volume, 3);
  p->midi(on, 3);
  std::vector<float> buf(20);
  ASSERT_EQ(p->render(buf.data(), 20), 20u);
  EXPECT_EQ(buf[0], 1.0f);
  p->set_table("t", {5, 6});
  EXPECT_EQ(p->table("t"), (std::vector<float>{1, 2, 3, 4}));  // made at the next period
  // Ten frames are one whole period, enough for the new table to take the old one's place. A
  // global differs: below, it reads back its new value with no rendering in between.
  p->render(buf.data(), 10);
  EXPECT_EQ(p->table("t"), (std::vector<float>{5, 6}));
  p->set_global("g", {3});
  EXPECT_EQ(p->global("g"), std::vector<float>{3});
}

TEST(Api, BadArgumentsAreRefusedAndChangeNothing) {
  auto p = orvane::orchestra::compile(steps).perform();
  const unsigned char sysex[] = {0xF0, 1}, short_note[] = {0x90, 60}, high[] = {0x90, 60, 200};
  // Each call has to throw bad_argument. They run one after another on the same performance, so a
  // refusal that left something behind would show in the render after the loop.
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"unknown instrument", [&] { p->note("nope", 1); }},
      {"duration not a number", [&] { p->note("tone", std::nan("")); }},
      {"unknown global", [&] { p->control("nope", 1); }},
      {"tempo 0", [&] { p->tempo(0); }},
      {"system message", [&] { p->midi(sysex, 2); }},
      {"data byte missing", [&] { p->midi(short_note, 2); }},
      {"data byte above 127", [&] { p->midi(high, 3); }},
      {"empty message", [&] { p->midi(nullptr, 0); }},
      {"a table as a global", [&] { p->global("t"); }},
      {"a global as a table", [&] { p->set_table("g", {1}); }},
      {"global of another width", [&] { p->set_global("g", {1, 2}); }},
      {"no buffer", [&] { p->render(nullptr, 5); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": taken";
    } catch (const orvane::error& e) {
      EXPECT_EQ(e.status(), orvane::status::bad_argument) << c.what;
    }
  }
  std::vector<float> buf(100);
  // Silence over ten periods shows that no refused note was started, and the full count that the
  // performance did not end.
  EXPECT_EQ(p->render(buf.data(), 100), 100u);
  EXPECT_EQ(buf, std::vector<float>(100, 0.0f));
  EXPECT_EQ(p->status(), orvane::status::ok);
}

// What orvane prints for an orchestra, on standard output.
std::string cli_output(const std::string& orc_text) {
  // mkdtemp writes the name it chose into its argument, so this must be a writable array and not a
  // string literal.
  char dir[] = "/tmp/orvane-api-XXXXXX";
  const std::string d = mkdtemp(dir);
  const std::string orc = d + "/o.saol", out = d + "/out.txt";
  std::FILE* f = std::fopen(orc.c_str(), "wb");
  std::fputs(orc_text.c_str(), f);
  std::fclose(f);
  // Standard error is thrown away, so the caller must compare with the text meant for standard
  // output alone.
  const std::string cmd = std::string(ORVANE_PATH) + " -q -orc " + orc + " > " + out + " 2>/dev/null";
  // The caller must pass an orchestra that does not compile: the program is expected to fail on
  // it.
  EXPECT_NE(std::system(cmd.c_str()), 0);
  std::string text;
  f = std::fopen(out.c_str(), "rb");
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  // The files go first, since std::remove takes a directory only when it is empty.
  std::remove(orc.c_str());
  std::remove(out.c_str());
  std::remove(d.c_str());
  return text;
}

TEST(Api, CompileErrorsAreRecordsWithTheirLinesAndPrintAsTheProgramPrints) {
  const std::string bad = "instr a() {\n  ksig x;\n  x = y + 1;\n}\ninstr b() {\n  asig s;\n  s = 1 +;\n}\n";
  std::string printed;
  orvane::options o;
  // Text for standard error is left out here, because cli_output drops it as well.
  o.messages = [&](std::string_view text, bool to_stderr) {
    if (!to_stderr) printed += text;
  };
  try {
    orvane::orchestra::compile(bad, o);
    FAIL() << "compiled";
  } catch (const orvane::error& e) {
    EXPECT_EQ(e.status(), orvane::status::compile_error);
    std::vector<std::tuple<int, std::string, bool>> got;
    for (const orvane::diagnostic& d : e.diagnostics()) got.emplace_back(d.line, d.text, d.warning);
    const std::vector<std::tuple<int, std::string, bool>> want = {
        {7, "Expression expected.", false},
        {0, "No outchannels given; defaulting to 1 (5.8.5.2.4).", true},
        {3, "Unknown symbol 'y'.", false},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::string(e.what()), "Line 7: Expression expected.");
  }
  EXPECT_EQ(printed, cli_output(bad));

  try {
    orvane::orchestra::compile_file("/nonexistent/o.saol");
    FAIL() << "compiled";
  } catch (const orvane::error& e) {
    // A file that can't be opened is failed, not compile_error, so a host can tell a bad path from
    // a bad orchestra.
    EXPECT_EQ(e.status(), orvane::status::failed);
    EXPECT_EQ(std::string(e.what()), "Fatal: couldn't open orchestra file '/nonexistent/o.saol'.");
  }
}

TEST(Api, ARuntimeErrorEndsThePerformanceAndKeepsWhatWasRendered) {
  const char* const orc = R"(global { srate 1000; krate 100; }
instr tone() { output(0.5); }
instr bad() {
  ivar z;
  z = 1 / z;
}
)";
  std::string printed;
  orvane::options o;
  o.messages = [&](std::string_view text, bool) { printed += text; };
  // z starts at 0, so bad divides by zero as soon as it starts, at 0.5 s or frame 500.
  auto p = orvane::orchestra::compile(orc, o).perform(orvane::score::sasl("0 tone 1\n0.5 bad 1\n"));
  std::vector<float> buf(1000, -1.0f);
  // A runtime error isn't thrown: render returns the frames made before it, and the status tells
  // why the count is short. The buffer was filled with -1, so the 0.5 in frame 499 must have come
  // from this call.
  EXPECT_EQ(p->render(buf.data(), 1000), 500u);
  EXPECT_EQ(p->status(), orvane::status::runtime_error);
  EXPECT_EQ(p->error_message(), "Divide by zero.");
  EXPECT_TRUE(p->ended());
  EXPECT_EQ(buf[499], 0.5f);
  EXPECT_NE(printed.find("Runtime error: Divide by zero.\n"), std::string::npos) << printed;
  EXPECT_EQ(p->render(buf.data(), 10), 0u);
}

}  // namespace

namespace {

// A WAV file of 32-bit floats.
void write_float_wav(const std::string& path, const std::vector<float>& samples, int channels, int rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The numbers are written in the machine's own byte order, which must be little-endian to make a
  // valid RIFF file.
  auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::fwrite("RIFF", 1, 4, f);
  // The size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the data
  // chunk's header, then the samples. For 600 samples that is 36 + 2400 = 2436.
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 4));
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  std::fwrite("data", 1, 4, f);
  u32(bytes);
  std::fwrite(samples.data(), 4, samples.size(), f);
  std::fclose(f);
}

TEST(Api, InputBuffersFeedTheInputBusAsInputFilesDo) {
  const char* const orc = R"(global {
  srate 1000;
  krate 100;
  outchannels 2;
  send(pass; 2; input_bus);
}
instr pass(g) {
  output(input * g);
}
)";
  orvane::input_buffer in;
  in.channels = 2;
  in.rate = 1000;
  // The channels differ, a ramp and a constant, so swapped or mixed channels would change the
  // result.
  for (int i = 0; i < 300; i++) {
    in.samples.push_back(static_cast<float>(i) / 300);
    in.samples.push_back(-0.25f);
  }
  char dir[] = "/tmp/orvane-api-in-XXXXXX";
  const std::string tmp = mkdtemp(dir);
  const std::string file = tmp + "/in.wav";
  write_float_wav(file, in.samples, 2, 1000);

  // An empty score: the performances end with their input.
  auto render = [&](const orvane::options& o) {
    auto p = orvane::orchestra::compile(orc, o).perform(orvane::score::sasl(""));
    return render_all(*p, 64);
  };
  orvane::options from_file;
  from_file.input_files = {file};
  const std::vector<float> want = render(from_file);
  ASSERT_GE(want.size(), in.samples.size());
  // The two renders could also agree by both being silent. The ramp's top, 299/300, doubled by the
  // send's argument of 2, shows that the input really went through pass.
  float largest = 0;
  for (float x : want) largest = std::max(largest, std::fabs(x));
  EXPECT_FLOAT_EQ(largest, 2 * 299.0f / 300);

  orvane::options o;
  o.temp_dir = tmp;
  o.input_buffers.push_back(in);
  EXPECT_EQ(render(o), want);
  // The buffers' files went with the performances.
  std::remove(file.c_str());
  // Removing the directory succeeds only if it is empty, which shows that nothing made in temp_dir
  // for the buffers was left there.
  EXPECT_EQ(std::remove(tmp.c_str()), 0);

  // 599 samples don't divide into two channels, and compile is where that is refused.
  o.input_buffers[0].samples.pop_back();  // half a frame
  try {
    orvane::orchestra::compile(orc, o);
    ADD_FAILURE() << "compiled";
  } catch (const orvane::error& e) {
    EXPECT_EQ(e.status(), orvane::status::bad_argument);
  }
}

}  // namespace

namespace {

// The C API's failures: statuses, diagnostics and messages on the handles, nothing left half-made.
TEST(CApi, FailuresAreStatusesWithTheirMessages) {
  std::string printed;
  orvane_options* o = orvane_options_new();
  // A lambda without captures converts to the plain function pointer the C API takes; the string
  // reaches it through the user pointer and must outlive the calls.
  orvane_options_set_messages(
      o, [](void* user, const char* text, size_t n, int) { static_cast<std::string*>(user)->append(text, n); },
      &printed);
  orvane_orchestra* bad = nullptr;
  // The failed compile still fills in the handle, which carries the diagnostics and has to be
  // freed like a good one.
  EXPECT_EQ(orvane_compile("instr a() {\n  ksig x;\n  x = y;\n}\n", o, &bad), ORVANE_COMPILE_ERROR);
  ASSERT_NE(bad, nullptr);
  ASSERT_EQ(orvane_diagnostic_count(bad), 3u);
  EXPECT_EQ(orvane_diagnostic_is_warning(bad, 0), 1);
  EXPECT_EQ(orvane_diagnostic_line(bad, 1), 3);
  EXPECT_EQ(orvane_diagnostic_is_warning(bad, 1), 0);
  EXPECT_STREQ(orvane_diagnostic_text(bad, 1), "Unknown symbol 'y'.");
  // There are three diagnostics, so index 3 is one past the end and gives an empty string rather
  // than a null pointer.
  EXPECT_STREQ(orvane_diagnostic_text(bad, 3), "");
  // The warning comes first in the list, but the orchestra's error is the first diagnostic that is
  // not a warning.
  EXPECT_STREQ(orvane_orchestra_error(bad), "Line 3: Unknown symbol 'y'.");
  EXPECT_NE(printed.find("Line 3: Unknown symbol 'y'.\n   x = y;\n"), std::string::npos) << printed;
  orvane_performance* none = nullptr;
  EXPECT_EQ(orvane_perform(bad, ORVANE_SCORE_NONE, nullptr, &none), ORVANE_COMPILE_ERROR);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(orvane_ended(none), 1);
  EXPECT_STREQ(orvane_error_message(none), "The orchestra did not compile.");
  size_t n = 7;
  float buf[8];
  EXPECT_EQ(orvane_render(none, buf, 8, &n), ORVANE_FAILED);
  orvane_performance_free(none);
  orvane_orchestra_free(bad);

  orvane_orchestra* orc = nullptr;
  ASSERT_EQ(orvane_compile(steps, o, &orc), ORVANE_OK);
  // The options can be freed once the orchestra is compiled, and the orchestra, further down, once
  // its performance is made.
  orvane_options_free(o);
  orvane_performance* p = nullptr;
  EXPECT_EQ(orvane_perform(orc, ORVANE_SCORE_SASL_FILE, "/nonexistent.sasl", &p), ORVANE_FAILED);
  EXPECT_STREQ(orvane_error_message(p), "Couldn't open score file '/nonexistent.sasl' for read.");
  orvane_performance_free(p);
  ASSERT_EQ(orvane_perform(orc, ORVANE_SCORE_NONE, nullptr, &p), ORVANE_OK);
  orvane_orchestra_free(orc);
  EXPECT_EQ(orvane_note(p, "nope", 1, nullptr, 0, nullptr), ORVANE_BAD_ARGUMENT);
  EXPECT_STREQ(orvane_error_message(p), "No instrument 'nope' in the orchestra.");
  const float one = 1;
  EXPECT_EQ(orvane_note(p, "tone", 1, &one, 1, nullptr), ORVANE_OK);
  // A call that succeeds clears the message of the failed call before it.
  EXPECT_STREQ(orvane_error_message(p), "");
  EXPECT_EQ(orvane_note(p, "tone", 1, nullptr, 1, nullptr), ORVANE_BAD_ARGUMENT);
  EXPECT_EQ(orvane_peak(p, 1, nullptr, nullptr), ORVANE_BAD_ARGUMENT);
  EXPECT_EQ(orvane_render(p, buf, 8, &n), ORVANE_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buf[7], 1.0f);
  size_t count = 0;
  float values[2] = {-1, -1};
  EXPECT_EQ(orvane_get_table(p, "t", values, 2, &count), ORVANE_OK);
  // The count is the table's whole size, 4, though there was room for 2 values. A host can use it
  // to find out how large a buffer it needs.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(values[1], 2.0f);
  EXPECT_EQ(orvane_get_global(p, "nope", values, 2, &count), ORVANE_BAD_ARGUMENT);
  EXPECT_EQ(orvane_end(p), ORVANE_OK);
  orvane_performance_free(p);
}

}  // namespace

namespace {

std::string read_bytes(const std::string& path) {
  std::string b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) b += static_cast<char>(c);
    std::fclose(f);
  }
  return b;
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so the bytes 10 02 00 00 in hex give 0x210, or 528. The cast
  // keeps a byte above 127 from being sign-extended where char is signed. The caller must make
  // sure that four bytes are there.
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The chunk's body (its offset and size) in a RIFF file; npos when it has none.
std::pair<std::size_t, std::size_t> chunk(const std::string& wav, const char* id) {
  // The first 12 bytes are RIFF, the file's size and WAVE. The loop condition keeps the id and
  // size of each chunk inside the string, but the size returned is the header's word, not checked
  // against the file's length.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = le32(wav, at + 4);
    if (wav.compare(at, 4, id) == 0) return {at + 8, size};
    // Chunks start at even offsets: a body of 5 bytes takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {std::string::npos, 0};
}

// The file without the PEAK chunk's time stamp, the one part that differs between two runs.
std::string unstamped(std::string wav) {
  const std::size_t peak = chunk(wav, "PEAK").first;
  // The chunk's body starts with a 4-byte version, then the 4-byte time stamp, then a level and a
  // position for each channel.
  if (peak != std::string::npos) wav.replace(peak + 4, 4, 4, '\0');
  return wav;
}

struct temp_dir {
  std::string path;
  temp_dir() {
    char d[] = "/tmp/orvane-api-file-XXXXXX";
    path = mkdtemp(d);
  }
  // Clears the directory with whatever is in it, also when an ASSERT leaves the test early.
  ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A C host's file, rendered in odd slices, is the program's -out file: a stereo example with a mixer,
// a piece ended by a runtime error, and one ended by an end line inside a period.
TEST(CApi, TheFileItWritesIsTheProgramsFile) {
  const std::string ex = ORVANE_EXAMPLES;
  temp_dir t;
  const std::string broken = t.path + "/broken.saol", broken_sco = t.path + "/broken.sasl";
  write_text(broken, "global { srate 8000; krate 100; }\ninstr tone() { output(0.5); }\n"
                     "instr bad() { ivar z; z = 1 / z; }\n");
  write_text(broken_sco, "0 tone 2\n0.5 bad 1\n1.234 end\n");
  const std::string ends = t.path + "/ends.sasl";
  // Leaves out the bad line, so the same orchestra runs without an error. At 80 frames a period,
  // 1.234 s is frame 9872, which is 123.4 periods and so inside one.
  write_text(ends, "0 tone 2\n1.234 end\n");
  const struct {
    std::string orc, sco;
    int status;
  } pieces[] = {
      {ex + "/hall.saol", ex + "/hall.sasl", 0},
      {broken, broken_sco, 1},
      {broken, ends, 0},
  };
  for (const auto& piece : pieces) {
    const std::string cli = t.path + "/cli.wav", api = t.path + "/api.wav";
    const std::string cmd = std::string(ORVANE_PATH) + " -q -orc '" + piece.orc + "' -sco '" + piece.sco +
                            "' -out '" + cli + "' >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), piece.status) << piece.orc;
    std::string printed;
    orvane_options* o = orvane_options_new();
    orvane_options_set_messages(
        o, [](void* user, const char* text, size_t n, int) { static_cast<std::string*>(user)->append(text, n); },
        &printed);
    orvane_orchestra* orc = nullptr;
    ASSERT_EQ(orvane_compile_file(piece.orc.c_str(), o, &orc), ORVANE_OK) << orvane_orchestra_error(orc);
    orvane_options_free(o);
    orvane_performance* p = nullptr;
    ASSERT_EQ(orvane_perform(orc, ORVANE_SCORE_SASL_FILE, piece.sco.c_str(), &p), ORVANE_OK);
    orvane_orchestra_free(orc);
    // Has to come before the first render; the test after this one shows the refusal otherwise.
    ASSERT_EQ(orvane_performance_write_file(p, api.c_str()), ORVANE_OK);
    std::vector<float> buf(777 * static_cast<std::size_t>(orvane_channels(p)));
    size_t n = 0;
    orvane_status s = ORVANE_OK;
    // 777 frames are 9 periods of 80 and 57 frames more, so calls keep ending inside a period. The
    // loop stops at a short count or at an error.
    do s = orvane_render(p, buf.data(), 777, &n);
    while (s == ORVANE_OK && n == 777);
    EXPECT_EQ(s, piece.status ? ORVANE_RUNTIME_ERROR : ORVANE_OK);
    // Finished at the end, with the program's PEAK report; closing it again changes nothing.
    EXPECT_NE(printed.find("Absolute PEAK values (ref. full scale = 1.0):\nCh 1: "), std::string::npos) << printed;
    const std::string want = read_bytes(cli), got = read_bytes(api);
    // read_bytes gives an empty string for a file it can't open, so without this two missing files
    // would count as equal.
    ASSERT_GT(want.size(), 1000u);
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole binary files.
    EXPECT_TRUE(unstamped(got) == unstamped(want)) << piece.orc << " " << piece.sco;
    EXPECT_EQ(orvane_performance_close_file(p), ORVANE_OK);
    EXPECT_EQ(read_bytes(api), got);
    orvane_performance_free(p);
  }
}

// Asked for too late, twice, without a name or where it cannot be made: refused with a message. A host
// that stops early closes the file with what was rendered; one that only frees it gets it finished.
TEST(CApi, TheFileIsAskedForBeforeRenderingAndKeepsWhatWasRendered) {
  temp_dir t;
  const std::string wav = t.path + "/a.wav", other = t.path + "/b.wav";
  orvane_orchestra* orc = nullptr;
  ASSERT_EQ(orvane_compile("global { srate 1000; krate 100; }\ninstr tone() { output(0.25); }\n", nullptr, &orc),
            ORVANE_OK);
  orvane_performance* p = nullptr;
  ASSERT_EQ(orvane_perform(orc, ORVANE_SCORE_SASL_TEXT, "0 tone -1\n", &p), ORVANE_OK);
  EXPECT_EQ(orvane_performance_close_file(p), ORVANE_BAD_ARGUMENT);
  EXPECT_STREQ(orvane_error_message(p), "The performance writes no sound file.");
  EXPECT_EQ(orvane_performance_write_file(p, nullptr), ORVANE_BAD_ARGUMENT);
  EXPECT_EQ(orvane_performance_write_file(p, ""), ORVANE_BAD_ARGUMENT);
  EXPECT_EQ(orvane_performance_write_file(p, "/nonexistent/a.wav"), ORVANE_FAILED);
  EXPECT_STREQ(orvane_error_message(p), "Fatal error: couldn't open output file '/nonexistent/a.wav'.");
  EXPECT_EQ(orvane_performance_write_file(p, (t.path + "/a.mp3").c_str()), ORVANE_FAILED);
  // The refusals above leave the performance as it was, so it can still be given a file.
  ASSERT_EQ(orvane_performance_write_file(p, wav.c_str()), ORVANE_OK);
  EXPECT_EQ(orvane_performance_write_file(p, other.c_str()), ORVANE_BAD_ARGUMENT);
  EXPECT_STREQ(orvane_error_message(p), ("The performance writes '" + wav + "' already.").c_str());
  float buf[35];
  size_t n = 0;
  EXPECT_EQ(orvane_render(p, buf, 35, &n), ORVANE_OK);
  EXPECT_EQ(orvane_performance_close_file(p), ORVANE_OK);
  // Whole periods: the 35 frames handed out and the 5 of their period that were rendered with them.
  std::string b = read_bytes(wav);
  auto data = chunk(b, "data");
  ASSERT_NE(data.first, std::string::npos);
  // One channel at 2 bytes a sample: 40 frames are 80 bytes.
  EXPECT_EQ(data.second, 2u * 40);
  // The data chunk is the last one, and its header already holds the final size.
  EXPECT_EQ(b.size(), data.first + data.second);
  // Closing the file doesn't end the performance: it renders on, and the file stays as it was.
  EXPECT_EQ(orvane_render(p, buf, 35, &n), ORVANE_OK);
  EXPECT_EQ(read_bytes(wav), b);
  orvane_performance_free(p);

  ASSERT_EQ(orvane_perform(orc, ORVANE_SCORE_SASL_TEXT, "0 tone -1\n", &p), ORVANE_OK);
  // A single frame handed out is enough to make the request too late.
  EXPECT_EQ(orvane_render(p, buf, 1, &n), ORVANE_OK);
  EXPECT_EQ(orvane_performance_write_file(p, other.c_str()), ORVANE_BAD_ARGUMENT);
  orvane_performance_free(p);
  ASSERT_EQ(orvane_perform(orc, ORVANE_SCORE_SASL_TEXT, "0 tone -1\n", &p), ORVANE_OK);
  ASSERT_EQ(orvane_performance_write_file(p, other.c_str()), ORVANE_OK);
  EXPECT_EQ(orvane_render(p, buf, 35, &n), ORVANE_OK);
  orvane_performance_free(p);
  b = read_bytes(other);
  data = chunk(b, "data");
  EXPECT_EQ(data.second, 2u * 40);
  const std::size_t peak = chunk(b, "PEAK").first;
  ASSERT_NE(peak, std::string::npos);
  float level;
  // The first channel's level follows the version and the time stamp, 8 bytes into the body. It is
  // read as an integer and copied bit for bit into a float.
  const std::uint32_t bits = le32(b, peak + 8);
  std::memcpy(&level, &bits, sizeof level);
  EXPECT_EQ(level, 0.25f);
  orvane_orchestra_free(orc);
}

}  // namespace
