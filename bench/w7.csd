<CsoundSynthesizer>
; W7 for Csound: the 16 voices of w7.saol and w7.sco, oscili sines under a linseg envelope panned across
; two global audio buses that an effect instrument plays, per side, through a chorus (vdelay on its own
; line, at a delay that a k-rate oscili sweeps) and four parallel combs into two alpasses in series. A
; control instrument sets the chorus depth, a global k-rate variable, every period. 30 s at 44100 Hz,
; 441 periods a second, 16-bit stereo WAV. comb and alpass take a decay time (to -60 dB) in place of a
; gain, as in w3.csd.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 2
0dbfs = 1

gkdepth init 20
galeft init 0
garight init 0

; The decay time that makes a comb or allpass of delay idel feed back with gain ig.
opcode decay_for, i, ii
  idel, ig xin
  xout -3 * idel / log10(ig)
endop

; One side of the effect: the chorus (delay in samples 1000 plus the sweep, read from a line of 4096
; samples) and the reverberator, the first comb and allpass delays given, the others as in w7.saol.
opcode side, a, akiiiiii
  ain, krate, ic1, ic2, ic3, ic4, ia1, ia2 xin
  kswing oscili gkdepth, krate, 1
  adel = (1000 + kswing) * 1000 / sr
  ax = ain + vdelay(ain, adel, 4096 * 1000 / sr) * 0.7
  awet = comb(ax, decay_for(ic1, 0.77), ic1) + comb(ax, decay_for(ic2, 0.74), ic2) + \
         comb(ax, decay_for(ic3, 0.72), ic3) + comb(ax, decay_for(ic4, 0.7), ic4)
  awet = alpass(alpass(awet * 0.25, decay_for(ia1, 0.7), ia1), decay_for(ia2, 0.7), ia2)
  xout ax * 0.5 + awet * 0.3
endop

instr 1
  gkdepth line 20, 30, 300
endin

instr 2
  kenv linseg 0, 0.1, 1, 29.9, 0
  as = oscili(kenv * 0.05, p4, 1)
  galeft = galeft + as * (1 - p5)
  garight = garight + as * p5
endin

instr 3
  aleft side galeft, 0.31, 0.0297, 0.0371, 0.0411, 0.0437, 0.005, 0.0017
  aright side garight, 0.37, 0.0301, 0.0367, 0.0417, 0.0431, 0.0053, 0.0019
  outs aleft, aright
  galeft = 0
  garight = 0
endin
</CsInstruments>
<CsScore>
f 1 0 4096 10 1
i 1 0 30
{ 16 I
i 2 0 30 [110 * 2 ^ ($I / 24)] [$I / 15]
}
i 3 0 30
e
</CsScore>
</CsoundSynthesizer>
