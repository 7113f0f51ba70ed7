<CsoundSynthesizer>
; W4 for Csound: the 48 voices of w4.saol and w4.sco, each a 4096-point sine read by oscili at a
; frequency that cpsmidinn computes every period from the key, a linseg pitch bend and a vibrato; the
; amplitude is a linseg envelope times a tremolo, scaled by an if/else on the bend's sign. The vibrato
; and the tremolo come from one user opcode (a k-rate oscili) called twice. 30 s at 44100 Hz, 441
; periods a second, 16-bit mono WAV.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

opcode sine_lfo, k, kk
  krate, kdepth xin
  kv oscili kdepth, krate, 1
  xout kv
endop

instr 1
  kamp linseg 0, 0.1, 1, 29.9, 0
  kbend linseg -1, 15, 1, 15, 0
  kfreq = cpsmidinn(p4 + kbend + sine_lfo(5, 0.2))
  ktrem = 1 + sine_lfo(3, 0.3)
  if kbend < 0 then
    ktrem = ktrem * 0.8
  else
    ktrem = ktrem * (1 - kbend * 0.2)
  endif
  out oscili(kamp * ktrem * 0.01, kfreq, 1)
endin
</CsInstruments>
<CsScore>
f 1 0 4096 10 1
{ 48 I
i 1 0 30 [40 + $I * 0.5]
}
e
</CsScore>
</CsoundSynthesizer>
