<CsoundSynthesizer>
; W5 for Csound: the 24 voices of w5.saol and w5.sco, 4-operator FM on a 4096-point sine, each operator
; an oscili. The top operator feeds its own previous sample back into its frequency, which in Csound
; needs a block of one sample: a user opcode with setksmps 1. The top modulates the third; the third and
; a fixed-frequency second modulate the carrier; linseg envelopes for the amplitude and the index. 30 s
; at 44100 Hz, 441 periods a second, 16-bit mono WAV.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

; An oscili whose frequency is ifreq * 3 plus its own previous sample times ifreq * 0.7.
opcode feedback_op, a, i
  ifreq xin
  setksmps 1
  ay init 0
  ay oscili 1, ifreq * 3 + ay * ifreq * 0.7, 1
  xout ay
endop

instr 1
  kenv linseg 0, 0.05, 1, 29.95, 0
  kindex line 2 * p4, 30, 0.5 * p4
  atop feedback_op p4
  amid oscili 1, p4 * 2 + atop * kindex, 1
  aside oscili 1, p4 * 1.5, 1
  out oscili(kenv * 0.02, p4 + (amid + aside) * kindex, 1)
endin
</CsInstruments>
<CsScore>
f 1 0 4096 10 1
{ 24 I
i 1 0 30 [110 * 2 ^ ($I / 24)]
}
e
</CsScore>
</CsoundSynthesizer>
