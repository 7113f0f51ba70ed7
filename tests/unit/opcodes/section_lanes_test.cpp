// Sections side by side against each lane's own section_run: every form, every count of lanes up to 16
// (a part-filled register, one full, a pair) and one past it, runs that end inside a register's eight samples and
// runs of many registers, coefficients from the real designs over their whole range of cutoffs and
// bands (and given ones), histories carried from call to call. Every output and history bit must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "library/opcodes_filter.h"

namespace {

kernel::section_coeffs random_design(std::mt19937& rng, int srate) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double nyquist = srate / 2.0;
  const double f = unit(rng) * nyquist, bw = 1 + unit(rng) * (nyquist - 1);
  switch (rng() % 5) {
    case 0: return kernel::lopass_coeffs(f, srate);
    case 1: return kernel::hipass_coeffs(f, srate);
    case 2: return kernel::bandpass_coeffs(f, bw, srate);
    case 3: return kernel::bandstop_coeffs(f, bw, srate);
    default: {
      std::uniform_real_distribution<float> c(-2, 2);
      return {c(rng), c(rng), c(rng), c(rng) / 2, c(rng) / 4};
    }
  }
}

TEST(SectionLanes, EveryFormGivesEachLaneTheBitsOfItsOwnSection) {
  kernel::section_form forms[4];
  const int nforms = kernel::section_forms(forms, 4);
  ASSERT_GE(nforms, 1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-1, 1);
  const int frame_counts[] = {1, 3, 7, 8, 9, 15, 16, 17, 100, 441, 4096};
  for (int form = 0; form < nforms; ++form)
    for (int lanes = 1; lanes <= 21; lanes += lanes < 16 ? 1 : 5)
      for (const int frames : frame_counts) {
        std::vector<kernel::section_state> ref(static_cast<std::size_t>(lanes));
        std::vector<kernel::section_coeffs> c(ref.size());
        std::vector<float> s1(ref.size()), s2(ref.size());
        std::vector<std::vector<float>> x(ref.size()), got(ref.size()), want(ref.size());
        std::vector<const float*> xs(ref.size());
        std::vector<float*> outs(ref.size());
        for (std::size_t k = 0; k < ref.size(); ++k) {
          ref[k].c = c[k] = random_design(rng, k % 2 ? 44100 : 32000);
          ref[k].s1 = s1[k] = sample(rng);
          ref[k].s2 = s2[k] = sample(rng);
        }
        for (int call = 0; call < 3; ++call) {
          for (std::size_t k = 0; k < ref.size(); ++k) {
            x[k].resize(static_cast<std::size_t>(frames));
            for (float& v : x[k]) v = sample(rng);
            got[k].assign(x[k].size(), 0.0f);
            want[k].assign(x[k].size(), 0.0f);
            xs[k] = x[k].data();
            outs[k] = got[k].data();
            kernel::section_run(ref[k], x[k].data(), 1, want[k].data(), frames);
          }
          forms[form].lanes(c.data(), s1.data(), s2.data(), xs.data(), outs.data(), lanes, frames);
          for (std::size_t k = 0; k < ref.size(); ++k) {
            for (int i = 0; i < frames; ++i)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k][static_cast<std::size_t>(i)]),
                        std::bit_cast<std::uint32_t>(want[k][static_cast<std::size_t>(i)]))
                  << forms[form].name << ": lane " << k << " of " << lanes << ", " << frames << " frames, sample "
                  << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(s1[k]), std::bit_cast<std::uint32_t>(ref[k].s1)) << forms[form].name;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(s2[k]), std::bit_cast<std::uint32_t>(ref[k].s2)) << forms[form].name;
          }
        }
      }
}

}  // namespace
