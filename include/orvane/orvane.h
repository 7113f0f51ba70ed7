/* orvane as a library, for C and every language that calls C: compile a SAOL orchestra, start a
 * performance of it, render it into buffers the caller owns, send it events while it plays.
 *
 * Handles are opaque; every call that can fail returns an orvane_status. The messages that the orvane
 * program prints reach the host through the options' callback; nothing here writes to the terminal or
 * ends the process. Performances share nothing: a process may hold many, each used by one thread at a
 * time. Strings are UTF-8 (or bytes) ending in a NUL. */
#ifndef ORVANE_H
#define ORVANE_H

#include <stddef.h>

#if defined(_WIN32)
#define ORVANE_C_API
#else
#define ORVANE_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum orvane_status {
  ORVANE_OK = 0,
  ORVANE_COMPILE_ERROR = 1, /* the orchestra has errors: see its diagnostics */
  ORVANE_RUNTIME_ERROR = 2, /* a runtime error has ended the performance */
  ORVANE_FAILED = 3,        /* a file could not be read or written, a bad setting, no memory */
  ORVANE_BAD_ARGUMENT = 4   /* a call the performance cannot take: nothing was changed */
} orvane_status;

typedef enum orvane_score_kind {
  ORVANE_SCORE_NONE = 0,
  ORVANE_SCORE_SASL_TEXT = 1,
  ORVANE_SCORE_SASL_FILE = 2,
  ORVANE_SCORE_MIDI_FILE = 3
} orvane_score_kind;

typedef struct orvane_options orvane_options;
typedef struct orvane_orchestra orvane_orchestra;
typedef struct orvane_performance orvane_performance;

/* The text the orvane program would print (`length` bytes, line ends included, not NUL-terminated) and
 * whether it goes to standard error. */
typedef void (*orvane_message_fn)(void* user, const char* text, size_t length, int to_stderr);

/* Options of a compilation: none set gives the defaults of the orvane program. */
ORVANE_C_API orvane_options* orvane_options_new(void);
ORVANE_C_API void orvane_options_free(orvane_options* o);
ORVANE_C_API void orvane_options_set_iq(orvane_options* o, int iq);            /* as -iq; 0: 3 */
ORVANE_C_API void orvane_options_set_rescale(orvane_options* o, int on);
ORVANE_C_API void orvane_options_set_verbose(orvane_options* o, int on);
ORVANE_C_API void orvane_options_set_temp_dir(orvane_options* o, const char* dir);
ORVANE_C_API void orvane_options_add_input_file(orvane_options* o, const char* path);
/* `frames` interleaved frames of `channels` floats, copied. */
ORVANE_C_API orvane_status orvane_options_add_input_buffer(orvane_options* o, const float* samples, size_t frames,
                                                           int channels, int rate);
ORVANE_C_API void orvane_options_set_messages(orvane_options* o, orvane_message_fn fn, void* user);

/* Compiles an orchestra. *out is set whatever the status (NULL only when memory ran out) and holds the
 * diagnostics; free it with orvane_orchestra_free. Only an orchestra compiled with ORVANE_OK performs. */
ORVANE_C_API orvane_status orvane_compile(const char* text, const orvane_options* o, orvane_orchestra** out);
ORVANE_C_API orvane_status orvane_compile_file(const char* path, const orvane_options* o, orvane_orchestra** out);
ORVANE_C_API void orvane_orchestra_free(orvane_orchestra* orc);
ORVANE_C_API size_t orvane_diagnostic_count(const orvane_orchestra* orc);
ORVANE_C_API int orvane_diagnostic_line(const orvane_orchestra* orc, size_t i);      /* 0: of no line */
ORVANE_C_API const char* orvane_diagnostic_text(const orvane_orchestra* orc, size_t i);
ORVANE_C_API int orvane_diagnostic_is_warning(const orvane_orchestra* orc, size_t i);
ORVANE_C_API const char* orvane_orchestra_error(const orvane_orchestra* orc);        /* "" when it compiled */

/* Starts a performance. *out is set whatever the status (NULL only when memory ran out); after a failure
 * it has ended and orvane_error_message says why. Free it with orvane_performance_free. */
