// The C API over the C++ one: handles own the C++ objects, exceptions become status codes.
#include "orvane/orvane.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "orvane/orvane.hpp"

struct orvane_options {
  orvane::options o;
};

// Exists even when the compilation failed, so that the error and the diagnostics can be read; the
// host frees it in both cases.
struct orvane_orchestra {
  std::unique_ptr<orvane::orchestra> orc;    // none when it did not compile
  // A copy, taken from the orchestra or from the exception, so the readers below need not know
  // which case it was.
  std::vector<orvane::diagnostic> diagnostics;
  std::string error;
};

struct orvane_performance {
  std::unique_ptr<orvane::performance> perf; // none when it did not start
  std::string error;
};

namespace {

// Relies on both enums having the same numbers: a status added to one needs the same value in the
// other.
orvane_status code(orvane::status s) { return static_cast<orvane_status>(static_cast<int>(s)); }

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

// Runs a call on a performance: its errors become the status and the handle's message.
template <class F>
orvane_status guarded(orvane_performance* p, F&& f) {
  if (!p) return ORVANE_BAD_ARGUMENT;
  // Returns before the clear below, so the reason that started() stored stays readable.
  if (!p->perf) return ORVANE_FAILED;
  try {
    // From here the message is that of this call. Calls refused for a null argument before
    // guarded() leave the older message standing.
    p->error.clear();
    return f(*p->perf);
  } catch (const orvane::error& e) {
    p->error = e.what();
    return code(e.status());
  } catch (const std::bad_alloc&) {
    p->error = "Out of memory.";
    return ORVANE_FAILED;
  }
}

// Makes the handle first, then runs `f` into it. After a failure *out still holds a handle that
// must be freed; it is null only when the handle itself could not be allocated.
template <class F>
orvane_status compiled(orvane_orchestra** out, F&& f) {
  if (!out) return ORVANE_BAD_ARGUMENT;
  *out = new (std::nothrow) orvane_orchestra;
  if (!*out) return ORVANE_FAILED;
  try {
    (*out)->orc = std::make_unique<orvane::orchestra>(f());
    (*out)->diagnostics = (*out)->orc->diagnostics();
    return ORVANE_OK;
  } catch (const orvane::error& e) {
    (*out)->diagnostics = e.diagnostics();
    (*out)->error = e.what();
    return code(e.status());
  } catch (const std::bad_alloc&) {
    (*out)->error = "Out of memory.";
    return ORVANE_FAILED;
  }
}

// Works as compiled() does: a failed start leaves a handle with no `perf` and the reason in
// `error`. Null arguments that the callers refuse themselves return earlier and leave *out
// untouched.
template <class F>
orvane_status started(orvane_performance** out, F&& f) {
  if (!out) return ORVANE_BAD_ARGUMENT;
  *out = new (std::nothrow) orvane_performance;
  if (!*out) return ORVANE_FAILED;
  try {
    (*out)->perf = f();
    return ORVANE_OK;
  } catch (const orvane::error& e) {
    (*out)->error = e.what();
    return code(e.status());
  } catch (const std::bad_alloc&) {
    (*out)->error = "Out of memory.";
    return ORVANE_FAILED;
  }
}

// Null options mean the defaults. The C++ calls take their options by value, so the host may free
// or change its own once the call returns.
const orvane::options& options_of(const orvane_options* o) {
  static const orvane::options defaults;
  return o ? o->o : defaults;
}

// *count is the full size, whatever was copied: 1024 values with a capacity of 256 give a count of
// 1024 and 256 copied, still with ORVANE_OK. Null `values` only asks for the size.
orvane_status get_values(const std::vector<float>& v, float* values, size_t capacity, size_t* count) {
  if (count) *count = v.size();
  if (values) std::copy_n(v.begin(), std::min(capacity, v.size()), values);
  return ORVANE_OK;
}

}  // namespace

