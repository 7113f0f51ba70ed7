#include "runtime/sound_io.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "library/interpolate.h"
#include "util/errors.h"
#include "runtime/instance.h"
#include "runtime/sa_decoder.h"
#include "util/format.h"

// Channels are handed out in list order: with a stereo file followed by a mono one, and
// in_channels at 0, the first gets channels 0 and 1, the second channel 2. in_rate ends up as the
// highest rate among the files.
void open_inputs(sa_decoder& sa) {
  sound_io& io = *sa.io;
  for (input_record& r : io.inputs) {
    r.file = sf_new();
    if (!r.file) runtime_error(util::strformat("Couldn't open '%s' for read.", r.path.c_str()));
    if (sf_open_read(r.file.get(), r.path.c_str(), sa.cmd->rescale ? 1 : 0) < 0)
      runtime_error(util::strformat("Couldn't open '%s' for read.\n%s", r.path.c_str(), r.file->reason.c_str()));
    r.finished = false;
    r.active = false;
    r.history.clear();
    r.carry = 0;
    r.channels = r.file->channels;
    r.rate = static_cast<int>(r.file->rate);
    r.width = 32;
    r.first_channel = io.in_channels;
    io.in_channels += r.channels;
    io.in_rate = std::max(io.in_rate, r.rate);
  }
}

// The numbers do not follow sample width: 3 is float and 4 is 32-bit PCM. Any other number gives
// -1.
int output_sample_format(int ofmt) {
  switch (ofmt) {
    case 1: return SF_FORMAT_PCM16;
    case 2: return SF_FORMAT_PCM24;
    case 3: return SF_FORMAT_FLOAT;
    case 4: return SF_FORMAT_PCM32;
    default: return -1;
  }
}

void output_setup(sa_decoder& sa) {
  sound_io& io = *sa.io;
  const cmd_line& cmd = *sa.cmd;
  if (cmd.out_file.empty()) return;
  io.interleave.assign(static_cast<std::size_t>(sa.env.samples_per_kcycle) * sa.outchannels, 0.0f);
  const int kind = sf_kind_from_name(cmd.out_file.c_str());
  if (kind != SF_KIND_WAV && kind != SF_KIND_AIFF && kind != SF_KIND_AIFC)
    runtime_error(util::strformat("Fatal error: can't recognise outfile format: '%s'.\n"
                                  "The output file's name ends in .wav, .aiff, .aif, .aifc or .afc (any case).",
                                  cmd.out_file.c_str()));
  io.output = sf_new();
  if (!io.output || sf_set_format(io.output.get(), output_sample_format(cmd.ofmt), sa.outchannels, sa.env.srate) < 0)
    runtime_error("error setting outfile format");
  if (sf_open_write(io.output.get(), cmd.out_file.c_str(), kind, cmd.noclip ? 0 : 1) < 0) {
    io.output.reset();
    runtime_error(util::strformat("Fatal error: couldn't open output file '%s'.", cmd.out_file.c_str()));
  }
}

namespace {

// The sinc and its window use pi rounded to a float, as the table interpolation does.
constexpr double pi_f = static_cast<double>(3.14159265358979323846f);

// A windowed sinc with its cutoff at the orchestra's Nyquist frequency, for a file faster than the
// orchestra: the zero crossings lie 1 / scale frames apart (scale = orchestra rate / file rate) and
// the Hamming window spans the 2 half + 1 frames around x, half being iq / scale rounded up, so that
// the kernel is as many output samples wide as the file-rate one. The window is centred on x (the
// table interpolation's lies half a frame late), which keeps the phase linear. Read at a frame it
// still filters: every output sample of a faster file must be band-limited, not only those that fall
// between frames. The frames it reads all lie inside the interpolation window (see resample_period).
//
// With e the distance of x from its nearest frame, tap k weighs
//   (0.54 - 0.46 cos(2 pi (half + 1/2 + k - e) / (2 half + 1))) x sin(pi scale (k - e)) / (pi scale (k - e)),
// both angles split by the angle-difference formulas into the tap's part, from the kernel's tables,
// and the sample's part, two sines and two cosines.
void make_band_kernel(band_kernel& b, int half, double scale) {
  b.scale = scale;
  const auto taps = static_cast<std::size_t>(2 * half + 1);
  b.sinc_sin.resize(taps);
  b.sinc_cos.resize(taps);
  b.window_sin.resize(taps);
  b.window_cos.resize(taps);
  for (int k = -half; k <= half; ++k) {
    const auto i = static_cast<std::size_t>(k + half);
    const double u = pi_f * scale * k;
    const double t = 2 * pi_f * (half + 0.5 + k) / (2.0 * half + 1);
    b.sinc_sin[i] = std::sin(u);
    b.sinc_cos[i] = std::cos(u);
    b.window_sin[i] = std::sin(t);
    b.window_cos[i] = std::cos(t);
  }
}

float band_limited_read(const float* v, double x, int half, const band_kernel& b) {
  const double nearest = std::floor(x + 0.5);
  const double e = x - nearest;
  const float* at = v + static_cast<std::ptrdiff_t>(nearest) - half;
  const double ue = pi_f * b.scale * e;
  const double te = 2 * pi_f * e / (2.0 * half + 1);
  const double sin_ue = std::sin(ue), cos_ue = std::cos(ue);
  const double sin_te = std::sin(te), cos_te = std::cos(te);
  const auto taps = static_cast<std::size_t>(2 * half + 1);
  double sum = 0, weights = 0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double d = static_cast<double>(static_cast<int>(i) - half) - e;
    const double window = 0.54 - 0.46 * (b.window_cos[i] * cos_te + b.window_sin[i] * sin_te);
    // The middle tap's sine is -sin(ue) exactly, so that the sinc keeps its precision near 0.
    const double sinc = d == 0 ? 1.0 : (b.sinc_sin[i] * cos_ue - b.sinc_cos[i] * sin_ue) / (pi_f * b.scale * d);
    const double w = window * sinc;
    sum += w * at[i];
    weights += w;
  }
  return static_cast<float>(sum / weights);
}

