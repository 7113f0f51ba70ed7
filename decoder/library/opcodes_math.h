#pragma once
// Kernels of the stateless opcodes: arithmetic and pitch notations. Arguments arrive as floats and are
// computed in double; the callers return the result as a float. T is the global tuning (Hz of MIDI key 69,
// octave 8.75).
//
// Notations: cps Hz; oct octave point decimal (8.0 middle C); pch octave point pitch class (8.00 middle C,
// two decimals count semitones, 8.09 is A); midi key number (60 middle C). The steps and constants are
// kept exactly: the integer part first, then the fraction scaled and floored. A pch value stored a little
// below its semitone (8.11 as a float is 8.1099997) therefore converts one semitone lower, and 0.083333336
// (1/12 as a float) is a little above 1/12, so pchmidi of 48 or 36 gives 6.12 or 5.12.
#include <cmath>

namespace kernel {

inline constexpr double semitones_per_oct = 8.333333;   // 100 / 12: pitch-class hundredths to octaves
inline constexpr double twelfth = 0.083333336;          // 1 / 12 as a float
inline constexpr double hundredths = 0.12;              // twelfths to hundredths
inline constexpr double semitone_ratio = 1.0594631;     // the twelfth root of 2

inline double ampdb(double x) { return std::pow(10.0, (x - 90) * 0.05); }
inline double dbamp(double x) { return 90 + 20 * std::log10(x); }
inline double sgn(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// The pitch class of pch value p above its octave b, in hundredths of an octave; 0 outside 0.00 … 0.11.
inline double pitch_class(double p, double b) {
  const double s = std::floor((p - b) * 100) * 0.01;
  return s < 0 || s > 0.11 ? 0 : s;
}

// oct value o as pch: its octave plus its whole semitones as hundredths.
inline double oct_to_pch(double o) {
  const double b = std::floor(o);
  return b + std::floor((o - b) * 12) * twelfth * hundredths;
}

inline double octpch(double p) {
  const double b = std::trunc(p);
  return b + pitch_class(p, b) * semitones_per_oct;
}
inline double pchoct(double o) { return oct_to_pch(o); }
inline double cpspch(double p, double T) {
  const double b = std::floor(p);
  return T * std::exp2(b + pitch_class(p, b) * semitones_per_oct - 8.75);
}
inline double octcps(double f, double T) { return std::log2(f / T) + 8.75; }
inline double pchcps(double f, double T) { return oct_to_pch(octcps(f, T)); }
inline double cpsoct(double o, double T) { return T * std::exp2(o - 8.75); }
inline double pchmidi(double m) {
  const double b = std::floor((m - 60) * twelfth);
  return b + 8 + (m - (12 * b + 60)) * twelfth * hundredths;
}
inline double midipch(double p) {
  const double b = std::floor(p);
  return std::floor(0.5 + (p - b) * 100) + 12 * b - 36;
}
inline double octmidi(double m) { return 8 + (m - 60) * twelfth; }
inline double midioct(double o) { return std::floor(60 + (o - 8) * 12 + 0.5); }
inline double cpsmidi(double m, double T) { return T * std::pow(semitone_ratio, m - 69); }
inline double midicps(double f, double T) { return std::floor(69 + 12 * std::log2(f / T)); }

}  // namespace kernel
