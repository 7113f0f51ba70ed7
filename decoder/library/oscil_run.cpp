// oscil's runs: the table reads in vector registers beside the steps, and at a small steady increment the
// phases binade by binade.
//
// Why the phases of a binade follow from its first one. Inside [2^e, 2^(e+1)) the floats are the multiples
// of u = 2^(e-23); a phase there is m × u with 2^23 <= m < 2^24, and its bits are the binade's exponent
// over m - 2^23. While the exact sum m × u + incr stays below 2^(e+1), the float sum rounds it on that
// grid, so it is (m + s) × u with s = incr / u rounded to a whole number, the same s for every m: the
// phases are an arithmetic progression, and so are their bits. The one exception is an increment exactly
// halfway between two multiples of u, where the rounding goes to the even m: from an even m that is always
// the same s again (the even one of the two), so only a step from an odd m is taken one at a time. With
// m + s <= 2^24 - 1 the exact sum is at most (2^24 - 1/2) × u, inside the binade; the step that leaves it
// (and the wrap past 1), a phase of 0 or below 2^-126, are taken one at a time as the plain chain takes
// them.
#include "library/oscil_run.h"

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "library/turn_around.h"
#define ORVANE_X86_FORMS 1
#endif

namespace kernel {

namespace {

// One step of the plain chain.
inline float step(float p, float incr, long long& cycles) {
  p += incr;
  if (p >= 1) {
    p -= 1;
    ++cycles;
  }
  return p;
}

constexpr std::uint32_t fraction_bits = 0x7fffff;
constexpr std::uint32_t one_bits = 0x3f800000;   // 1.0f

// ph[k] = the float of bits b + k × s for k < count: the phases of one binade's run. The phases after
// the run are written over afterwards, so the last stores may go past count, up to `space` entries: one
// loop and no tail to mispredict.
inline void fill_run(float* ph, std::uint32_t b, std::uint32_t s, std::uint32_t count, std::uint32_t space) {
  std::uint32_t k = 0;
#ifdef ORVANE_X86_FORMS
  // Eight at a time in the 128-bit registers every x86-64 has (g++ -O2 leaves the loop scalar).
  __m128i v = _mm_setr_epi32(static_cast<int>(b), static_cast<int>(b + s), static_cast<int>(b + 2 * s),
                             static_cast<int>(b + 3 * s));
  const __m128i four = _mm_set1_epi32(static_cast<int>(4 * s)), eight = _mm_set1_epi32(static_cast<int>(8 * s));
  for (; k < count && k + 8 <= space; k += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ph + k), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ph + k + 4), _mm_add_epi32(v, four));
    v = _mm_add_epi32(v, eight);
  }
#endif
  for (; k < count; ++k) ph[k] = std::bit_cast<float>(b + k * s);
}

// The increment as a number of units of the binade `shift` above its own exponent, as the float sum
// rounds it; tie: it is exactly halfway, and the step is the even one of the two only from an even phase.
struct binade_step {
  std::uint32_t units;
  bool tie;
};

binade_step step_in_binade(std::uint32_t im, int shift) {
  if (shift == 0) return {im, false};
  if (shift > 25) return {0, false};   // im < 2^24 is less than half a unit
  const std::uint32_t whole = im >> shift, rest = im & ((1u << shift) - 1), half = 1u << (shift - 1);
  const bool tie = rest == half;
  return {whole + (rest > half || (tie && (whole & 1))), tie};
}

}  // namespace

