#include "runtime/sound_io.h"

#include <algorithm>
#include <cstdio>

#include "library/interpolate.h"
#include "util/errors.h"
#include "runtime/instance.h"
#include "runtime/sa_decoder.h"
#include "util/format.h"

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
    runtime_error(util::strformat("Fatal error: can't recognise outfile format: '%s'.", cmd.out_file.c_str()));
  io.output = sf_new();
  if (!io.output || sf_set_format(io.output.get(), output_sample_format(cmd.ofmt), sa.outchannels, sa.env.srate) < 0)
    runtime_error("error setting outfile format");
  if (sf_open_write(io.output.get(), cmd.out_file.c_str(), kind, cmd.noclip ? 0 : 1) < 0) {
    io.output.reset();
    runtime_error(util::strformat("Fatal error: couldn't open output file '%s'.", cmd.out_file.c_str()));
  }
}

namespace {

// Resamples one block of g frames of a file into m samples per channel of the conversion buffers.
void resample_block(sa_decoder& sa, input_record& r, int g, int m) {
  sound_io& io = *sa.io;
  const int iq = sa.env.interp_quality;
  const int lead = 2 * iq + 1;
  const auto G = static_cast<std::size_t>(g);
  io.split.resize(static_cast<std::size_t>(r.channels));
  for (int k = 0; k < r.channels; k++) {
    std::vector<float>& chan = io.split[static_cast<std::size_t>(k)];
    chan.resize(G);
    for (std::size_t f = 0; f < G; f++) chan[f] = io.raw[f * static_cast<std::size_t>(r.channels) + static_cast<std::size_t>(k)];
    // The work array: the last 2 iq + 1 samples of the previous block (taken at indices g - 2 iq - 1 ...
    // g - 1 of it), then the new block.
    io.work.assign(G + static_cast<std::size_t>(lead), 0.0f);
    if (static_cast<std::size_t>(k) < r.history.size()) {
      const std::vector<float>& h = r.history[static_cast<std::size_t>(k)];
      for (int i = 0; i < lead; i++) {
        const long idx = static_cast<long>(g) - lead + i;
        if (idx >= 0 && static_cast<std::size_t>(idx) < h.size()) io.work[static_cast<std::size_t>(i)] = h[static_cast<std::size_t>(idx)];
      }
    }
    std::copy(chan.begin(), chan.end(), io.work.begin() + lead);
    std::vector<float>& out = io.conv[static_cast<std::size_t>(k)];
    const int n = g + lead;
    for (int j = 0; j < m; j++) {
      const double x = iq + static_cast<double>(g) * j / m;
      out[static_cast<std::size_t>(j)] = interpolate(io.work.data(), n, x, sa.env.interp, iq);
    }
  }
  // The new block becomes the history.
  r.history.resize(static_cast<std::size_t>(r.channels));
  for (int k = 0; k < r.channels; k++) r.history[static_cast<std::size_t>(k)].swap(io.split[static_cast<std::size_t>(k)]);
}

// The same for a file whose frames do not divide into periods: output sample j lies (carry + j x file
// rate) / orchestra rate frames after the start of the block, so the pitch is exact and nothing drifts.
// The history is the stream's last 2 iq + 1 frames, whatever the length of the blocks (which varies by
// one frame from period to period, and may be 0 for files slower than the control rate).
void resample_block_carried(sa_decoder& sa, input_record& r, int g, int m, long long carry) {
  sound_io& io = *sa.io;
  const int iq = sa.env.interp_quality;
  const auto lead = static_cast<std::size_t>(2 * iq + 1);
  const auto G = static_cast<std::size_t>(g);
  const auto C = static_cast<std::size_t>(r.channels);
  r.history.resize(C);
  for (std::size_t k = 0; k < C; k++) {
    std::vector<float>& tail = r.history[k];
    if (tail.size() != lead) tail.assign(lead, 0.0f);
    io.work.resize(lead + G);
    std::copy(tail.begin(), tail.end(), io.work.begin());
    for (std::size_t f = 0; f < G; f++) io.work[lead + f] = io.raw[f * C + k];
    std::vector<float>& out = io.conv[k];
    const int n = static_cast<int>(lead + G);
    for (int j = 0; j < m; j++) {
      const double x = iq + static_cast<double>(carry + static_cast<long long>(j) * r.rate) / sa.env.srate;
      out[static_cast<std::size_t>(j)] = interpolate(io.work.data(), n, x, sa.env.interp, iq);
    }
    std::copy(io.work.end() - static_cast<long>(lead), io.work.end(), tail.begin());
  }
}

}  // namespace