// The most frames one period can read from the file: the carried fraction adds at most one.
long long most_frames(const sa_decoder& sa, const input_record& r) {
  return (static_cast<long long>(sa.env.samples_per_kcycle) * r.rate + sa.env.srate - 1) / sa.env.srate;
}

// A wider kernel than this is no longer an interpolation but a mistake on the command line, and its
// window would take more memory than the sound.
constexpr long long most_half = 1 << 12;

// Sizes everything the input steps use, once, so that the steps themselves allocate nothing.
void prepare_inputs(sa_decoder& sa) {
  sound_io& io = *sa.io;
  const long long iq = std::max(sa.env.interp_quality, 0);
  int most_channels = 0;
  std::size_t most_raw = 1;
  for (input_record& r : io.inputs) {
    r.band_limit = sa.env.interp == 1 && r.rate > sa.env.srate;
    const long long half = r.band_limit ? (iq * r.rate + sa.env.srate - 1) / sa.env.srate : iq;
    if (half > most_half)
      runtime_error(util::strformat("Interpolation quality %d is too high to resample '%s' (at most %lld frames on "
                                    "each side).",
                                    sa.env.interp_quality, r.path.c_str(), most_half));
    r.half = static_cast<int>(half);
    if (r.band_limit) make_band_kernel(r.kernel, r.half, static_cast<double>(sa.env.srate) / r.rate);
    const auto window = static_cast<std::size_t>(2 * r.half + 2);
    const auto most = static_cast<std::size_t>(most_frames(sa, r));
    r.history.assign(static_cast<std::size_t>(r.channels), std::vector<float>(window, 0.0f));
    for (std::vector<float>& h : r.history) h.reserve(window + most);
    most_channels = std::max(most_channels, r.channels);
    most_raw = std::max(most_raw, std::max<std::size_t>(most, 1) * static_cast<std::size_t>(r.channels));
  }
  io.conv.assign(static_cast<std::size_t>(most_channels),
                 std::vector<float>(static_cast<std::size_t>(sa.env.samples_per_kcycle), 0.0f));
  io.raw.reserve(most_raw);
  io.inputs_prepared = true;
}

// Reads `count` frames of the stream into `raw`: the file's frames while it lasts, silence after it.
void take_frames(input_record& r, float* raw, int count) {
  int got = 0;
  if (!r.ended && count > 0) {
    if (!r.file) runtime_error(util::strformat("Fatal error: unprepared buffer for '%s'.", r.path.c_str()));
    got = std::max(sf_read_frames(r.file.get(), raw, count), 0);
    if (got < count) r.ended = true;
  }
  const auto C = static_cast<std::size_t>(r.channels);
  std::fill(raw + static_cast<std::size_t>(got) * C, raw + static_cast<std::size_t>(count) * C, 0.0f);
  r.silence += count - got;
}