extern "C" {

orvane_options* orvane_options_new(void) { return new (std::nothrow) orvane_options; }
void orvane_options_free(orvane_options* o) { delete o; }
// Stores any number; a negative one is refused later, at the compilation.
void orvane_options_set_iq(orvane_options* o, int iq) {
  if (o) o->o.iq = iq;
}
void orvane_options_set_rescale(orvane_options* o, int on) {
  if (o) o->o.rescale = on != 0;
}
void orvane_options_set_verbose(orvane_options* o, int on) {
  if (o) o->o.verbose = on != 0;
}
void orvane_options_set_temp_dir(orvane_options* o, const char* dir) {
  if (o && dir) o->o.temp_dir = dir;
}
void orvane_options_add_input_file(orvane_options* o, const char* path) {
  if (o && path) o->o.input_files.emplace_back(path);
}
// Copies frames * channels floats, so 100 stereo frames are 200 values and the host's array may go
// after the call. Null samples are accepted only with 0 frames.
orvane_status orvane_options_add_input_buffer(orvane_options* o, const float* samples, size_t frames, int channels,
                                              int rate) {
  if (!o || (!samples && frames > 0) || channels < 1 || rate < 1) return ORVANE_BAD_ARGUMENT;
  orvane::input_buffer b;
  b.samples.assign(samples, samples + frames * static_cast<size_t>(channels));
  b.channels = channels;
  b.rate = rate;
  o->o.input_buffers.push_back(std::move(b));
  return ORVANE_OK;
}
void orvane_options_set_messages(orvane_options* o, orvane_message_fn fn, void* user) {
  if (!o) return;
  // Null has to clear the callback: wrapped in the lambda below, it would pass api_sink's test for
  // a callback and be called.
  if (!fn) {
    o->o.messages = nullptr;
    return;
  }
  // The lambda holds `user` as a bare pointer and is copied with the options into orchestras and
  // performances, so what it points to must live as long as they use it. The length is passed
  // because a string_view need not end in a zero byte.
  o->o.messages = [fn, user](std::string_view text, bool to_stderr) {
    fn(user, text.data(), text.size(), to_stderr ? 1 : 0);
  };
}

orvane_status orvane_compile(const char* text, const orvane_options* o, orvane_orchestra** out) {
  if (!text) return ORVANE_BAD_ARGUMENT;
  return compiled(out, [&] { return orvane::orchestra::compile(text, options_of(o)); });
}
orvane_status orvane_compile_file(const char* path, const orvane_options* o, orvane_orchestra** out) {
  if (!path) return ORVANE_BAD_ARGUMENT;
  return compiled(out, [&] { return orvane::orchestra::compile_file(path, options_of(o)); });
}
void orvane_orchestra_free(orvane_orchestra* orc) { delete orc; }
size_t orvane_diagnostic_count(const orvane_orchestra* orc) { return orc ? orc->diagnostics.size() : 0; }
// 0 stands for a null handle, an index out of range and a record without a line;
// orvane_diagnostic_count() tells them apart.
int orvane_diagnostic_line(const orvane_orchestra* orc, size_t i) {
  return orc && i < orc->diagnostics.size() ? orc->diagnostics[i].line : 0;
}
// The text belongs to the handle and goes with orvane_orchestra_free().
const char* orvane_diagnostic_text(const orvane_orchestra* orc, size_t i) {
  return orc && i < orc->diagnostics.size() ? orc->diagnostics[i].text.c_str() : "";
}
int orvane_diagnostic_is_warning(const orvane_orchestra* orc, size_t i) {
  return orc && i < orc->diagnostics.size() && orc->diagnostics[i].warning ? 1 : 0;
}
const char* orvane_orchestra_error(const orvane_orchestra* orc) { return orc ? orc->error.c_str() : ""; }

orvane_status orvane_perform(const orvane_orchestra* orc, orvane_score_kind kind, const char* text_or_path,
                             orvane_performance** out) {
  if (!orc || !out) return ORVANE_BAD_ARGUMENT;
  // A failed orchestra still yields a performance handle, made through started() so that the
  // message is read in the usual way. The score arguments are not looked at in this case.
  if (!orc->orc) {
    return started(out, []() -> std::unique_ptr<orvane::performance> {
      throw orvane::error(orvane::status::compile_error, "The orchestra did not compile.");
    });
  }
  if (kind != ORVANE_SCORE_NONE && !text_or_path) return ORVANE_BAD_ARGUMENT;
  orvane::score s;
  switch (kind) {
    case ORVANE_SCORE_NONE: break;
    case ORVANE_SCORE_SASL_TEXT: s = orvane::score::sasl(text_of(text_or_path)); break;
    case ORVANE_SCORE_SASL_FILE: s = orvane::score::sasl_file(text_of(text_or_path)); break;
    case ORVANE_SCORE_MIDI_FILE: s = orvane::score::midi_file(text_of(text_or_path)); break;
    // A C caller can pass any integer as the kind, so unknown values end here, with *out
    // untouched.
    default: return ORVANE_BAD_ARGUMENT;
  }
  return started(out, [&] { return orc->orc->perform(s); });
}
orvane_status orvane_perform_bitstream(const char* path, const orvane_options* o, orvane_performance** out) {
  if (!path) return ORVANE_BAD_ARGUMENT;
  return started(out, [&] { return orvane::performance::from_bitstream(path, options_of(o)); });
}
void orvane_performance_free(orvane_performance* p) { delete p; }

int orvane_sample_rate(const orvane_performance* p) { return p && p->perf ? p->perf->sample_rate() : 0; }
int orvane_control_rate(const orvane_performance* p) { return p && p->perf ? p->perf->control_rate() : 0; }
int orvane_channels(const orvane_performance* p) { return p && p->perf ? p->perf->channels() : 0; }
int orvane_period_frames(const orvane_performance* p) { return p && p->perf ? p->perf->period_frames() : 0; }
double orvane_time(const orvane_performance* p) { return p && p->perf ? p->perf->time() : 0; }
// A missing performance counts as ended, so a loop that renders until the end also stops after a
// failed start.
int orvane_ended(const orvane_performance* p) { return !p || !p->perf || p->perf->ended() ? 1 : 0; }
orvane_status orvane_performance_status(const orvane_performance* p) {
  if (!p) return ORVANE_BAD_ARGUMENT;
  return p->perf ? code(p->perf->status()) : ORVANE_FAILED;
}
// A runtime error takes precedence and stays, even when later calls succeed. Otherwise this is the
// message of the last guarded call, and the next such call clears it, so the host should copy the
// text to keep it.
const char* orvane_error_message(const orvane_performance* p) {
  if (!p) return "";
  if (p->perf && p->perf->status() != orvane::status::ok) return p->perf->error_message().c_str();
  return p->error.c_str();
}
orvane_status orvane_peak(const orvane_performance* p, int channel, float* value, long long* frame) {
  if (!p || !p->perf || channel < 0 || channel >= p->perf->channels()) return ORVANE_BAD_ARGUMENT;
  const orvane::peak k = p->perf->peaks()[static_cast<size_t>(channel)];
  if (value) *value = k.value;
  if (frame) *frame = k.frame;
  return ORVANE_OK;
}

orvane_status orvane_render(orvane_performance* p, float* out, size_t frames, size_t* written) {
  // *written is set before the status is returned, so after a runtime error the host still learns
  // how many frames it got. The normal end of the piece gives ORVANE_OK with fewer frames than
  // asked for.
  return guarded(p, [&](orvane::performance& f) {
    const size_t n = f.render(out, frames);
    if (written) *written = n;
    return code(f.status());
  });
}
// `periods` counts periods, but *written counts frames.
orvane_status orvane_render_periods(orvane_performance* p, float* out, size_t periods, size_t* written) {
  return guarded(p, [&](orvane::performance& f) {
    const size_t n = f.render_periods(out, periods);
    if (written) *written = n;
    return code(f.status());
  });
}

orvane_status orvane_note(orvane_performance* p, const char* instr, double duration, const float* params,
                          size_t count, const char* label) {
  if (!instr || (!params && count > 0)) return ORVANE_BAD_ARGUMENT;
  return guarded(p, [&](orvane::performance& f) {
    f.note(instr, duration, std::vector<float>(params, params + count), text_of(label));
    return ORVANE_OK;
  });
}
orvane_status orvane_control(orvane_performance* p, const char* variable, float value, const char* label) {
  if (!variable) return ORVANE_BAD_ARGUMENT;
  return guarded(p, [&](orvane::performance& f) {
    // A null label becomes "", which makes control() look for a global variable.
    f.control(variable, value, text_of(label));
    return ORVANE_OK;
  });
}
orvane_status orvane_tempo(orvane_performance* p, double beats_per_minute) {
  // The range is checked in tempo(), whose exception guarded() turns into the status.
  return guarded(p, [&](orvane::performance& f) {
    f.tempo(beats_per_minute);
    return ORVANE_OK;
  });
}
orvane_status orvane_midi(orvane_performance* p, const unsigned char* bytes, size_t count) {
  return guarded(p, [&](orvane::performance& f) {
    f.midi(bytes, count);
    return ORVANE_OK;
  });
}
orvane_status orvane_end(orvane_performance* p) {
  return guarded(p, [&](orvane::performance& f) {
    f.end();
    return ORVANE_OK;
  });
}

orvane_status orvane_performance_write_file(orvane_performance* p, const char* path) {
  if (!path) return ORVANE_BAD_ARGUMENT;
  // Refused once a period has been rendered, so it belongs between the start and the first
  // orvane_render().
  return guarded(p, [&](orvane::performance& f) {
    f.write_file(path);
    return ORVANE_OK;
  });
}
orvane_status orvane_performance_close_file(orvane_performance* p) {
  return guarded(p, [&](orvane::performance& f) {
    f.close_file();
    return ORVANE_OK;
  });
}

orvane_status orvane_get_global(orvane_performance* p, const char* name, float* values, size_t capacity,
                                size_t* count) {
  if (!name) return ORVANE_BAD_ARGUMENT;
  // The usual order is one call with null values for the count, then one with an array of that
  // size.
  return guarded(p, [&](orvane::performance& f) { return get_values(f.global(name), values, capacity, count); });
}
orvane_status orvane_set_global(orvane_performance* p, const char* name, const float* values, size_t count) {
  if (!name || (!values && count > 0)) return ORVANE_BAD_ARGUMENT;
  return guarded(p, [&](orvane::performance& f) {
    f.set_global(name, std::vector<float>(values, values + count));
    return ORVANE_OK;
  });
}
orvane_status orvane_get_table(orvane_performance* p, const char* name, float* values, size_t capacity,
                               size_t* count) {
  if (!name) return ORVANE_BAD_ARGUMENT;
  return guarded(p, [&](orvane::performance& f) { return get_values(f.table(name), values, capacity, count); });
}
orvane_status orvane_set_table(orvane_performance* p, const char* name, const float* values, size_t count) {
  if (!name || (!values && count > 0)) return ORVANE_BAD_ARGUMENT;
  // Unlike orvane_set_global(), this queues an event, so orvane_get_table() right after it can
  // still give the old table.
  return guarded(p, [&](orvane::performance& f) {
    f.set_table(name, std::vector<float>(values, values + count));
    return ORVANE_OK;
  });
}

}  // extern "C"