void input_step(sa_decoder& sa) {
  sound_io& io = *sa.io;
  if (io.inputs.empty() || !sa.input_bus) return;
  const int P = sa.env.samples_per_kcycle;
  if (io.conv.empty()) {
    int most = 0;
    for (const input_record& r : io.inputs) most = std::max(most, r.channels);
    io.conv.assign(static_cast<std::size_t>(most), std::vector<float>(static_cast<std::size_t>(P), 0.0f));
  }
  for (input_record& r : io.inputs)
    if (!r.active && !r.finished && is_due(*sa.sched, r.start_time)) r.active = true;

  for (input_record& r : io.inputs) {
    int m = 0;
    if (r.active) {
      const long long span = static_cast<long long>(P) * r.rate;  // the period in 1/srate file frames
      const bool whole = span % sa.env.srate == 0 && r.carry == 0;
      const long long carry = r.carry;
      const int n = static_cast<int>((carry + span) / sa.env.srate);
      r.carry = (carry + span) % sa.env.srate;
      if (!r.file) runtime_error(util::strformat("Fatal error: unprepared buffer for '%s'.", r.path.c_str()));
      io.raw.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(r.channels));
      int g = n > 0 ? sf_read_frames(r.file.get(), io.raw.data(), n) : 0;
      if (g < 0) g = 0;
      if (g < n) {
        r.finished = true;
        r.active = false;
      }
      if (whole) {
        m = n > 0 ? static_cast<int>(static_cast<long long>(g) * P / n) : 0;
        if (g > 0) resample_block(sa, r, g, m);
      } else {
        // The samples whose position falls inside the frames that were read.
        const long long inside = static_cast<long long>(g) * sa.env.srate - carry;
        m = g == n ? P : static_cast<int>(std::clamp<long long>((inside + r.rate - 1) / r.rate, 0, P));
        resample_block_carried(sa, r, g, m, carry);
      }
    }
    for (int k = 0; k < r.channels; k++) {
      const int ch = r.first_channel + k;
      if (ch >= sa.input_bus_width) continue;
      std::vector<float>& bus = sa.input_bus[ch];
      for (int j = 0; j < m; j++) bus[static_cast<std::size_t>(j)] = io.conv[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
      for (int j = m; j < P; j++) bus[static_cast<std::size_t>(j)] = 0.0f;
    }
  }
}

namespace {

// An AIFF or AIFC output cannot pass 4 GiB: the run ends there, and the file keeps what fitted.
std::string full_output_message(const sa_decoder& sa) {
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
          for (std::size_t i = 0; i < P; i++) dst[i] += src[i];
      }
      first = false;
    }
    if (first)
      for (auto& m : io.mix) std::fill(m.begin(), m.end(), 0.0f);
  }
  if (io.monitor) io.monitor->period(io.mix);
  if (sa.cmd->text_output) {
    std::printf("--------------\n");
    for (std::size_t i = 0; i < P; i++) {
      std::printf("Time %.4f: ", static_cast<double>(static_cast<float>(sa.sched->now)) + static_cast<double>(i) / sa.env.srate);
      for (std::size_t c = 0; c < C; c++) std::printf("%.4f ", static_cast<double>(io.mix[c][i]));
      std::printf("\n");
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

bool finish_output(sa_decoder& sa) {
  if (!sa.io) return true;
  bool complete = true;
  sound_io& io = *sa.io;
  if (io.output) {
    const std::size_t C = static_cast<std::size_t>(sa.outchannels);
    if (io.fill > 0 && C > 0) {
      const int frames = static_cast<int>(io.fill / C);
      const int w = sf_write_frames(io.output.get(), io.interleave.data(), frames);
      if (w == SF_ERR_TOO_LARGE) std::printf("%s\n", full_output_message(sa).c_str());
      else if (w != frames) std::fprintf(stderr, "\nlast wavWrite: error writing final block\n");
      complete = complete && w == frames;
      io.fill = 0;
    }
    if (!io.output->peaks.empty()) {
      std::fprintf(stderr, "\nAbsolute PEAK values (ref. full scale = 1.0):\n");
      for (std::size_t c = 0; c < io.output->peaks.size(); c++) {
        const sf_peak& p = io.output->peaks[c];
        std::fprintf(stderr, "Ch %d: %.4f at frame %d: %.4lf secs\n", static_cast<int>(c + 1),
                     static_cast<double>(p.value), static_cast<int>(p.frame),
                     static_cast<double>(p.frame) / io.output->rate);
      }
    }
    // The sizes or the last of the sound may not reach the disk (full, or over a size limit).
    if (sf_close(io.output.get()) != SF_OK) complete = false;
    io.output.reset();
  }
  for (input_record& r : io.inputs) {
    if (r.file) {
      sf_close(r.file.get());
      r.file.reset();
    }
  }
  return complete;
}