// One period of a playing file, resampled into the conversion buffers. Output sample j lies at
// (carry + j x file rate) / orchestra rate frames past the read position, less the delay of half + 1
// frames that the window keeps behind it, so the pitch is exact whatever the rates and nothing drifts.
// The window holds 2 half + 1 frames before the read position, the n frames of this period and one
// frame after them: the last sample's position lies less than n + 1 - file rate / orchestra rate
// frames on, so its kernel, rounded to the nearest frame, reaches at most that look-ahead frame.
void resample_period(sa_decoder& sa, input_record& r) {
  sound_io& io = *sa.io;
  const int P = sa.env.samples_per_kcycle;
  const auto C = static_cast<std::size_t>(r.channels);
  const auto window = static_cast<std::size_t>(2 * r.half + 2);
  if (!r.primed) {
    io.raw.resize(C);
    take_frames(r, io.raw.data(), 1);
    for (std::size_t k = 0; k < C; k++) r.history[k][window - 1] = io.raw[k];
    r.primed = true;
  }
  const long long span = static_cast<long long>(P) * r.rate;  // the period in 1/srate file frames
  const long long carry = r.carry;
  const int n = static_cast<int>((carry + span) / sa.env.srate);
  r.carry = (carry + span) % sa.env.srate;
  const auto N = static_cast<std::size_t>(n);
  io.raw.resize(N * C);
  take_frames(r, io.raw.data(), n);
  for (std::size_t k = 0; k < C; k++) {
    std::vector<float>& w = r.history[k];
    w.resize(window + N);
    for (std::size_t f = 0; f < N; f++) w[window + f] = io.raw[f * C + k];
    float* out = io.conv[k].data();
    const float* v = w.data();
    const int size = static_cast<int>(window + N);
    const double srate = sa.env.srate;
    long long at = carry;  // output sample j lies at (carry + j x file rate) / srate
    if (r.rate == sa.env.srate) {
      // Every sample falls on a frame, which both interpolations return as it is.
      std::copy_n(v + r.half, P, out);
    } else if (r.band_limit) {
      for (int j = 0; j < P; j++, at += r.rate) out[j] = band_limited_read(v, r.half + at / srate, r.half, r.kernel);
    } else {
      for (int j = 0; j < P; j++, at += r.rate)
        out[j] = interpolate(v, size, r.half + static_cast<double>(at) / srate, sa.env.interp, r.half);
    }
    if (N > 0) std::copy(w.begin() + n, w.end(), w.begin());
    w.resize(window);
  }
  // Once the whole window is silence, so is everything the file has still to give.
  if (r.ended && r.silence >= static_cast<long long>(window)) {
    r.finished = true;
    r.active = false;
  }
}

}  // namespace

void input_step(sa_decoder& sa) {
  sound_io& io = *sa.io;
  // Without input_bus the files still play, unheard: the run lasts as long as they do, as it does for
  // an orchestra that has the bus but never reads it, and it ends when they end.
  if (io.inputs.empty()) return;
  const int P = sa.env.samples_per_kcycle;
  if (!io.inputs_prepared) prepare_inputs(sa);
  for (input_record& r : io.inputs)
    if (!r.active && !r.finished && is_due(*sa.sched, r.start_time)) r.active = true;

  for (input_record& r : io.inputs) {
    const bool playing = r.active;
    if (playing) resample_period(sa, r);
    for (int k = 0; k < r.channels; k++) {
      const int ch = r.first_channel + k;
      if (!sa.input_bus || ch >= sa.input_bus_width) continue;
      float* bus = sa.input_bus[ch].data();
      if (playing)
        std::copy_n(io.conv[static_cast<std::size_t>(k)].data(), P, bus);
      else
        std::fill_n(bus, P, 0.0f);
    }
  }
}

namespace {

// dst[i] += src[i] for i < n: the same float additions, four at a time in the 128-bit registers every
// x86-64 has (g++ -O2 leaves the loop scalar, and the mix adds a period of every sounding instance).
// Compiled for the widest vector registers this machine has (the same additions, more at a time).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void add_into(float* dst, const float* src, std::size_t n) {
  using floats8 = float __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    floats8 a, b;
    std::memcpy(&a, dst + i, sizeof a);
    std::memcpy(&b, src + i, sizeof b);
    a += b;
    std::memcpy(dst + i, &a, sizeof a);
  }
  for (; i < n; i++) dst[i] += src[i];
}

// An AIFF or AIFC output cannot pass 4 GiB: the run ends there, and the file keeps what fitted.
std::string full_output_message(const sa_decoder& sa) {
  // Needs the output still in place, so it must be called before io.output is reset.
  const sound_file& f = *sa.io->output;
  return util::strformat("Output file '%s' has reached the 4 GiB that an %s file can hold; it ends after %.3f seconds.",
                         sa.cmd->out_file.c_str(), f.file_kind == SF_KIND_AIFC ? "AIFC" : "AIFF",
                         static_cast<double>(f.frames) / f.rate);
}

}  // namespace

