<CsoundSynthesizer>
; W6 for Csound: the 32 voices of w6.saol and w6.sco. Each is the sum of two calls of one user opcode, an
; oscili on a 20-partial sawtooth table through tone, the one-pole low-pass whose half-power point is set
; so that it is y = y + g (x - y); the second call 0.3% higher. Each voice writes the sum into a delay
; line of 1024 samples and mixes in deltapi's linear tap 511.75 samples back, under a linseg envelope.
; 30 s at 44100 Hz, 441 periods a second, 16-bit mono WAV.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

; tone is y = c1 x + c2 y with c2 = b - sqrt(b^2 - 1), b = 2 - cos(2 pi hp / sr): c1 = g takes
; b = (c2^2 + 1) / (2 c2) with c2 = 1 - g.
opcode smooth_saw, a, ii
  ifreq, ig xin
  ic2 = 1 - ig
  ihp = sr * cosinv(2 - (ic2 * ic2 + 1) / (2 * ic2)) / (2 * $M_PI)
  xout tone(oscili(1, ifreq, 1), ihp)
endop

instr 1
  kenv linseg 0, 0.1, 1, 29.9, 0
  as = smooth_saw(p4, 0.2) + smooth_saw(p4 * 1.003, 0.1)
  adump delayr 1024 / sr
  aback deltapi 511.75 / sr
  delayw as
  out (as + aback * 0.5) * kenv * 0.015
endin
</CsInstruments>
<CsScore>
f 1 0 4096 -10 1 0.5 0.33333333 0.25 0.2 0.16666667 0.14285714 0.125 0.11111111 0.1 0.09090909 0.08333333 0.07692308 0.07142857 0.06666667 0.0625 0.05882353 0.05555556 0.05263158 0.05
{ 32 I
i 1 0 30 [110 * 2 ^ ($I / 24)]
}
e
</CsScore>
</CsoundSynthesizer>
