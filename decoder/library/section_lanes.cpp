// Second-order sections of several voices at once. One voice's section is a chain of dependent float
// steps (a multiplication and two additions between one output and the next); eight voices' chains go
// side by side in one vector register, and two registers' worth of them are interleaved, so the chains
// wait on each other's latency instead of their own. Every lane does section_core's operations in its
// order (vector float multiplication, addition and subtraction round lane by lane as the scalar ones do;
// the build contracts nothing into fused operations), so its bits are its own chain's.
#include "library/opcodes_filter.h"

#include "library/turn_around.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVANE_X86_SECTIONS 1
#endif

namespace kernel {

namespace {

void lanes_plain(const section_coeffs* c, float* s1, float* s2, const float* const* x, float* const* out,
                 int lanes, int frames) {
  for (int k = 0; k < lanes; ++k) {
    const section_coeffs ck = c[k];
    float a = s1[k], b = s2[k];
    for (int i = 0; i < frames; ++i) out[k][i] = section_core(ck, a, b, x[k][i]);
    s1[k] = a;
    s2[k] = b;
  }
}

#ifdef ORVANE_X86_SECTIONS

constexpr int width = 8;

// Up to eight lanes, padded with lanes that read zeros and keep nothing.
struct section_group {
  alignas(32) float b0[width], b1[width], b2[width], a1[width], a2[width], s1[width], s2[width];
  const float* x[width];
  float* out[width];
  int count;
};

void load_group(section_group& g, const section_coeffs* c, const float* s1, const float* s2, const float* const* x,
                float* const* out, int count) {
  g.count = count;
  for (int k = 0; k < width; ++k) {
    const bool in = k < count;
    const section_coeffs ck = in ? c[k] : section_coeffs{};
    g.b0[k] = ck.b0;
    g.b1[k] = ck.b1;
    g.b2[k] = ck.b2;
    g.a1[k] = ck.a1;
    g.a2[k] = ck.a2;
    g.s1[k] = in ? s1[k] : 0.0f;
    g.s2[k] = in ? s2[k] : 0.0f;
    g.x[k] = in ? x[k] : nullptr;
    g.out[k] = in ? out[k] : nullptr;
  }
}

template <int groups>
__attribute__((target("avx2"))) void lanes_avx2_of(section_group* g, int frames) {
  __m256 b0[groups], b1[groups], b2[groups], a1[groups], a2[groups], s1[groups], s2[groups];
  for (int j = 0; j < groups; ++j) {
    b0[j] = _mm256_load_ps(g[j].b0);
    b1[j] = _mm256_load_ps(g[j].b1);
    b2[j] = _mm256_load_ps(g[j].b2);
    a1[j] = _mm256_load_ps(g[j].a1);
    a2[j] = _mm256_load_ps(g[j].a2);
    s1[j] = _mm256_load_ps(g[j].s1);
    s2[j] = _mm256_load_ps(g[j].s2);
  }
  int t = 0;
  for (; t + width <= frames; t += width) {
    __m256 r[groups][width];
    for (int j = 0; j < groups; ++j) {
      for (int k = 0; k < width; ++k)
        r[j][k] = k < g[j].count ? _mm256_loadu_ps(g[j].x[k] + t) : _mm256_setzero_ps();
      turn_around(r[j]);
    }
    for (int s = 0; s < width; ++s)
      for (int j = 0; j < groups; ++j) {
        const __m256 x = r[j][s];
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(b0[j], x), s2[j]);
        s2[j] = _mm256_add_ps(_mm256_sub_ps(s1[j], _mm256_mul_ps(a1[j], y)), _mm256_mul_ps(b1[j], x));
        s1[j] = _mm256_sub_ps(_mm256_mul_ps(b2[j], x), _mm256_mul_ps(a2[j], y));
        r[j][s] = y;
      }
    for (int j = 0; j < groups; ++j) {
      turn_around(r[j]);
      for (int k = 0; k < g[j].count; ++k) _mm256_storeu_ps(g[j].out[k] + t, r[j][k]);
    }
  }
  for (int j = 0; j < groups; ++j) {
    _mm256_store_ps(g[j].s1, s1[j]);
    _mm256_store_ps(g[j].s2, s2[j]);
    // The last samples one lane at a time, in the scalar form of the same operations.
    for (int k = 0; k < g[j].count; ++k) {
      const section_coeffs ck{g[j].b0[k], g[j].b1[k], g[j].b2[k], g[j].a1[k], g[j].a2[k]};
      for (int i = t; i < frames; ++i) g[j].out[k][i] = section_core(ck, g[j].s1[k], g[j].s2[k], g[j].x[k][i]);
    }
  }
}

void store_group(const section_group& g, float* s1, float* s2) {
  for (int k = 0; k < g.count; ++k) {
    s1[k] = g.s1[k];
    s2[k] = g.s2[k];
  }
}

// Sixteen lanes at a time, then a last group of eight or fewer.
void lanes_avx2(const section_coeffs* c, float* s1, float* s2, const float* const* x, float* const* out, int lanes,
                int frames) {
  section_group g[2];
  int k = 0;
  for (; k + width < lanes; k += 2 * width) {
    const int second = lanes - k - width < width ? lanes - k - width : width;
    load_group(g[0], c + k, s1 + k, s2 + k, x + k, out + k, width);
    load_group(g[1], c + k + width, s1 + k + width, s2 + k + width, x + k + width, out + k + width, second);
    lanes_avx2_of<2>(g, frames);
    store_group(g[0], s1 + k, s2 + k);
    store_group(g[1], s1 + k + width, s2 + k + width);
  }
  if (k < lanes) {
    load_group(g[0], c + k, s1 + k, s2 + k, x + k, out + k, lanes - k);
    lanes_avx2_of<1>(g, frames);
    store_group(g[0], s1 + k, s2 + k);
  }
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

section_lanes_fn fastest() {
#ifdef ORVANE_X86_SECTIONS
  if (has_avx2()) return lanes_avx2;
#endif
  return lanes_plain;
}

}  // namespace

void section_lanes(const section_coeffs* c, float* s1, float* s2, const float* const* x, float* const* out,
                   int lanes, int frames) {
  static const section_lanes_fn chosen = fastest();
  if (frames > 0 && lanes > 0) chosen(c, s1, s2, x, out, lanes, frames);
}

int section_forms(section_form* forms, int capacity) {
  int count = 0;
  const auto add = [&](const section_form& form) {
    if (count < capacity) forms[count] = form;
    ++count;
  };
  add({"plain", lanes_plain});
#ifdef ORVANE_X86_SECTIONS
  if (has_avx2()) add({"avx2", lanes_avx2});
#endif
  return count;
}

}  // namespace kernel
