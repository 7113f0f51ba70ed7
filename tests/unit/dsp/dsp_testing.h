#pragma once
// What the signal-processing tests add to the opcode tests' call sites: signals, runs of a call site over
// a signal in the audio pass, and a direct-form recurrence as the reference for every recursive filter.
#include <cstddef>
#include <vector>

#include "opcode_testing.h"

inline std::vector<float> impulse(int n) {
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  if (n > 0) x[0] = 1;
  return x;
}

// One audio-pass call per sample of x, with x as the first argument and `rest` after it.
inline std::vector<float> run_audio(call_site& site, opcode_env& ops, const std::vector<float>& x,
                                    const std::vector<arg_record>& rest = {}) {
  std::vector<arg_record> args{val(0)};
  args.insert(args.end(), rest.begin(), rest.end());
  std::vector<float> out;
  for (float v : x) {
    args[0] = val(v);
    out.push_back(site(ops, args, ASIG));
  }
  return out;
}

inline std::vector<arg_record> values(const std::vector<float>& v) {
  std::vector<arg_record> out;
  for (float x : v) out.push_back(val(x));
  return out;
}

// y[n] = Σ b[k] x[n - k] - Σ a[k] y[n - k] (k >= 1; a[0] is not used), in double.
inline std::vector<double> recurrence(const std::vector<double>& b, const std::vector<double>& a,
                                      const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double v = 0;
    for (std::size_t k = 0; k < b.size() && k <= n; ++k) v += b[k] * x[n - k];
    for (std::size_t k = 1; k < a.size() && k <= n; ++k) v -= a[k] * y[n - k];
    y[n] = v;
  }
  return y;
}

// Compares a run with its reference, sample by sample.
inline void expect_signal(const std::vector<float>& got, const std::vector<double>& want, double tol,
                          const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << ", sample " << i;
}
