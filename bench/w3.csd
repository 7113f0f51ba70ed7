<CsoundSynthesizer>
; W3 for Csound: the 8 voices of w3.saol and w3.sco summed on a global audio bus that an effect
; instrument plays through four parallel combs and two allpasses in series, mixing the dry bus back in;
; 30 s at 44100 Hz, 441 periods a second, 16-bit mono WAV. comb and alpass take a decay time (to -60 dB)
; in place of a gain: g = 0.001 ^ (delay / time), so each time below is the one that gives the gain of
; w3.saol.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gabus init 0

; The decay time that makes a comb or allpass of delay idel feed back with gain ig.
opcode decay_for, i, ii
  idel, ig xin
  xout -3 * idel / log10(ig)
endop

instr 1
  kenv linseg 0, 0.1, 1, 29.9, 0
  gabus = gabus + oscili(kenv * 0.1, p4, 1)
endin

instr 2
  adry = gabus
  awet = comb(adry, decay_for(0.0297, 0.77), 0.0297) + comb(adry, decay_for(0.0371, 0.74), 0.0371) + \
         comb(adry, decay_for(0.0411, 0.72), 0.0411) + comb(adry, decay_for(0.0437, 0.7), 0.0437)
  awet = alpass(alpass(awet * 0.25, decay_for(0.005, 0.7), 0.005), decay_for(0.0017, 0.7), 0.0017)
  out adry * 0.6 + awet * 0.4
  gabus = 0
endin
</CsInstruments>
<CsScore>
f 1 0 4096 10 1
{ 8 I
i 1 0 30 [110 * 2 ^ ($I / 24)]
}
i 2 0 30
e
</CsScore>
</CsoundSynthesizer>
