#pragma once
// Two orchestras that share nothing but could be made to: noise, a random table, a tuning set by each
// note, a route and a send in one; other rates, one channel, other noise and another tuning in the
// other. The tests of runs and of the library render them side by side and compare each with a run of
// its own.
namespace two_pieces {

// Everything a run draws from or sums into.
inline const char* const orchestra_a = R"(global {
  srate 8000;
  krate 100;
  outchannels 2;
  table r(random, 64, 1, -1, 1);
  route(b, tone);
  send(fx; 0.5; b);
}
instr tone(k) {
  imports table r;
  ivar t, f;
  asig p;
  t = settune(430 + 10 * k);
  f = cpsmidi(60 + k);
  p = p + f / 8000;
  if (p > 1) { p = p - 1; }
  output(sin(6.283 * p) * 0.2 + arand(0.05), tableread(r, k));
  output(p * 0.01);
}
instr fx(g) {
  output(input * g);
}
)";
inline const char* const score_a = "0 tone 0.5 1\n0.1 tone 0.6 3\n0.3 tone 0.3 5\n1 end\n";

// Other rates (a period of 25 samples, not 80), one channel, other noise and another tuning.
inline const char* const orchestra_b = R"(global {
  srate 11025;
  krate 441;
  outchannels 1;
  table w(harm, 512, 1, 0.5);
}
instr hum(n) {
  imports table w;
  ivar t;
  ksig a;
  asig ph;
  t = settune(415);
  a = krand(0.5) + 0.5;
  ph = ph + cpsmidi(48 + n) / 11025;
  if (ph > 1) { ph = ph - 1; }
  output(tableread(w, ph * 512) * a * 0.3 + aexprand(0.01));
}
)";
inline const char* const score_b = "0 hum 0.8 0\n0.2 hum 0.5 7\n0.9 end\n";

}  // namespace two_pieces
