#pragma once
// What statements write to and read from outside their instance: the output, the buses and the input
// channels. Each access names the samples of the period it covers, so that the tree walk can write one
// sample at a time and an evaluator that runs a statement a period at a time writes them all at once.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "runtime/ops.h"
#include "runtime/sa_decoder.h"

// Samples [first, first + count) of the current period.
struct sample_range {
  int first = 0;
  int count = 1;
};

using bus_channels = std::vector<std::vector<float>>;

// Adds n values per sample to a bus: `frames` holds r.count frames of n values. A single value goes
// to every channel; more go to the channels in order, as far as the bus has them.
[[gnu::always_inline]] inline void add_to_bus(bus_channels& bus, const float* frames, int n, sample_range r) {
  const auto first = static_cast<std::size_t>(r.first);
  if (n == 1) {
    for (auto& ch : bus) {
      float* out = ch.data() + first;
      for (int k = 0; k < r.count; k++) out[k] += frames[k];
    }
    return;
  }
  const int m = std::min(n, static_cast<int>(bus.size()));
  for (int i = 0; i < m; i++) {
    float* out = bus[static_cast<std::size_t>(i)].data() + first;
    for (int k = 0; k < r.count; k++) out[k] += frames[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
  }
}

// A route to a bus: a single channel value on every channel, or the values from channel `first` on.
[[gnu::always_inline]] inline void add_to_route(bus_channels& bus, const float* frames, int n, sample_range r, int first_channel,
                         bool broadcast) {
  const auto first = static_cast<std::size_t>(r.first);
  if (broadcast) {
    for (auto& ch : bus) {
      float* out = ch.data() + first;
      for (int k = 0; k < r.count; k++) out[k] += frames[static_cast<std::size_t>(k) * static_cast<std::size_t>(n)];
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    const std::size_t ch = static_cast<std::size_t>(first_channel + i);
    if (ch >= bus.size()) continue;
    float* out = bus[ch].data() + first;
    for (int k = 0; k < r.count; k++) out[k] += frames[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
  }
}

// The output statement: n values per sample go to the output bus when a send reads it (unless this
// instance is the one reading it), else to the buses the instrument is routed to, else to the
// instance's own output channels.
[[gnu::always_inline]] inline void add_output(context& c, const float* frames, int n, sample_range r) {
  sa_decoder& sa = *c.sa;
  if (sa.output_bus_index >= 0 && !c.reads_output_bus) {
    add_to_bus(sa.bus_bufs[static_cast<std::size_t>(sa.output_bus_index)], frames, n, r);
    return;
  }
  instr_instance* inst = c.instance;
  if (!inst) return;
  const instr_plan* plan = inst->plan;
  if (plan->routes.empty()) {
    add_to_bus(inst->outbufs, frames, n, r);
    return;
  }
  for (const auto& route : plan->routes)
    add_to_route(sa.bus_bufs[static_cast<std::size_t>(route.bus)], frames, n, r, route.first, route.broadcast);
}

// input[channel] over a range of samples, into `out`.
inline void read_input(const context& c, int channel, sample_range r, float* out) {
  for (int k = 0; k < r.count; k++) out[k] = ops::input(c, channel, r.first + k);
}