int wavWrite(sa_decoder& sa) {
  sound_io& io = *sa.io;
  const auto P = static_cast<std::size_t>(sa.env.samples_per_kcycle);
  const auto C = static_cast<std::size_t>(sa.outchannels);
  if (!io.mix_made) {
    io.mix.assign(C, std::vector<float>(P, 0.0f));
    if (io.interleave.size() != P * C) io.interleave.assign(P * C, 0.0f);
    io.mix_made = true;
  }
  auto& active = sa.sched->active;
  if (active.empty()) {
    for (auto& m : io.mix) std::fill(m.begin(), m.end(), 0.0f);
  } else {
    // The silent channels of instances that send to buses are left out: adding their zeros would
    // change nothing, as no channel holds -0 (each starts at +0 and is only added to).
    bool first = true;
    for (const instr_instance* inst : active) {
      if (inst->silent) continue;
      for (std::size_t c = 0; c < C; c++) {
        const float* src = inst->outbufs[c].data();
        float* dst = io.mix[c].data();
        if (first)
          std::copy(src, src + P, dst);
        else
          add_into(dst, src, P);
      }
      first = false;
    }
    if (first)
      for (auto& m : io.mix) std::fill(m.begin(), m.end(), 0.0f);
  }
  if (io.monitor) io.monitor->period(io.mix);
  if (sa.cmd->text_output) {
    util::print(sa.out(), "--------------\n");
    for (std::size_t i = 0; i < P; i++) {
      util::print(sa.out(), "Time %.4f: ", static_cast<double>(static_cast<float>(sa.sched->now)) + static_cast<double>(i) / sa.env.srate);
      for (std::size_t c = 0; c < C; c++) util::print(sa.out(), "%.4f ", static_cast<double>(io.mix[c][i]));
      util::print(sa.out(), "\n");
    }
  }
  if (io.output) {
    for (std::size_t i = 0; i < P; i++) {
      for (std::size_t c = 0; c < C; c++) io.interleave[io.fill++] = io.mix[c][i];
      if (io.fill == P * C) {
        const int w = sf_write_frames(io.output.get(), io.interleave.data(), static_cast<int>(P));
        io.fill = 0;
        if (w == SF_ERR_TOO_LARGE) runtime_error(full_output_message(sa));
        if (w != static_cast<int>(P)) {
          fatal_error_on_stderr(util::strformat("wavWrite: error: written %d of %d samps\n", w, static_cast<int>(P)));
        }
      }
    }
  }
  return 0;
}

bool finish_output_file(sa_decoder& sa) {
  if (!sa.io || !sa.io->output) return true;
  bool complete = true;
  sound_io& io = *sa.io;
  const std::size_t C = static_cast<std::size_t>(sa.outchannels);
  if (io.fill > 0 && C > 0) {
    const int frames = static_cast<int>(io.fill / C);
    const int w = sf_write_frames(io.output.get(), io.interleave.data(), frames);
    if (w == SF_ERR_TOO_LARGE) util::print(sa.out(), "%s\n", full_output_message(sa).c_str());
    else if (w != frames) util::print_err(sa.out(), "\nlast wavWrite: error writing final block\n");
    complete = complete && w == frames;
    io.fill = 0;
  }
  if (!io.output->peaks.empty()) {
    util::print_err(sa.out(), "\nAbsolute PEAK values (ref. full scale = 1.0):\n");
    for (std::size_t c = 0; c < io.output->peaks.size(); c++) {
      const sf_peak& p = io.output->peaks[c];
      util::print_err(sa.out(), "Ch %d: %.4f at frame %d: %.4lf secs\n", static_cast<int>(c + 1),
                   static_cast<double>(p.value), static_cast<int>(p.frame),
                   static_cast<double>(p.frame) / io.output->rate);
    }
    // A PEAK of 1.0 alone does not tell a signal at full scale from one cut down to it.
    for (std::size_t c = 0; c < io.output->clipped.size(); c++)
      if (io.output->clipped[c] > 0)
        util::print_err(sa.out(), "Ch %d: %llu samples clipped.\n", static_cast<int>(c + 1),
                     static_cast<unsigned long long>(io.output->clipped[c]));
  }
  // The sizes or the last of the sound may not reach the disk (full, or over a size limit).
  if (sf_close(io.output.get()) != SF_OK) complete = false;
  io.output.reset();
  return complete;
}

bool finish_output(sa_decoder& sa) {
  if (!sa.io) return true;
  const bool complete = finish_output_file(sa);
  sound_io& io = *sa.io;
  for (input_record& r : io.inputs) {
    if (r.file) {
      sf_close(r.file.get());
      r.file.reset();
    }
  }
  return complete;
}