void oscil_phases(float& phase, long long& cycles, float incr, float* ph, int frames) {
  if (frames <= 0) return;
  float p = phase;
  long long c = cycles;
  const auto ib = std::bit_cast<std::uint32_t>(incr);
  if ((ib << 1) == 0) {
    // A zero increment leaves every phase where the first step puts it (a zero phase takes the sign the
    // sum gives it).
    ph[0] = p;
    p = step(p, incr, c);
    for (int i = 1; i < frames; ++i) ph[i] = p;
    phase = p;
    cycles = c;
    return;
  }
  // incr = im × 2^(ie - 150): a subnormal has the exponent of the smallest normals without the hidden bit.
  const int ie = ib >> 23 ? static_cast<int>(ib >> 23) : 1;
  const std::uint32_t im = ib >> 23 ? (ib & fraction_bits) | (fraction_bits + 1) : ib & fraction_bits;
  // The binade five above the increment's own is the first whose runs are long enough to be worth
  // working out (at least 16 steps: shorter ones cost more in mispredicted branches and a division than
  // the steps do); below it, and for the smallest phases (0 and the subnormals), the phases are stepped
  // through.
  const std::uint32_t long_from = static_cast<std::uint32_t>(ie + 5 < 127 ? ie + 5 : 127) << 23;
  int i = 0;
  while (i < frames) {
    std::uint32_t pb = std::bit_cast<std::uint32_t>(p);
    if (pb < long_from) {
      do {
        ph[i++] = p;
        p = step(p, incr, c);
      } while (i < frames && std::bit_cast<std::uint32_t>(p) < long_from);
      continue;
    }
    const int pe = static_cast<int>(pb >> 23);
    const binade_step d = step_in_binade(im, pe - ie);
    if (pb >= one_bits || (d.tie && (pb & 1))) {   // -0, or the one uneven step of a tie
      ph[i++] = p;
      p = step(p, incr, c);
      continue;
    }
    // The steps that keep m + k × s <= 2^24 - 1 (a step of 0 keeps the phase for good): the rest of the
    // call, or the rest of the binade and then the step that leaves it.
    const auto left = static_cast<std::uint32_t>(frames - i);
    const std::uint32_t room = (pb | fraction_bits) - pb;   // units up to the binade's last phase
    if (static_cast<std::uint64_t>(left) * d.units <= room) {
      fill_run(ph + i, pb, d.units, left, left);
      p = std::bit_cast<float>(pb + left * d.units);
      break;
    }
    const std::uint32_t run = room / d.units;
    fill_run(ph + i, pb, d.units, run, left);
    i += static_cast<int>(run);
    p = std::bit_cast<float>(pb + run * d.units);
    ph[i++] = p;
    p = step(p, incr, c);
  }
  phase = p;
  cycles = c;
}

void oscil_phases(float& phase, long long& cycles, const float* incr, float* ph, int frames) {
  float p = phase;
  long long c = cycles;
  for (int i = 0; i < frames; ++i) {
    ph[i] = p;
    p = step(p, incr[i], c);
  }
  phase = p;
  cycles = c;
}

