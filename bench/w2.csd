<CsoundSynthesizer>
; W2 for Csound: the 16 voices of w2.saol and w2.sco, each a 20-partial sawtooth table read by oscili
; through butterlp (the same bilinear Butterworth section, redesigned when its cutoff moves) swept by
; line from 5000 Hz to 200 Hz, summed; 30 s at 44100 Hz, 441 periods a second, 16-bit mono WAV. The
; table is GEN -10: the sum of its partials as it stands, not rescaled to a peak of 1, like harm.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

instr 1
  kcut line 5000, 30, 200
  out butterlp(oscili(1, p4, 1), kcut) * 0.03
endin
</CsInstruments>
<CsScore>
f 1 0 4096 -10 1 0.5 0.33333333 0.25 0.2 0.16666667 0.14285714 0.125 0.11111111 0.1 0.09090909 0.08333333 0.07692308 0.07142857 0.06666667 0.0625 0.05882353 0.05555556 0.05263158 0.05
{ 16 I
i 1 0 30 [110 * 2 ^ ($I / 24)]
}
e
</CsScore>
</CsoundSynthesizer>
