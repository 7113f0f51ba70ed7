// The page's entry into the library. Render is the orvane program's own run (the library's session, the
// phases the program drives), cut into calls that a Web Worker makes one after the other, so that the page
// shows progress between them; its output file is the program's, byte for byte, written by the same
// sound-file writer into the module's in-memory file system. Live is a performance of the C API, rendered
// period by period in the audio thread and fed MIDI. Messages and diagnostics go to the JavaScript side
// as they come (Module.onText, Module.onDiagnostic).
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "api/session.h"
#include "orvane/orvane.h"
#include "runtime/interrupt.h"
#include "runtime/progress.h"
#include "util/errors.h"
#include "util/messages.h"

EM_JS(void, ow_text, (int to_stderr, const char* text, int length), {
  if (Module.onText) Module.onText(UTF8ToString(text, length), to_stderr !== 0);
});

EM_JS(void, ow_diagnostic, (int line, const char* text, int length, int how), {
  if (Module.onDiagnostic) Module.onDiagnostic(line, UTF8ToString(text, length), ['warning', 'error', 'fatal'][how]);
});

namespace {

struct page_sink final : util::message_sink {
  void write(util::channel c, std::string_view text) override {
    ow_text(c == util::channel::err, text.data(), static_cast<int>(text.size()));
  }
  void diagnostic(int line, std::string_view message, severity how) override {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    ow_diagnostic(line, message.data(), static_cast<int>(message.size()), static_cast<int>(how));
  }
};

page_sink sink;

struct web_render {
  session run;
  bool finished = false;
  int status = 0;
};

std::unique_ptr<web_render> render;

// A fatal end inside a call: its message, and the output keeps what was rendered, as on the command line.
int fail(const util::exit_status& e) {
  util::report(e, sink);
  finishing_output();
  if (render && !render->finished) {
    render->run.finish_output();
    render->run.close_folder();
    render->finished = true;
  }
  if (render) render->status = e.status;
  return e.status;
}

void c_messages(void*, const char* text, size_t length, int to_stderr) {
  ow_text(to_stderr, text, static_cast<int>(length));
}

struct web_live {
  orvane_orchestra* orc = nullptr;
  orvane_performance* perf = nullptr;
  std::vector<float> period;
  ~web_live() {
    orvane_performance_free(perf);
    orvane_orchestra_free(orc);
  }
};

std::unique_ptr<web_live> live;

}  // namespace

extern "C" {

// Sets (or, with no value, removes) a variable of the program's environment: ORVANE_SEED, ORVANE_EVAL.
EMSCRIPTEN_KEEPALIVE void ow_setenv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// ---- Render

// Starts a run with the command line's arguments (argv[0] included). Returns the exit status the program
// would have had at this point (0: running).
EMSCRIPTEN_KEEPALIVE int ow_start(int argc, char** argv) {
  render = std::make_unique<web_render>();
  try {
    cmd_line& cmd = render->run.cmd;
    parse_cmd_line(cmd, argc, argv);
    if (cmd.orc_file.empty() && cmd.bit_file.empty()) usage();
    render->run.compile(sink, nullptr, false);
    render->run.begin();
    progress_begin(*render->run.sa);
    return 0;
  } catch (const util::exit_status& e) {
    return fail(e);
  }
}

// Runs up to `periods` control periods. Returns 1 while the piece goes on, 0 once it has ended, or
// minus the exit status of a fatal end (the output then holds what was rendered before it).
EMSCRIPTEN_KEEPALIVE int ow_run(int periods) {
  if (!render || render->finished) return render && render->status ? -render->status : 0;
  try {
    for (int i = 0; i < periods && render->run.running(); i++) render->run.period();
    return render->run.running() ? 1 : 0;
  } catch (const util::exit_status& e) {
    return -fail(e);
  }
}

// Ends a run: the output file's sizes and PEAK chunk, the PEAK report. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int ow_finish() {
  if (!render) return 1;
  if (render->finished) return render->status;
  try {
    progress_end(*render->run.sa);
    finishing_output();
    const bool complete = render->run.finish_output();
    render->run.close_folder();
    render->finished = true;
    util::print(sink, "\n");
    if (!complete)
      util::print_err(sink, "\nCouldn't finish output file '%s'.\n", render->run.cmd.out_file.c_str());
    render->status = complete ? 0 : 1;
    return render->status;
  } catch (const util::exit_status& e) {
    return fail(e);
  }
}