namespace {

// The read of one phase, in the arithmetic every form keeps.
inline float read(const float* tab, int n, double size, float phase) {
  const double x = size * phase;
  const int j = static_cast<int>(x);
  const int k = j + 1 == n ? 0 : j + 1;
  const double f = x - j;
  return f == 0 ? tab[j] : static_cast<float>((1 - f) * tab[j] + f * tab[k]);
}

// The phase before a step of the plain chain, and the step.
inline float take(float& p, float incr, long long& cycles) {
  const float q = p;
  p = step(p, incr, cycles);
  return q;
}

// The read at an entry position 0 <= x < n, in the same arithmetic.
inline float read_at(const float* tab, int n, float position) {
  const double x = position;
  const int j = static_cast<int>(x);
  const int k = j + 1 == n ? 0 : j + 1;
  const double f = x - j;
  return f == 0 ? tab[j] : static_cast<float>((1 - f) * tab[j] + f * tab[k]);
}

void reads_at_plain(const float* tab, int n, const float* x, float* out, int frames) {
  for (int i = 0; i < frames; ++i) out[i] = read_at(tab, n, x[i]);
}

void reads_plain(const float* tab, int n, float* io, int frames) {
  const double size = n;
  for (int i = 0; i < frames; ++i) io[i] = read(tab, n, size, io[i]);
}

void steady_plain(const float* tab, int n, float& phase, long long& cycles, float incr, float* out, int frames) {
  float p = phase;   // in a register: out could be where phase is, for all the compiler knows
  long long c = cycles;
  const double size = n;
  for (int i = 0; i < frames; ++i) out[i] = read(tab, n, size, take(p, incr, c));
  phase = p;
  cycles = c;
}

void lanes_plain(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
                 int lanes, int frames) {
  for (int k = 0; k < lanes; ++k) steady_plain(tab, n, phase[k], cycles[k], incr[k], out[k], frames);
}

#ifdef ORVANE_X86_FORMS

// The entries of a read come in as one 64-bit pair, tab[j] and tab[j + 1], by a gather at 32-bit
// indices: half the gathers of taking them one by one, and the gathers are what the reads wait for. The
// pair of the last entry, (tab[n - 1], tab[0]), is outside the table; a read there is masked off the
// gather and takes the pair made up once. A read that falls on an entry takes the entry's own bits,
// blended from the pair, as the plain read does.
//
// With a table of 2^k entries n × phase only moves the exponent, and its fraction x - j is exact too:
// both are worked out in float, which saves three of the conversions between float and double that the
// reads are bound by.
//
// The steady forms take the steps of the plain chain a vector's width at a time and read them from the
// register: the chain waits on its float additions, and the reads of one vector are done while the
// next one's steps wait.
inline std::uint64_t last_pair(const float* tab, int n) {
  return std::bit_cast<std::uint32_t>(tab[n - 1]) |
         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(tab[0])) << 32;
}

bool power_of_2_size(int n) { return (n & (n - 1)) == 0 && n <= 1 << 24; }

// Four reads: the doubles of four phases fill a 256-bit register. (The constants are hoisted out of the
// loops this is inlined into.)
template <bool power_of_2, bool at_position = false>
__attribute__((target("avx2"))) inline __m128 read4(const float* tab, int n, __m128 phase) {
  const __m128i last = _mm_set1_epi32(n - 1);
  const __m256i wrap = _mm256_set1_epi64x(static_cast<long long>(last_pair(tab, n)));
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m128i j;
  __m256d f;
  __m128 on;
  if constexpr (power_of_2) {
    const __m128 x = _mm_mul_ps(_mm_set1_ps(static_cast<float>(n)), phase);
    j = _mm_cvttps_epi32(x);
    const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(j));
    f = _mm256_cvtps_pd(fraction);
    on = _mm_cmpeq_ps(fraction, _mm_setzero_ps());
  } else {
    const __m256d x = at_position ? _mm256_cvtps_pd(phase) : _mm256_mul_pd(_mm256_set1_pd(n), _mm256_cvtps_pd(phase));
    j = _mm256_cvttpd_epi32(x);
    f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(j));
    const __m256 wide_on = _mm256_castpd_ps(_mm256_cmp_pd(f, _mm256_setzero_pd(), _CMP_EQ_OQ));
    on = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(wide_on, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  }
  const __m256i inside = _mm256_cvtepi32_epi64(_mm_xor_si128(_mm_cmpeq_epi32(j, last), _mm_set1_epi32(-1)));
  const auto* pairs = reinterpret_cast<const long long*>(tab);
  const __m256 ab =
      _mm256_permutevar8x32_ps(_mm256_castsi256_ps(_mm256_mask_i32gather_epi64(wrap, pairs, j, inside, 4)), split);
  const __m128 a = _mm256_castps256_ps128(ab), b = _mm256_extractf128_ps(ab, 1);
  const __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1), f), _mm256_cvtps_pd(a)),
                                  _mm256_mul_pd(f, _mm256_cvtps_pd(b)));
  return _mm_blendv_ps(_mm256_cvtpd_ps(y), a, on);
}

