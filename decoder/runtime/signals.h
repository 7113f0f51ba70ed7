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

// The values a statement sends: n of them for every sample of a range. The per-sample walk gives one
// frame of n values at a time; an evaluator that runs a statement a period at a time gives a pointer
// per value with a stride of 1 (a value per sample) or 0 (one value for the whole range).
struct frame_values {
  const float* frames;   // r.count frames of n values
  int n;
};
struct planar_values {
  const float* const* at;
  const int* stride;
  int n;
};

// Adds value i of every sample of the range into `out` (the range's first sample of a channel).
[[gnu::always_inline]] inline void add_value(float* out, const frame_values& v, int i, int count) {
  for (int k = 0; k < count; k++) out[k] += v.frames[static_cast<std::size_t>(k) * static_cast<std::size_t>(v.n) + static_cast<std::size_t>(i)];
}
[[gnu::always_inline]] inline void add_value(float* out, const planar_values& v, int i, int count) {
  const float* a = v.at[i];
  if (v.stride[i]) {
    for (int k = 0; k < count; k++) out[k] += a[k];
  } else {
    const float x = a[0];
    for (int k = 0; k < count; k++) out[k] += x;
  }
}

// Adds the values to a bus. A single value goes to every channel; more go to the channels in order, as
// far as the bus has them.
template <class Values>
[[gnu::always_inline]] inline void add_to_bus(bus_channels& bus, const Values& v, sample_range r) {
  const auto first = static_cast<std::size_t>(r.first);
  if (v.n == 1) {
    for (auto& ch : bus) add_value(ch.data() + first, v, 0, r.count);
    return;
  }
  const int m = std::min(v.n, static_cast<int>(bus.size()));
  for (int i = 0; i < m; i++) add_value(bus[static_cast<std::size_t>(i)].data() + first, v, i, r.count);
}

// A route to a bus: the first value on every channel, or the values from channel `first_channel` on.
template <class Values>
[[gnu::always_inline]] inline void add_to_route(bus_channels& bus, const Values& v, sample_range r, int first_channel,
                                                bool broadcast) {
  const auto first = static_cast<std::size_t>(r.first);
  if (broadcast) {
    for (auto& ch : bus) add_value(ch.data() + first, v, 0, r.count);
    return;
  }
  for (int i = 0; i < v.n; i++) {
    const std::size_t ch = static_cast<std::size_t>(first_channel + i);
    if (ch < bus.size()) add_value(bus[ch].data() + first, v, i, r.count);
  }
}

// Where an instance's sends to a bus go: its own part of the bus (see instr_instance::bus_parts).
// The global context has none and sends to the bus itself.
inline bus_channels& bus_part(context& c, int bus) {
  const auto b = static_cast<std::size_t>(bus);
  return c.instance ? c.instance->bus_parts[b] : c.sa->bus_bufs[b];
}

// Whether an instance's output statements reach its own output channels, which the mix adds up. When
// they go to buses instead those channels stay silent (instr_instance::silent), and neither the audio
// pass nor the mix touch them.
inline bool outputs_to_mix(const sa_decoder& sa, const instr_instance& inst) {
  return !(sa.output_bus_index >= 0 && !inst.ctx->reads_output_bus) && inst.plan->routes.empty();
}

// The output statement: the values go to the output bus when a send reads it (unless this instance is
// the one reading it), else to the buses the instrument is routed to, else to the instance's own output
// channels.
template <class Values>
[[gnu::always_inline]] inline void add_output(context& c, const Values& v, sample_range r) {
  sa_decoder& sa = *c.sa;
  if (sa.output_bus_index >= 0 && !c.reads_output_bus) {
    add_to_bus(bus_part(c, sa.output_bus_index), v, r);
    return;
  }
  instr_instance* inst = c.instance;
  if (!inst) return;
  const instr_plan* plan = inst->plan;
  if (plan->routes.empty()) {
    add_to_bus(inst->outbufs, v, r);
    return;
  }
  for (const auto& route : plan->routes)
    add_to_route(inst->bus_parts[static_cast<std::size_t>(route.bus)], v, r, route.first, route.broadcast);
}