ORVANE_C_API orvane_status orvane_perform(const orvane_orchestra* orc, orvane_score_kind kind,
                                          const char* text_or_path, orvane_performance** out);
/* A bitstream brings its own orchestra and score. */
ORVANE_C_API orvane_status orvane_perform_bitstream(const char* path, const orvane_options* o,
                                                    orvane_performance** out);
ORVANE_C_API void orvane_performance_free(orvane_performance* p);

ORVANE_C_API int orvane_sample_rate(const orvane_performance* p);
ORVANE_C_API int orvane_control_rate(const orvane_performance* p);
ORVANE_C_API int orvane_channels(const orvane_performance* p);
ORVANE_C_API int orvane_period_frames(const orvane_performance* p);
ORVANE_C_API double orvane_time(const orvane_performance* p);     /* seconds rendered */
ORVANE_C_API int orvane_ended(const orvane_performance* p);
ORVANE_C_API orvane_status orvane_performance_status(const orvane_performance* p);
/* The runtime error that ended it, else the error of the last call that failed, else "". */
ORVANE_C_API const char* orvane_error_message(const orvane_performance* p);
ORVANE_C_API orvane_status orvane_peak(const orvane_performance* p, int channel, float* value, long long* frame);

/* Renders up to `frames` interleaved frames into `out` (frames x channels floats); *written gets the frames
 * written, fewer only at the end of the piece or after a runtime error (ORVANE_RUNTIME_ERROR). */
ORVANE_C_API orvane_status orvane_render(orvane_performance* p, float* out, size_t frames, size_t* written);
ORVANE_C_API orvane_status orvane_render_periods(orvane_performance* p, float* out, size_t periods,
                                                 size_t* written);

/* Events, due at the start of the next control period. `label` may be NULL. */
ORVANE_C_API orvane_status orvane_note(orvane_performance* p, const char* instr, double duration,
                                       const float* params, size_t count, const char* label);
ORVANE_C_API orvane_status orvane_control(orvane_performance* p, const char* variable, float value,
                                          const char* label);
ORVANE_C_API orvane_status orvane_tempo(orvane_performance* p, double beats_per_minute);
ORVANE_C_API orvane_status orvane_midi(orvane_performance* p, const unsigned char* bytes, size_t count);
ORVANE_C_API orvane_status orvane_end(orvane_performance* p);

/* Writes the sound into a file as the orvane program's -out does: WAV, AIFF or AIFC by the name's
 * ending, 16-bit, with its PEAK chunk; the program's bytes for the same piece, but for the PEAK chunk's
 * time stamp. The file holds the piece from its first frame: ask for it before the first render
 * (ORVANE_BAD_ARGUMENT after, or while a file is written already; ORVANE_FAILED when it cannot be
 * made). Its header is brought up to date as it grows; it is finished (the last frames, the sizes, the
 * PEAK chunk, whose report reaches the messages as the program prints it) when the piece ends or meets
 * a runtime error, at orvane_performance_close_file, or silently by orvane_performance_free. */
ORVANE_C_API orvane_status orvane_performance_write_file(orvane_performance* p, const char* path);
/* Finishes the file now, for a host that stops before the end; rendering goes on without it.
 * ORVANE_FAILED when its end did not reach it, ORVANE_BAD_ARGUMENT when there is no file. Safe to call
 * again. */
ORVANE_C_API orvane_status orvane_performance_close_file(orvane_performance* p);

/* Global variables and tables. The getters write up to `capacity` values and set *count to how many
 * there are. A table set is made at the start of the next period. */
ORVANE_C_API orvane_status orvane_get_global(orvane_performance* p, const char* name, float* values,
                                             size_t capacity, size_t* count);
ORVANE_C_API orvane_status orvane_set_global(orvane_performance* p, const char* name, const float* values,
                                             size_t count);
ORVANE_C_API orvane_status orvane_get_table(orvane_performance* p, const char* name, float* values,
                                            size_t capacity, size_t* count);
ORVANE_C_API orvane_status orvane_set_table(orvane_performance* p, const char* name, const float* values,
                                            size_t count);

#ifdef __cplusplus
}
#endif

#endif
