#pragma once
// Reading a table between its entries: shared by the oscillators, tableread, fracdelay and the resampling
// of input sound files.
//
// interp is the orchestra's `interp` setting: 0 reads linearly between the two entries around x, 1 takes a
// windowed sinc over the 2h + 1 entries nearest to x (h: the decoder's interpolation quality, 3 by
// default). Entries are taken cyclically, so a position past the last entry reads towards the first one.
// A position that falls exactly on an entry returns that entry in both forms.
// values holds n entries; n <= 0 reads 0, a position that is not finite reads NaN.

// The two settings every table read passes on.
struct interp_setting {
  int interp = 0;   // the orchestra's `interp`
  int h = 3;        // the half-width of the sinc form
};

// Every case: out of line.
float interpolate_general(const float* values, int n, double x, int interp, int h);

// The linear read inside the table is the oscillators' common case and stays inline.
inline float interpolate(const float* values, int n, double x, int interp, int h) {
  if (interp == 0 && x >= 0 && x < n - 1) {
    const int j = static_cast<int>(x);
    const double f = x - j;
    if (f == 0) return values[j];
    return static_cast<float>((1 - f) * values[j] + f * values[j + 1]);
  }
  return interpolate_general(values, n, x, interp, h);
}

inline float interpolate(const float* values, int n, double x, interp_setting q) {
  return interpolate(values, n, x, q.interp, q.h);
}
