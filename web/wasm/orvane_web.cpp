// The page's entry into the library, through its public C API only. Render is a performance of a score,
// a MIDI file or a bitstream that writes its sound file as the orvane program's -out does (the same
// writer, the same bytes) into the module's in-memory file system, rendered in slices that a Web Worker
// calls one after the other, so that the page shows progress between them. Live is a performance of
// nothing, rendered period by period in the audio thread and fed MIDI. The printed messages go to the
// JavaScript side as they come (Module.onText), the compiler's diagnostics as records (Module.onDiagnostic).
#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/orvane.h"

EM_JS(void, ow_text, (int to_stderr, const char* text, int length), {
  if (Module.onText) Module.onText(UTF8ToString(text, length), to_stderr !== 0);
});

EM_JS(void, ow_diagnostic, (int line, const char* text, int length, int how), {
  if (Module.onDiagnostic) Module.onDiagnostic(line, UTF8ToString(text, length), ['warning', 'error', 'fatal'][how]);
});

namespace {

void c_messages(void*, const char* text, size_t length, int to_stderr) {
  ow_text(to_stderr, text, static_cast<int>(length));
}

void print(int to_stderr, const std::string& text) { ow_text(to_stderr, text.data(), static_cast<int>(text.size())); }

// One performance of the page: its handles and a period's worth of samples to render into.
struct web_performance {
  orvane_orchestra* orc = nullptr;
  orvane_performance* perf = nullptr;
  std::vector<float> period;
  web_performance() = default;
  web_performance(const web_performance&) = delete;
  web_performance& operator=(const web_performance&) = delete;
  ~web_performance() {
    orvane_performance_free(perf);
    orvane_orchestra_free(orc);
  }

  // Compiles the orchestra (its diagnostics to the page) and starts it on the score, or starts the
  // bitstream, which brings its own.
  orvane_status start(const char* orchestra, int kind, const char* score, const char* bitstream) {
    orvane_options* o = orvane_options_new();
    if (!o) return ORVANE_FAILED;
    orvane_options_set_messages(o, c_messages, nullptr);
    orvane_status s = ORVANE_OK;
    if (bitstream && *bitstream) {
      s = orvane_perform_bitstream(bitstream, o, &perf);
    } else {
      s = orvane_compile(orchestra ? orchestra : "", o, &orc);
      for (std::size_t i = 0; orc && i < orvane_diagnostic_count(orc); i++) {
        const char* t = orvane_diagnostic_text(orc, i);
        ow_diagnostic(orvane_diagnostic_line(orc, i), t, static_cast<int>(std::string_view(t).size()),
                      orvane_diagnostic_is_warning(orc, i) ? 0 : 1);
      }
      if (s == ORVANE_OK) s = orvane_perform(orc, static_cast<orvane_score_kind>(kind), score, &perf);
    }
    orvane_options_free(o);
    if (s == ORVANE_OK)
      period.resize(static_cast<std::size_t>(orvane_period_frames(perf) * orvane_channels(perf)));
    return s;
  }
};

struct web_render : web_performance {
  bool finished = false;
  int status = 0;   // the program's exit status
};

std::unique_ptr<web_render> render;
std::unique_ptr<web_performance> live;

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

// Starts a render of the orchestra's text on a SASL score's text (kind ORVANE_SCORE_SASL_TEXT) or a MIDI
// file (ORVANE_SCORE_MIDI_FILE with its path), or of a bitstream (its path; then the orchestra and the
// score are not used), into the sound file `out`. Returns the exit status the program would have had at
// this point (0: running).
EMSCRIPTEN_KEEPALIVE int ow_start(const char* orchestra, int kind, const char* score, const char* bitstream,
                                  const char* out) {
  render = std::make_unique<web_render>();
  orvane_status s = render->start(orchestra, kind, score, bitstream);
  if (s == ORVANE_OK && (s = orvane_performance_write_file(render->perf, out)) != ORVANE_OK)
    print(1, std::string(orvane_error_message(render->perf)) + "\n");
  render->finished = s != ORVANE_OK;
  render->status = s == ORVANE_OK ? 0 : 1;
  return render->status;
}

// Runs up to `periods` control periods. Returns 1 while the piece goes on, 0 once it has ended, or
// minus the exit status of a runtime error (the file then holds what was rendered before it).
EMSCRIPTEN_KEEPALIVE int ow_run(int periods) {
  if (!render || render->finished) return render && render->status ? -render->status : 0;
  for (int i = 0; i < periods && !orvane_ended(render->perf); i++) {
    size_t written = 0;
    if (orvane_render_periods(render->perf, render->period.data(), 1, &written) != ORVANE_OK) {
      render->finished = true;
      render->status = 1;
      return -1;
    }
  }
  return orvane_ended(render->perf) ? 0 : 1;
}

// Ends a run: the sound file's sizes and PEAK chunk, the PEAK report (at once when the piece has ended
// already, or now for a run stopped before its end). Returns the exit status.
EMSCRIPTEN_KEEPALIVE int ow_finish() {
  if (!render) return 1;
  if (render->finished) return render->status;
  render->finished = true;
  const bool whole = orvane_performance_close_file(render->perf) == ORVANE_OK;
  print(0, "\n");
  if (!whole) print(1, "\n" + std::string(orvane_error_message(render->perf)) + "\n");
  render->status = whole ? 0 : 1;
  return render->status;
}

EMSCRIPTEN_KEEPALIVE void ow_close() { render.reset(); }

EMSCRIPTEN_KEEPALIVE double ow_time() { return render ? orvane_time(render->perf) : 0; }

// ---- Live

// Compiles the orchestra and starts a performance of it: from a SASL score (kind ORVANE_SCORE_SASL_TEXT
// with its text), a MIDI file (ORVANE_SCORE_MIDI_FILE with its path), or nothing (ORVANE_SCORE_NONE: it
// lasts until ow_live_end). Returns an orvane_status.
EMSCRIPTEN_KEEPALIVE int ow_live_start(const char* orchestra, int kind, const char* score) {
  live = std::make_unique<web_performance>();
  return live->start(orchestra, kind, score, nullptr);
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
