// oscil's runs against its plain step: the phases worked out a binade at a time and the reads in vector
// registers must give every bit the chain of oscil_steps gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "library/opcodes_osc.h"
#include "library/interpolate.h"
#include "library/oscil_run.h"

namespace {

using bits = std::uint32_t;

float below(float x) { return std::nextafter(x, 0.0f); }

// The first sample whose bits differ, or -1.
int first_difference(const std::vector<float>& a, const std::vector<float>& b, int frames) {
  for (int i = 0; i < frames; ++i)
    if (std::bit_cast<bits>(a[static_cast<std::size_t>(i)]) != std::bit_cast<bits>(b[static_cast<std::size_t>(i)]))
      return i;
  return -1;
}

std::vector<float> noise_table(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1, 1);
  std::vector<float> t(static_cast<std::size_t>(n));
  for (float& v : t) v = value(rng);
  return t;
}

// An increment and the binade (this many above its own) whose phases a run should start in.
struct increment {
  float incr;
  int above;
};

// The increments: random ones in every binade from 2^-24 up to just below 1, ones exactly halfway between
// two multiples of some binade's unit (so that the sum rounds to even), the powers of 2, and the edges.
std::vector<increment> increments(std::mt19937& rng) {
  std::uniform_int_distribution<int> some_binade(1, 24);
  std::vector<increment> out;
  for (const float d : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), 1e-7f,
                        below(1.0f), 0.5f, below(0.5f), 1 / 3.0f, 0.1f, 110 / 44100.0f, 1000 / 44100.0f})
    out.push_back({d, some_binade(rng)});
  std::uniform_int_distribution<bits> fraction(0, 0x7fffff);
  for (int e = -24; e <= -1; ++e)
    for (int r = 0; r < 4; ++r)
      out.push_back({std::ldexp(1.0f + std::ldexp(static_cast<float>(fraction(rng)), -23), e), some_binade(rng)});
  // Halfway for the binade `shift` above the increment's own: the lowest set bit of its fraction is bit
  // shift - 1, with an odd or an even number of units above it.
  for (int shift = 1; shift <= 24; ++shift)
    for (int r = 0; r < 3; ++r) {
      const bits whole = (fraction(rng) | 0x800000) >> shift;
      const bits m = shift == 24 ? 0x800000 : (whole << shift) | (1u << (shift - 1));
      const int binade = -1 - std::uniform_int_distribution<int>(0, 8)(rng);
      out.push_back({std::ldexp(static_cast<float>(m), binade - shift - 23), shift});
    }
  for (int k = 1; k <= 30; ++k) out.push_back({std::ldexp(1.0f, -k), some_binade(rng)});
  return out;
}

// The phases a run starts from: 0 and -0, just below 1, the edge of the chosen binade, one unit above it (an odd
// phase) and just below it, a subnormal, a random one, and one a few steps below the wrap.
std::vector<float> starts(increment d, std::mt19937& rng) {
  float edge = std::ldexp(1.0f, std::ilogb(d.incr) + d.above);
  if (d.incr == 0 || !(edge < 1)) edge = std::ldexp(1.0f, -std::uniform_int_distribution<int>(1, 30)(rng));
  const float near_wrap = 1 - 3.5f * d.incr;
  return {0.0f,
          -0.0f,
          below(1.0f),
          edge,
          std::nextafter(edge, 1.0f),
          below(edge),
          std::numeric_limits<float>::denorm_min() * 3,
          std::uniform_real_distribution<float>(0, 1)(rng),
          near_wrap >= 0 && near_wrap < 1 ? near_wrap : edge};
}

