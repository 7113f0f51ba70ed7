/* A host in C: compiles an orchestra file, starts it on a score file, renders `seconds` seconds of it
 * (or to its end) a few frames at a time and writes the floats as they are, interleaved, to a file.
 * Exits with 0, or with the status of the call that failed and its message on standard error.
 *
 *   c_api_render ORCHESTRA SCORE SECONDS OUT.f32 */
#include <stdio.h>
#include <stdlib.h>

#include "orvane/orvane.h"

static void quiet(void* user, const char* text, size_t length, int to_stderr) {
  (void)text;
  (void)to_stderr;
  *(size_t*)user += length;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  size_t printed = 0;
  orvane_options* opts = orvane_options_new();
  orvane_options_set_messages(opts, quiet, &printed);
  orvane_orchestra* orc = NULL;
  orvane_status st = orvane_compile_file(argv[1], opts, &orc);
  orvane_options_free(opts);
  if (st != ORVANE_OK) {
    for (size_t i = 0; i < orvane_diagnostic_count(orc); i++)
      fprintf(stderr, "%d: %s\n", orvane_diagnostic_line(orc, i), orvane_diagnostic_text(orc, i));
    fprintf(stderr, "%s\n", orvane_orchestra_error(orc));
    orvane_orchestra_free(orc);
    return (int)st;
  }
  orvane_performance* p = NULL;
  st = orvane_perform(orc, ORVANE_SCORE_SASL_FILE, argv[2], &p);
  orvane_orchestra_free(orc);  /* the performance does not need it */
  if (st != ORVANE_OK) {
    fprintf(stderr, "%s\n", orvane_error_message(p));
    orvane_performance_free(p);
    return (int)st;
  }
  const int channels = orvane_channels(p);
  size_t left = (size_t)(atof(argv[3]) * orvane_sample_rate(p));
  FILE* out = fopen(argv[4], "wb");
  if (!out) return 2;
  /* An odd number of frames a call, so that the calls cut the control periods anywhere. */
  float buf[333 * 16];
  while (left > 0 && !orvane_ended(p)) {
    size_t want = left < 333 ? left : 333, got = 0;
    st = orvane_render(p, buf, want, &got);
    fwrite(buf, sizeof(float), got * (size_t)channels, out);
    left -= got;
    if (st != ORVANE_OK) {
      fprintf(stderr, "%s\n", orvane_error_message(p));
      break;
    }
    if (got < want) break;
  }
  fclose(out);
  orvane_performance_free(p);
  return (int)st;
}