template <bool power_of_2>
__attribute__((target("avx2"))) void reads_avx2_of(const float* tab, int n, float* io, int frames) {
  int i = 0;
  for (; i + 4 <= frames; i += 4) _mm_storeu_ps(io + i, read4<power_of_2>(tab, n, _mm_loadu_ps(io + i)));
  const double size = n;
  for (; i < frames; ++i) io[i] = read(tab, n, size, io[i]);
}

template <bool power_of_2>
__attribute__((target("avx2"))) void steady_avx2_of(const float* tab, int n, float& phase, long long& cycles,
                                                    float incr, float* out, int frames) {
  float p = phase;
  long long c = cycles;
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const float q0 = take(p, incr, c), q1 = take(p, incr, c), q2 = take(p, incr, c), q3 = take(p, incr, c);
    _mm_storeu_ps(out + i, read4<power_of_2>(tab, n, _mm_setr_ps(q0, q1, q2, q3)));
  }
  const double size = n;
  for (; i < frames; ++i) out[i] = read(tab, n, size, take(p, incr, c));
  phase = p;
  cycles = c;
}

__attribute__((target("avx2"))) void reads_at_avx2(const float* tab, int n, const float* x, float* out, int frames) {
  int i = 0;
  for (; i + 4 <= frames; i += 4) _mm_storeu_ps(out + i, read4<false, true>(tab, n, _mm_loadu_ps(x + i)));
  for (; i < frames; ++i) out[i] = read_at(tab, n, x[i]);
}

void reads_avx2(const float* tab, int n, float* io, int frames) {
  if (power_of_2_size(n)) return reads_avx2_of<true>(tab, n, io, frames);
  reads_avx2_of<false>(tab, n, io, frames);
}

void steady_avx2(const float* tab, int n, float& phase, long long& cycles, float incr, float* out, int frames) {
  if (power_of_2_size(n)) return steady_avx2_of<true>(tab, n, phase, cycles, incr, out, frames);
  steady_avx2_of<false>(tab, n, phase, cycles, incr, out, frames);
}


// Voices side by side. Eight lanes' phases in one register take the plain chain's step together: the
// sum, the comparison with 1 and the subtraction where it holds are the chain's own float operations,
// lane by lane, so every lane keeps its bits; the wraps are counted in 32-bit lanes, added to the cycles
// once at the end. Each sample's eight phases are read in one go (one table), and eight samples' reads
// are turned around to go into the lanes' buffers eight at a time. Up to two such registers run
// together, so that one's additions wait while the other's reads are done. A lane past the last one
// steps from 0 by 0 into a sink.
constexpr int lane_width = 8;

// rows[s] holds sample s of the eight lanes: dst[k][0..7] gets lane k's eight samples.
__attribute__((target("avx"))) inline void turn_around(const __m256* rows, float* const* dst) {
  __m256 r[lane_width];
  for (int k = 0; k < lane_width; ++k) r[k] = rows[k];
  kernel::turn_around(r);
  for (int k = 0; k < lane_width; ++k) _mm256_storeu_ps(dst[k], r[k]);
}

// The lanes of group g (of `groups`), padded to eight: their phases, increments and where sample t goes.
struct lane_group {
  alignas(32) float phase[lane_width];
  alignas(32) float incr[lane_width];
  float* out[lane_width];
  int wraps[lane_width];
  int count;
};

inline void load_group(lane_group& g, const float* phase, const float* incr, float* const* out, int count) {
  g.count = count;
  for (int k = 0; k < lane_width; ++k) {
    g.phase[k] = k < count ? phase[k] : 0.0f;
    g.incr[k] = k < count ? incr[k] : 0.0f;
    g.out[k] = k < count ? out[k] : nullptr;
  }
}

inline void store_group(const lane_group& g, float* phase, long long* cycles) {
  for (int k = 0; k < g.count; ++k) {
    phase[k] = g.phase[k];
    cycles[k] += g.wraps[k];
  }
}