// Every form this machine has, each call against as many oscil_steps.
TEST(OscilRun, SteadyIncrementGivesTheBitsOfTheSteps) {
  kernel::oscil_form forms[8];
  const int count = kernel::oscil_forms(forms, 7);
  ASSERT_GE(count, 1);
  forms[count] = {"binade runs", nullptr, nullptr, nullptr, nullptr, nullptr};
  std::mt19937 rng(20270102);
  const std::vector<std::vector<float>> tables = {{0.25f}, {1, -1}, {0.5f, -0.0f, 2}, noise_table(4096, rng)};
  std::uniform_int_distribution<int> frames_of(1, 4096);
  std::vector<float> fast(4096), plain(4096);
  long long steps = 0;
  int run = 0;
  for (const increment d : increments(rng)) {
    const float incr = d.incr;
    for (const float start : starts(d, rng)) {
      const auto& t = tables[static_cast<std::size_t>(run++ % tables.size())];
      const int n = static_cast<int>(t.size());
      kernel::osc_state ref;
      ref.phase = start;
      std::vector<kernel::osc_state> s(static_cast<std::size_t>(count) + 1, ref);
      // Calls of every length, a few of a single sample, until the run has taken its share of steps.
      for (int call = 0, taken = 0; taken < 12000; ++call) {
        const int frames = call % 5 == 1 ? 1 : frames_of(rng);
        for (int i = 0; i < frames; ++i)
          plain[static_cast<std::size_t>(i)] = kernel::oscil_step(ref, t.data(), n, incr, -1, {});
        taken += frames;
        // Each form, and the binade runs of phases at every increment (oscil_steady takes them only for
        // the small ones) read by the plain form.
        for (int f = 0; f <= count; ++f) {
          auto& sf = s[static_cast<std::size_t>(f)];
          if (f < count) {
            kernel::oscil_steady(forms[f], sf.phase, sf.cycles, incr, t.data(), n, fast.data(), frames);
          } else {
            kernel::oscil_phases(sf.phase, sf.cycles, incr, fast.data(), frames);
            forms[0].reads(t.data(), n, fast.data(), frames);
          }
          const int at = first_difference(fast, plain, frames);
          ASSERT_EQ(at, -1) << forms[f].name << ": incr " << std::hexfloat << incr << " from " << start
                            << ", table of " << n << ", call " << call << ": " << fast[static_cast<std::size_t>(at)]
                            << " for " << plain[static_cast<std::size_t>(at)];
          ASSERT_EQ(std::bit_cast<bits>(sf.phase), std::bit_cast<bits>(ref.phase))
              << forms[f].name << ": incr " << std::hexfloat << incr << " from " << start << ": phase " << sf.phase
              << " for " << ref.phase;
          ASSERT_EQ(sf.cycles, ref.cycles) << forms[f].name << ": incr " << std::hexfloat << incr << " from " << start;
        }
      }
      steps += 12000;
    }
  }
  EXPECT_GT(steps, 10'000'000);
}

// Small increments take millions of steps to cross their binades: a few whole cycles of them.
TEST(OscilRun, SmallIncrementsThroughWholeCycles) {
  std::mt19937 rng(7);
  const std::vector<float> t = noise_table(4096, rng);
  std::vector<float> fast(1024), plain(1024);
  for (const float incr : {1.3e-7f, 4.4e-6f, std::ldexp(1.0f, -20), std::ldexp(1.5f, -21)}) {
    kernel::osc_state s, ref;
    while (ref.cycles < 2) {
      kernel::oscil_run(s, t.data(), 4096, incr, -1, {}, fast.data(), 1024);
      for (float& y : plain) y = kernel::oscil_step(ref, t.data(), 4096, incr, -1, {});
      ASSERT_EQ(first_difference(fast, plain, 1024), -1) << std::hexfloat << incr << " at phase " << ref.phase;
      ASSERT_EQ(std::bit_cast<bits>(s.phase), std::bit_cast<bits>(ref.phase)) << std::hexfloat << incr;
      ASSERT_EQ(s.cycles, ref.cycles);
    }
  }
}

