<CsoundSynthesizer>
; W1 for Csound: the voices of w1.saol and w1.sco, each a 4096-point sine read by oscili (linear
; interpolation) under a linseg attack/decay envelope, summed; 30 s at 44100 Hz, 441 periods a second,
; 16-bit mono WAV. bench/run sets the number of voices with --smacro:VOICES=n; at 64 (the default) the
; notes are those of w1.sco, and other counts spread the same range of pitches over n notes.
<CsOptions>
-d -m0 -W
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

instr 1
  kenv linseg 0, 0.1, 1, 29.9, 0
  out oscili(kenv * 0.014, p4, 1)
endin
</CsInstruments>
<CsScore>
#ifndef VOICES
#define VOICES #64#
#end
f 1 0 4096 10 1
{ $VOICES. I
i 1 0 30 [110 * 2 ^ ($I * 64 / $VOICES. / 24)]
}
e
</CsScore>
</CsoundSynthesizer>