// The lanes a pair of groups at a time, then a last group of eight or fewer.
template <void (*one)(lane_group*, const float*, int, int), void (*two)(lane_group*, const float*, int, int)>
void run_lanes(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
               int lanes, int frames) {
  lane_group g[2];
  int k = 0;
  for (; k + lane_width < lanes; k += 2 * lane_width) {
    const int second = lanes - k - lane_width < lane_width ? lanes - k - lane_width : lane_width;
    load_group(g[0], phase + k, incr + k, out + k, lane_width);
    load_group(g[1], phase + k + lane_width, incr + k + lane_width, out + k + lane_width, second);
    two(g, tab, n, frames);
    store_group(g[0], phase + k, cycles + k);
    store_group(g[1], phase + k + lane_width, cycles + k + lane_width);
  }
  if (k < lanes) {
    load_group(g[0], phase + k, incr + k, out + k, lanes - k);
    one(g, tab, n, frames);
    store_group(g[0], phase + k, cycles + k);
  }
}

// Where samples t..t + 7 of each lane go (a sink for the padding).
inline void places(const lane_group& g, int t, float* sink, float** dst) {
  for (int k = 0; k < lane_width; ++k) dst[k] = g.out[k] ? g.out[k] + t : sink;
}

// A group's phases, increments and wraps in registers; `kind` the instruction set whose step8 takes them.
enum class lanes_kind { avx2, avx512 };
template <lanes_kind kind>
struct lane_regs {
  __m256 p, inc;
  __m256i wraps;
};
using avx2_lanes = lane_regs<lanes_kind::avx2>;
using avx512_lanes = lane_regs<lanes_kind::avx512>;

// Steps of eight lanes in 256-bit registers, the reads four at a time.

__attribute__((target("avx2"))) inline void step8(avx2_lanes& l) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 q = _mm256_add_ps(l.p, l.inc);
  const __m256 wrapped = _mm256_cmp_ps(q, one, _CMP_GE_OQ);
  l.p = _mm256_blendv_ps(q, _mm256_sub_ps(q, one), wrapped);
  l.wraps = _mm256_sub_epi32(l.wraps, _mm256_castps_si256(wrapped));
}