// Every form of the reads this machine has against the plain one: phases on entries and between them,
// 0 and -0, the last phase below 1, every length of tail, and entries whose bits a round trip through
// double would change (a signalling NaN) or that make 0 × entry a NaN.
TEST(OscilRun, EveryFormOfTheReadsGivesThePlainBits) {
  kernel::oscil_form forms[8];
  const int count = kernel::oscil_forms(forms, 8);
  ASSERT_GE(count, 1);
  EXPECT_STREQ(forms[0].name, "plain");
  std::mt19937 rng(99);
  const float snan = std::bit_cast<float>(0x7fa00001u);
  const float inf = std::numeric_limits<float>::infinity();
  for (const int n : {1, 2, 3, 7, 4096, 65536, 3000}) {
    std::vector<float> t = noise_table(n, rng);
    t[0] = -0.0f;
    if (n > 2) t[1] = snan, t[2] = inf;
    std::vector<float> phases;
    for (int j = 0; j < n; ++j) phases.push_back(static_cast<float>(j) / static_cast<float>(n));
    for (int r = 0; r < 600; ++r) phases.push_back(std::uniform_real_distribution<float>(0, 1)(rng));
    for (const float p : {0.0f, -0.0f, below(1.0f), std::numeric_limits<float>::denorm_min(), 0.5f, below(0.5f)})
      phases.push_back(p);
    std::shuffle(phases.begin(), phases.end(), rng);
    const int total = static_cast<int>(phases.size());
    for (int form = 1; form < count; ++form)
      for (int frames = 0; frames <= 40; ++frames)
        for (int from = 0; from + frames <= total; from += 41) {
          std::vector<float> a(phases.begin() + from, phases.begin() + from + frames), b = a;
          forms[0].reads(t.data(), n, a.data(), frames);
          forms[form].reads(t.data(), n, b.data(), frames);
          const int at = first_difference(a, b, frames);
          ASSERT_EQ(at, -1) << forms[form].name << ", table of " << n << ", phase " << std::hexfloat
                            << phases[static_cast<std::size_t>(from + at)];
        }
  }
}

// tableread's reads at entry positions, in every form, against the read between entries that the
// per-sample tableread makes: positions on entries, between them, 0, -0, in the last entry's reach
// (which reads towards the first entry) and just below the table's end.
TEST(OscilRun, ReadsAtPositionsGiveTheBitsOfTheTableReadBetweenEntries) {
  kernel::oscil_form forms[8];
  const int count = kernel::oscil_forms(forms, 8);
  std::mt19937 rng(1024);
  const float snan = std::bit_cast<float>(0x7fa00001u);
  const float inf = std::numeric_limits<float>::infinity();
  for (const int n : {1, 2, 3, 7, 1024, 3000}) {
    std::vector<float> t = noise_table(n, rng);
    t[0] = -0.0f;
    if (n > 2) t[1] = snan, t[2] = inf;
    const float size = static_cast<float>(n);
    std::vector<float> x;
    for (int j = 0; j < n; ++j) x.push_back(static_cast<float>(j));
    for (int r = 0; r < 600; ++r) x.push_back(below(std::uniform_real_distribution<float>(0, size)(rng)));
    for (const float p : {0.0f, -0.0f, below(size), size - 1, size - 0.75f, 0.25f, std::numeric_limits<float>::denorm_min()})
      x.push_back(p);
    std::shuffle(x.begin(), x.end(), rng);
    std::vector<float> want(x.size()), got(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = interpolate(t.data(), n, x[i], 0, 3);
    const int total = static_cast<int>(x.size());
    for (int form = 0; form < count; ++form)
      for (int frames = 0; frames <= 40; ++frames)
        for (int from = 0; from + frames <= total; from += 41) {
          forms[form].reads_at(t.data(), n, x.data() + from, got.data(), frames);
          const std::vector<float> w(want.begin() + from, want.begin() + from + frames);
          const int at = first_difference(w, got, frames);
          ASSERT_EQ(at, -1) << forms[form].name << ", table of " << n << ", position " << std::hexfloat
                            << x[static_cast<std::size_t>(from + at)];
        }
  }
}

// The increments of a varying frequency, in every form, against oscil's own division: frequencies of
// every size and sign, 0 and -0, at and just below the sampling rate, subnormal, infinite and not a
// number, at rates from 1 to 192000, for every length of tail; and whether all are in [0, 1).
TEST(OscilRun, IncrementsGiveTheBitsOfTheDivision) {
  kernel::oscil_form forms[8];
  const int count = kernel::oscil_forms(forms, 8);
  std::mt19937 rng(7);
  for (const int rate : {1, 7, 8000, 44100, 48000, 192000}) {
    std::vector<float> f;
    for (int r = 0; r < 400; ++r) f.push_back(std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng) * static_cast<float>(rate));
    for (const float x : {0.0f, -0.0f, static_cast<float>(rate), below(static_cast<float>(rate)), std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e-30f, 3e38f})
      f.push_back(x);
    std::shuffle(f.begin(), f.end(), rng);
    // Then as many inside [0, 1) but for a frequency at the rate now and then, so that whether all are
    // inside is decided by one of them.
    for (int r = 0; r < 400; ++r)
      f.push_back(r % 29 == 5 ? static_cast<float>(rate) : std::uniform_real_distribution<float>(0, 0.999f)(rng) * static_cast<float>(rate));
    std::vector<float> want(f.size()), got(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) want[i] = static_cast<float>(static_cast<double>(f[i]) / rate);
    const int total = static_cast<int>(f.size());
    for (int form = 0; form < count; ++form)
      for (int frames = 0; frames <= 40; ++frames)
        for (int from = 0; from + frames <= total; from += 37) {
          const bool inside = forms[form].increments(f.data() + from, rate, got.data(), frames);
          const std::vector<float> w(want.begin() + from, want.begin() + from + frames);
          const int at = first_difference(w, got, frames);
          ASSERT_EQ(at, -1) << forms[form].name << ", rate " << rate << ", frequency " << f[static_cast<std::size_t>(from + at)];
          bool all = true;
          for (float d : w) all = all && d >= 0 && d < 1;
          ASSERT_EQ(inside, all) << forms[form].name << ", rate " << rate << ", from " << from << ", frames " << frames;
        }
  }
}