EMSCRIPTEN_KEEPALIVE void ow_close() { render.reset(); }

EMSCRIPTEN_KEEPALIVE double ow_time() {
  return render && render->run.sa && render->run.sa->sched ? render->run.sa->sched->now : 0;
}
EMSCRIPTEN_KEEPALIVE double ow_length() { return render && render->run.sa ? render->run.sa->progress.length : 0; }

// ---- Live

// Compiles the orchestra and starts a performance of it: from a SASL score (kind ORVANE_SCORE_SASL_TEXT
// with its text), a MIDI file (ORVANE_SCORE_MIDI_FILE with its path), or nothing (ORVANE_SCORE_NONE: it
// lasts until ow_live_end). The diagnostics of the compilation come through Module.onDiagnostic.
// Returns an orvane_status.
EMSCRIPTEN_KEEPALIVE int ow_live_start(const char* orchestra, int kind, const char* score) {
  live = std::make_unique<web_live>();
  orvane_options* o = orvane_options_new();
  if (!o) return ORVANE_FAILED;
  orvane_options_set_messages(o, c_messages, nullptr);
  orvane_status s = orvane_compile(orchestra, o, &live->orc);
  orvane_options_free(o);
  if (live->orc) {
    for (std::size_t i = 0; i < orvane_diagnostic_count(live->orc); i++) {
      const char* t = orvane_diagnostic_text(live->orc, i);
      ow_diagnostic(orvane_diagnostic_line(live->orc, i), t, static_cast<int>(std::string_view(t).size()),
                    orvane_diagnostic_is_warning(live->orc, i) ? 0 : 1);
    }
  }
  if (s != ORVANE_OK) return s;
  s = orvane_perform(live->orc, static_cast<orvane_score_kind>(kind), score, &live->perf);
  if (s != ORVANE_OK) return s;
  live->period.resize(static_cast<std::size_t>(orvane_period_frames(live->perf) * orvane_channels(live->perf)));
  return ORVANE_OK;
}

EMSCRIPTEN_KEEPALIVE int ow_live_rate() { return live && live->perf ? orvane_sample_rate(live->perf) : 0; }
EMSCRIPTEN_KEEPALIVE int ow_live_channels() { return live && live->perf ? orvane_channels(live->perf) : 0; }
EMSCRIPTEN_KEEPALIVE int ow_live_period_frames() { return live && live->perf ? orvane_period_frames(live->perf) : 0; }

// Renders one period into the buffer that ow_live_buffer points at. Returns the frames written (fewer than
// a period, or 0, once the performance has ended).
EMSCRIPTEN_KEEPALIVE int ow_live_period() {
  if (!live || !live->perf) return 0;
  size_t written = 0;
  orvane_render_periods(live->perf, live->period.data(), 1, &written);
  return static_cast<int>(written);
}

// Renders up to `frames` frames into `out` (frames x channels floats). Returns the frames written.
EMSCRIPTEN_KEEPALIVE int ow_live_render(float* out, int frames) {
  if (!live || !live->perf || frames <= 0) return 0;
  size_t written = 0;
  orvane_render(live->perf, out, static_cast<size_t>(frames), &written);
  return static_cast<int>(written);
}

EMSCRIPTEN_KEEPALIVE const float* ow_live_buffer() { return live ? live->period.data() : nullptr; }

// The message of a runtime error that ended it, "" without one.
EMSCRIPTEN_KEEPALIVE const char* ow_live_error() { return live && live->perf ? orvane_error_message(live->perf) : ""; }

// A MIDI channel message, due at the start of the next period.
EMSCRIPTEN_KEEPALIVE int ow_live_midi(int status, int d1, int d2) {
  if (!live || !live->perf) return ORVANE_BAD_ARGUMENT;
  const unsigned char bytes[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                                  static_cast<unsigned char>(d2)};
  const std::size_t n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
  return orvane_midi(live->perf, bytes, n);
}

EMSCRIPTEN_KEEPALIVE void ow_live_end() {
  if (live && live->perf) orvane_end(live->perf);
}

EMSCRIPTEN_KEEPALIVE void ow_live_close() { live.reset(); }
}