template <bool power_of_2>
__attribute__((target("avx2"))) inline __m256 read8_avx2(const float* tab, int n, __m256 phase) {
  const __m128 lo = read4<power_of_2>(tab, n, _mm256_castps256_ps128(phase));
  const __m128 hi = read4<power_of_2>(tab, n, _mm256_extractf128_ps(phase, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The loop of eight-lane groups, for each kind of register: `lanes` the groups' steps in registers, read8
// a sample's reads of one group, step8 its step. (A macro: the two kinds are compiled for different
// instruction sets, which a template cannot be given.)
#define ORVANE_LANES_LOOP(lanes, read8)                                                                      \
  lanes l[groups];                                                                                           \
  for (int j = 0; j < groups; ++j)                                                                           \
    l[j] = {_mm256_load_ps(g[j].phase), _mm256_load_ps(g[j].incr), _mm256_setzero_si256()};                  \
  float sink[lane_width];                                                                                    \
  float* dst[lane_width];                                                                                    \
  int t = 0;                                                                                                 \
  for (; t + lane_width <= frames; t += lane_width) {                                                        \
    __m256 rows[groups][lane_width];                                                                         \
    for (int s = 0; s < lane_width; ++s)                                                                     \
      for (int j = 0; j < groups; ++j) {                                                                     \
        rows[j][s] = read8<power_of_2>(tab, n, l[j].p);                                                      \
        step8(l[j]);                                                                                         \
      }                                                                                                      \
    for (int j = 0; j < groups; ++j) {                                                                       \
      places(g[j], t, sink, dst);                                                                            \
      turn_around(rows[j], dst);                                                                             \
    }                                                                                                        \
  }                                                                                                          \
  for (; t < frames; ++t)                                                                                    \
    for (int j = 0; j < groups; ++j) {                                                                       \
      alignas(32) float y[lane_width];                                                                       \
      _mm256_store_ps(y, read8<power_of_2>(tab, n, l[j].p));                                                 \
      for (int k = 0; k < g[j].count; ++k) g[j].out[k][t] = y[k];                                            \
      step8(l[j]);                                                                                           \
    }                                                                                                        \
  for (int j = 0; j < groups; ++j) finish_group(g[j], l[j].p, l[j].wraps)

// The phases and wraps of a group's register back into it.
__attribute__((target("avx2"))) inline void finish_group(lane_group& g, __m256 p, __m256i wraps) {
  _mm256_store_ps(g.phase, p);
  alignas(32) int w[lane_width];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), wraps);
  for (int k = 0; k < lane_width; ++k) g.wraps[k] = w[k];
}

template <bool power_of_2, int groups>
__attribute__((target("avx2"))) void lanes_avx2_of(lane_group* g, const float* tab, int n, int frames) {
  ORVANE_LANES_LOOP(avx2_lanes, read8_avx2);
}

// Eight reads in 512-bit registers. (g++ 12 takes the undefined pass-through operand of the unmasked
// conversions for an uninitialised variable.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool power_of_2, bool at_position = false>
__attribute__((target("avx512f,avx512vl"))) inline __m256 read8(const float* tab, int n, __m256 phase) {
  const __m256i last = _mm256_set1_epi32(n - 1);
  const __m512i wrap = _mm512_set1_epi64(static_cast<long long>(last_pair(tab, n)));
  const __m512i split = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m256i j;
  __m512d f;
  __mmask8 on;
  if constexpr (power_of_2) {
    const __m256 x = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(n)), phase);
    j = _mm256_cvttps_epi32(x);
    const __m256 fraction = _mm256_sub_ps(x, _mm256_cvtepi32_ps(j));
    f = _mm512_cvtps_pd(fraction);
    on = _mm256_cmp_ps_mask(fraction, _mm256_setzero_ps(), _CMP_EQ_OQ);
  } else {
    const __m512d x = at_position ? _mm512_cvtps_pd(phase) : _mm512_mul_pd(_mm512_set1_pd(n), _mm512_cvtps_pd(phase));
    j = _mm512_cvttpd_epi32(x);
    f = _mm512_sub_pd(x, _mm512_cvtepi32_pd(j));
    on = _mm512_cmp_pd_mask(f, _mm512_setzero_pd(), _CMP_EQ_OQ);
  }
  const __mmask8 inside = _mm256_cmpneq_epi32_mask(j, last);
  const __m512 ab =
      _mm512_permutexvar_ps(split, _mm512_castsi512_ps(_mm512_mask_i32gather_epi64(wrap, inside, j, tab, 4)));
  const __m256 a = _mm512_castps512_ps256(ab);
  const __m256 b = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(ab), 1));
  const __m512d y = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1), f), _mm512_cvtps_pd(a)),
                                  _mm512_mul_pd(f, _mm512_cvtps_pd(b)));
  return _mm256_mask_blend_ps(on, _mm512_cvtpd_ps(y), a);
}

template <bool power_of_2>
__attribute__((target("avx512f,avx512vl"))) void reads_avx512_of(const float* tab, int n, float* io, int frames) {
  int i = 0;
  for (; i + 8 <= frames; i += 8) _mm256_storeu_ps(io + i, read8<power_of_2>(tab, n, _mm256_loadu_ps(io + i)));
  const double size = n;
  for (; i < frames; ++i) io[i] = read(tab, n, size, io[i]);
}

