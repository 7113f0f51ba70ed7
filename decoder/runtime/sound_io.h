#pragma once
// The decoder's sound output and input: the output file with its per-period mix and text dump, and the
// input files resampled onto the bus "input_bus".
#include <memory>
#include <string>
#include <vector>

#include "audiofile/sound_file.h"

struct sa_decoder;

// The band-limited kernel of a file faster than the orchestra, by tap k = -half ... half: the sines and
// cosines of its sinc at pi x scale x k and of its window at 2 pi (half + 1/2 + k) / (2 half + 1), so
// that a sample takes the trigonometry of its fraction of a frame only.
struct band_kernel {
  double scale = 1;               // orchestra rate / file rate
  std::vector<double> sinc_sin, sinc_cos, window_sin, window_cos;
};

struct input_record {
  std::string path;
  double start_time = 0;          // seconds; 0 for files from the command line
  std::unique_ptr<sound_file> file;
  // The interpolation window, per channel: the last 2 half + 1 frames of the stream that the periods
  // have consumed and the next one, read ahead; the stream is the file followed by silence. Sized on
  // the first input step; between steps it holds exactly those 2 half + 2 frames.
  std::vector<std::vector<float>> history;
  int channels = 0;
  int width = 32;
  int rate = 0;
  bool finished = false;          // the file and the interpolation tail after it have been played
  bool active = false;            // playing
  int first_channel = 0;          // the file's first channel on input_bus
  // When a period does not hold a whole number of the file's frames, the read position carries its
  // fraction from period to period: `carry` / orchestra rate frames past the last frame read.
  long long carry = 0;
  int half = 0;                   // the kernel's half-width in the file's frames: the delay is half + 1
  bool band_limit = false;        // the file is faster than the orchestra: the kernel's cutoff follows
  band_kernel kernel;             // with band_limit
  bool primed = false;            // the look-ahead frame has been read
  bool ended = false;             // the file has run out: what follows is silence
  long long silence = 0;          // frames of silence taken in since the file ran out
};

// Takes each period's mix as it is written (the live output of -play).
struct period_monitor {
  virtual void period(const std::vector<std::vector<float>>& mix) = 0;

 protected:
  ~period_monitor() = default;
};

struct sound_io {
  std::unique_ptr<sound_file> output;       // none without -out
  period_monitor* monitor = nullptr;        // none without -play
  std::vector<float> interleave;            // one period of all output channels
  std::size_t fill = 0;                     // samples in `interleave`
  std::vector<std::vector<float>> mix;      // one period per output channel
  bool mix_made = false;

  std::vector<input_record> inputs;
  std::size_t in_count_files() const { return inputs.size(); }
  int in_channels = 0;                      // all input files' channels together
  int in_rate = 0;                          // the largest input rate
  bool inputs_prepared = false;             // the buffers below and the records' windows are sized
  std::vector<std::vector<float>> conv;     // per-channel conversion buffers
  std::vector<float> raw;                   // interleaved frames read in one step
};

// Opens the -in files (before the orchestra is parsed, which needs their channel count).
void open_inputs(sa_decoder& sa);

// The sound-file library's sample-format code for -ofmt N, or -1 for an N that has none.
int output_sample_format(int ofmt);

// Opens the -out file for the orchestra's channels and rate.
void output_setup(sa_decoder& sa);

// Fills input_bus for this period.
void input_step(sa_decoder& sa);

// Mixes the instances' outputs, prints them with -text, writes the period. Returns 0.
int wavWrite(sa_decoder& sa);

// Writes what is left of the output, prints the PEAK report and closes it; the inputs stay open, so
// that a host may render on without the file. Safe to call twice.
bool finish_output_file(sa_decoder& sa);

// The same, and closes the inputs. Safe to call twice.
// False when the file could not be finished whole (the last block or the sizes did not reach it).
bool finish_output(sa_decoder& sa);
