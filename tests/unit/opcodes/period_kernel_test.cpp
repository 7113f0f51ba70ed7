// The period kernels against the per-sample calls they stand for: the same bits, period after period,
// for steady and per-sample arguments and the edges of each kernel's quick loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "opcode_testing.h"

namespace {

// Runs an opcode over 400 samples twice, by one call per sample and by its kernel, and compares
// the two outputs. A case names the opcode and its arguments, each a list of values whose length
// tells how often it changes. render turns these lists into records for one sample or into
// pointers with a step for a whole period. frames matches the samples per control cycle of the
// environment render builds, 1000 / 100 = 10.
constexpr int frames = 10;   // a period
constexpr int periods = 40;

// An argument: a table, one value for the whole run, one for each period, or one per sample.
struct kernel_arg {
  wavetable* table = nullptr;
  // The length is the only mark of the rate, so 1, periods and frames * periods must stay three
  // different numbers.
  std::vector<float> values;   // one (steady), periods, or frames * periods
};

kernel_arg steady(float v) { return {nullptr, {v}}; }
// The single 0 makes a table argument count as steady and gives the kernel's value pointer
// something to point at.
kernel_arg table_arg(wavetable* t) { return {t, {0}}; }
template <class F>
kernel_arg per_period(F f) {
  kernel_arg a;
  for (int p = 0; p < periods; p++) a.values.push_back(static_cast<float>(f(p)));
  return a;
}
template <class F>
kernel_arg per_sample(F f) {
  // f gets the sample number within the whole run, not within a period, so a signal carries on
  // across period boundaries.
  kernel_arg a;
  for (int i = 0; i < frames * periods; i++) a.values.push_back(static_cast<float>(f(i)));
  return a;
}

struct kernel_case {
  std::string what;
  const char* name;
  std::vector<kernel_arg> args;
  int interp = 0;
};

// The value of an argument at sample i.
float value_at(const kernel_arg& a, int i) {
  if (a.values.size() == 1) return a.values[0];
  // Sample 25 lies in period 25 / 10 = 2 and takes values[2].
  if (a.values.size() == static_cast<std::size_t>(periods)) return a.values[static_cast<std::size_t>(i / frames)];
  return a.values[static_cast<std::size_t>(i)];
}

// The opcode's output over all periods, by its call per sample, or by its kernel a period at a time.
std::vector<float> render(const kernel_case& c, bool by_period) {
  test_env env(1000, 100);
  env.ops.interp = c.interp;
  const opcode_binding* b = find_opcode(c.name);
  // An opcode without a kernel fails the test here. ASSERT_TRUE would not compile, as it returns
  // without a value.
  EXPECT_TRUE(b && b->block) << c.name;
  if (!b || !b->block) return {};
  // One slot serves all periods, so a kernel has to leave behind the state its next call takes up.
  state_slot slot;
  std::vector<float> out(frames * periods);
  const int n = static_cast<int>(c.args.size());
  for (int p = 0; p < periods; p++) {
    if (by_period) {
      std::vector<block_arg> args;
      for (const kernel_arg& a : c.args) {
        const bool varies = a.values.size() == static_cast<std::size_t>(frames * periods);
        // Where this period's values begin: in period 3 at 30 for a per-sample list, at 3 for a
        // per-period one, at 0 for a steady one. The step is 1 only for the first kind.
        const int first = varies ? p * frames : a.values.size() > 1 ? p : 0;
        args.push_back({a.values.data() + first, varies ? 1 : 0, a.table});
      }
      b->block(env.ops, &slot, args.data(), n, frames, out.data() + p * frames);
    } else {
      for (int i = p * frames; i < (p + 1) * frames; i++) {
        std::vector<arg_record> args;
        for (const kernel_arg& a : c.args) args.push_back({value_at(a, i), nullptr, a.table});
        out[i] = b->fn(env.ops, &slot, args.data(), n, ASIG);
      }
    }
  }
  return out;
}

TEST(PeriodKernels, GiveTheBitsOfThePerSampleCalls) {
  wavetable sine = sine_table(64);
  wavetable one = table_of({0.5f});
  wavetable ramp = table_of({1, 2, 3, 4});
  // At 1000 samples a second wobble stays between 50 and 350 Hz, below half the rate; widening
  // climbs from 50 to 440 over the 40 periods.
  const auto wobble = [](int i) { return 200 + 150 * std::sin(i * 0.05); };
  const auto signal = [](int i) { return std::sin(i * 0.3) + 0.25 * std::cos(i * 1.7); };
  const auto widening = [](int p) { return 50 + 10 * p; };
  // Times are in seconds: a delay of 0.013 is 13 samples, longer than a period, while the comb's
  // 0.007 is 7, so its feedback returns within the same period. The aline segments end after 200
  // of the 400 samples, so the run also covers what follows the last one.
  const kernel_case cases[] = {
      {"oscil between entries", "oscil", {table_arg(&sine), steady(37)}},
      {"oscil landing on 1.0 every fourth step", "oscil", {table_arg(&ramp), steady(250)}},
      {"oscil just below a cycle per step", "oscil", {table_arg(&sine), steady(999.99f)}},
      {"oscil at a cycle or more per step", "oscil", {table_arg(&sine), steady(1370)}},
      {"oscil backwards", "oscil", {table_arg(&sine), steady(-37)}},
      {"oscil with a loop count", "oscil", {table_arg(&ramp), steady(250), steady(3)}},
      {"oscil with a loop count of 0", "oscil", {table_arg(&sine), steady(37), steady(0)}},
      {"oscil over one entry", "oscil", {table_arg(&one), steady(37)}},
      {"oscil with sinc reads", "oscil", {table_arg(&sine), steady(37)}, 1},
      {"oscil at an audio-rate frequency", "oscil", {table_arg(&sine), per_sample(wobble)}},
      {"lopass, one cutoff", "lopass", {per_sample(signal), steady(150)}},
      {"lopass, cutoff per sample", "lopass", {per_sample(signal), per_sample(wobble)}},
      {"hipass", "hipass", {per_sample(signal), steady(150)}},
      {"bandpass", "bandpass", {per_sample(signal), steady(200), steady(50)}},
      {"bandpass, bandwidth per period", "bandpass", {per_sample(signal), steady(200), per_period(widening)}},
      {"bandstop, bandwidth per period", "bandstop", {per_sample(signal), steady(200), per_period(widening)}},
      {"bandstop, centre per sample", "bandstop", {per_sample(signal), per_sample(wobble), steady(50)}},
      {"biquad", "biquad", {per_sample(signal), steady(0.2f), steady(0.3f), steady(0.2f), steady(-0.5f), steady(0.1f)}},
      {"delay", "delay", {per_sample(signal), steady(0.013f)}},
      {"delay of no samples", "delay", {per_sample(signal), steady(0)}},
      {"delay1", "delay1", {per_sample(signal)}},
      {"comb, one gain", "comb", {per_sample(signal), steady(0.007f), steady(0.6f)}},
      {"comb, gain per sample", "comb", {per_sample(signal), steady(0.007f), per_sample(signal)}},
      {"comb of no samples", "comb", {per_sample(signal), steady(0), steady(0.6f)}},
      {"allpass, one gain", "allpass", {per_sample(signal), steady(0.005f), steady(0.7f)}},
      {"allpass, gain per sample", "allpass", {per_sample(signal), steady(0.005f), per_sample(signal)}},
      {"aline through its segments", "aline", {steady(0), steady(0.05f), steady(1), steady(0.1f), steady(-1), steady(0.05f), steady(0)}},
      {"aexpon through its segments", "aexpon", {steady(1), steady(0.05f), steady(2), steady(0.1f), steady(0.5f)}},
      {"kline held in the audio pass", "kline", {steady(0), steady(0.2f), steady(1)}},
      {"kexpon held in the audio pass", "kexpon", {steady(1), steady(0.2f), steady(2)}},
  };
  for (const kernel_case& c : cases) {
    const std::vector<float> want = render(c, false), got = render(c, true);
    ASSERT_EQ(got.size(), want.size()) << c.what;
    // Comparing bytes tells 0 from -0 and lets identical NaNs match, which comparing floats would
    // not.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << c.what;
  }
}

}  // namespace