template <bool power_of_2>
__attribute__((target("avx512f,avx512vl"))) void steady_avx512_of(const float* tab, int n, float& phase,
                                                                  long long& cycles, float incr, float* out,
                                                                  int frames) {
  float p = phase;
  long long c = cycles;
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    const float q0 = take(p, incr, c), q1 = take(p, incr, c), q2 = take(p, incr, c), q3 = take(p, incr, c);
    const float q4 = take(p, incr, c), q5 = take(p, incr, c), q6 = take(p, incr, c), q7 = take(p, incr, c);
    _mm256_storeu_ps(out + i, read8<power_of_2>(tab, n, _mm256_setr_ps(q0, q1, q2, q3, q4, q5, q6, q7)));
  }
  const double size = n;
  for (; i < frames; ++i) out[i] = read(tab, n, size, take(p, incr, c));
  phase = p;
  cycles = c;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f,avx512vl"))) inline void step8(avx512_lanes& l) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 q = _mm256_add_ps(l.p, l.inc);
  const __mmask8 wrapped = _mm256_cmp_ps_mask(q, one, _CMP_GE_OQ);
  l.p = _mm256_mask_sub_ps(q, wrapped, q, one);
  l.wraps = _mm256_mask_sub_epi32(l.wraps, wrapped, l.wraps, _mm256_set1_epi32(-1));
}

template <bool power_of_2, int groups>
__attribute__((target("avx512f,avx512vl"))) void lanes_avx512_of(lane_group* g, const float* tab, int n,
                                                                 int frames) {
  ORVANE_LANES_LOOP(avx512_lanes, read8);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void lanes_avx512(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
                  int lanes, int frames) {
  if (power_of_2_size(n))
    return run_lanes<lanes_avx512_of<true, 1>, lanes_avx512_of<true, 2>>(phase, cycles, incr, tab, n, out, lanes,
                                                                          frames);
  run_lanes<lanes_avx512_of<false, 1>, lanes_avx512_of<false, 2>>(phase, cycles, incr, tab, n, out, lanes, frames);
}

__attribute__((target("avx512f,avx512vl"))) void reads_at_avx512(const float* tab, int n, const float* x, float* out,
                                                                  int frames) {
  int i = 0;
  for (; i + 8 <= frames; i += 8) _mm256_storeu_ps(out + i, read8<false, true>(tab, n, _mm256_loadu_ps(x + i)));
  for (; i < frames; ++i) out[i] = read_at(tab, n, x[i]);
}

void reads_avx512(const float* tab, int n, float* io, int frames) {
  if (power_of_2_size(n)) return reads_avx512_of<true>(tab, n, io, frames);
  reads_avx512_of<false>(tab, n, io, frames);
}

void steady_avx512(const float* tab, int n, float& phase, long long& cycles, float incr, float* out, int frames) {
  if (power_of_2_size(n)) return steady_avx512_of<true>(tab, n, phase, cycles, incr, out, frames);
  steady_avx512_of<false>(tab, n, phase, cycles, incr, out, frames);
}

void lanes_avx2(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
                int lanes, int frames) {
  if (power_of_2_size(n))
    return run_lanes<lanes_avx2_of<true, 1>, lanes_avx2_of<true, 2>>(phase, cycles, incr, tab, n, out, lanes, frames);
  run_lanes<lanes_avx2_of<false, 1>, lanes_avx2_of<false, 2>>(phase, cycles, incr, tab, n, out, lanes, frames);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

#endif

// oscil_increments, each form: the same division per frequency, several to a register.

bool increments_plain(const float* freq, int rate, float* incr, int frames) {
  bool inside = true;
  for (int i = 0; i < frames; ++i) {
    const float d = static_cast<float>(static_cast<double>(freq[i]) / rate);
    incr[i] = d;
    inside &= d >= 0 && d < 1;
  }
  return inside;
}

#ifdef ORVANE_X86_FORMS
__attribute__((target("avx2"))) bool increments_avx2(const float* freq, int rate, float* incr, int frames) {
  const __m256d r = _mm256_set1_pd(rate);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 d = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(freq + i)), r));
    _mm_storeu_ps(incr + i, d);
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(d, zero), _mm_cmplt_ps(d, one)));
  }
  const bool rest = increments_plain(freq + i, rate, incr + i, frames - i);
  return rest && _mm_movemask_ps(ok) == 0xf;
}