// Voices side by side: every form's lanes against each lane's own chain of oscil_steps, for every count of
// lanes up to 16 (a part-filled register and a pair of them), lanes of different increments that wrap in
// different samples, and calls of every length from 1 sample on.
TEST(OscilRun, LanesGiveEachVoiceTheBitsOfItsOwnSteps) {
  kernel::oscil_form forms[8];
  const int count = kernel::oscil_forms(forms, 8);
  std::mt19937 rng(441);
  const std::vector<increment> incrs = increments(rng);
  const std::vector<std::vector<float>> tables = {{0.25f}, {0.5f, -0.0f, 2}, noise_table(4096, rng), noise_table(1000, rng)};
  std::uniform_int_distribution<int> frames_of(1, 4096), some_incr(0, static_cast<int>(incrs.size()) - 1);
  std::uniform_real_distribution<float> phase_of(0, 1);
  int run = 0;
  for (int form = 0; form < count; ++form)
    for (int lanes = 1; lanes <= 16; ++lanes) {
      const auto& t = tables[static_cast<std::size_t>(run++ % tables.size())];
      const int n = static_cast<int>(t.size());
      std::vector<kernel::osc_state> ref(static_cast<std::size_t>(lanes));
      std::vector<float> phase(static_cast<std::size_t>(lanes)), incr(phase.size());
      std::vector<long long> cycles(phase.size());
      for (int k = 0; k < lanes; ++k) {
        const auto u = static_cast<std::size_t>(k);
        // Audio frequencies mostly (the wraps fall in different samples), now and then an edge case.
        incr[u] = k % 4 == 3 ? std::fabs(incrs[static_cast<std::size_t>(some_incr(rng))].incr)
                             : std::uniform_real_distribution<float>(1e-4f, 0.2f)(rng);
        if (!(incr[u] < 1)) incr[u] = below(1.0f);
        phase[u] = ref[u].phase = k % 5 == 2 ? below(1.0f) : phase_of(rng);
      }
      std::vector<std::vector<float>> out(phase.size(), std::vector<float>(4096)), plain = out;
      std::vector<float*> outs;
      for (auto& o : out) outs.push_back(o.data());
      for (int call = 0; call < 8; ++call) {
        const int frames = call < 3 ? 1 + call * 4 : frames_of(rng);
        forms[form].lanes(phase.data(), cycles.data(), incr.data(), t.data(), n, outs.data(), lanes, frames);
        for (int k = 0; k < lanes; ++k) {
          const auto u = static_cast<std::size_t>(k);
          for (int i = 0; i < frames; ++i)
            plain[u][static_cast<std::size_t>(i)] = kernel::oscil_step(ref[u], t.data(), n, incr[u], -1, {});
          const int at = first_difference(out[u], plain[u], frames);
          ASSERT_EQ(at, -1) << forms[form].name << ": lane " << k << " of " << lanes << ", incr " << std::hexfloat
                            << incr[u] << ", call " << call << " of " << frames;
          ASSERT_EQ(std::bit_cast<bits>(phase[u]), std::bit_cast<bits>(ref[u].phase))
              << forms[form].name << ": lane " << k << " of " << lanes << ", call " << call;
          ASSERT_EQ(cycles[u], ref[u].cycles) << forms[form].name << ": lane " << k << " of " << lanes;
        }
      }
    }
}

}  // namespace