// (g++ 12 takes the undefined pass-through operand of the unmasked conversions for an uninitialised
// variable.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f,avx512vl"))) bool increments_avx512(const float* freq, int rate, float* incr, int frames) {
  const __m512d r = _mm512_set1_pd(rate);
  __mmask8 ok = 0xff;
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 d = _mm512_cvtpd_ps(_mm512_div_pd(_mm512_cvtps_pd(_mm256_loadu_ps(freq + i)), r));
    _mm256_storeu_ps(incr + i, d);
    ok &= _mm256_cmp_ps_mask(d, _mm256_setzero_ps(), _CMP_GE_OQ) & _mm256_cmp_ps_mask(d, _mm256_set1_ps(1.0f), _CMP_LT_OQ);
  }
  const bool rest = increments_plain(freq + i, rate, incr + i, frames - i);
  return rest && ok == 0xff;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

constexpr oscil_form plain_form = {"plain", reads_plain, steady_plain, lanes_plain, reads_at_plain, increments_plain};

oscil_form fastest_form() {
#ifdef ORVANE_X86_FORMS
  if (has_avx512()) return {"avx512", reads_avx512, steady_avx512, lanes_avx512, reads_at_avx512, increments_avx512};
  if (has_avx2()) return {"avx2", reads_avx2, steady_avx2, lanes_avx2, reads_at_avx2, increments_avx2};
#endif
  return plain_form;
}

const oscil_form& chosen_form() {
  static const oscil_form chosen = fastest_form();
  return chosen;
}

// Below this increment (86 Hz at 44.1 kHz) a binade's run of phases is long enough to pay for working it
// out; above it the plain chain, read in step, is faster.
constexpr float small_incr = 1.0f / 512;

}  // namespace

void oscil_reads(const float* tab, int n, float* io, int frames) { chosen_form().reads(tab, n, io, frames); }

bool oscil_increments(const float* freq, int rate, float* incr, int frames) {
  return chosen_form().increments(freq, rate, incr, frames);
}

void table_reads(const float* tab, int n, const float* x, float* out, int frames) {
  chosen_form().reads_at(tab, n, x, out, frames);
}

void oscil_steady(const oscil_form& form, float& phase, long long& cycles, float incr, const float* tab, int n,
                  float* out, int frames) {
  if (incr < small_incr) {
    oscil_phases(phase, cycles, incr, out, frames);
    form.reads(tab, n, out, frames);
  } else {
    form.steady(tab, n, phase, cycles, incr, out, frames);
  }
}

void oscil_steady(float& phase, long long& cycles, float incr, const float* tab, int n, float* out, int frames) {
  oscil_steady(chosen_form(), phase, cycles, incr, tab, n, out, frames);
}

void oscil_lanes(float* phase, long long* cycles, const float* incr, const float* tab, int n, float* const* out,
                 int lanes, int frames) {
  if (frames > 0) chosen_form().lanes(phase, cycles, incr, tab, n, out, lanes, frames);
}

int oscil_forms(oscil_form* forms, int capacity) {
  int count = 0;
  const auto add = [&](const oscil_form& form) {
    if (count < capacity) forms[count] = form;
    ++count;
  };
  add(plain_form);
#ifdef ORVANE_X86_FORMS
  if (has_avx2()) add({"avx2", reads_avx2, steady_avx2, lanes_avx2, reads_at_avx2, increments_avx2});
  if (has_avx512()) add({"avx512", reads_avx512, steady_avx512, lanes_avx512, reads_at_avx512, increments_avx512});
#endif
  return count;
}

}  // namespace kernel
