#pragma once
// The fixed orchestra the midi fuzz target plays its inputs on (also replayed by the evaluator comparison).
namespace fuzz {

inline const char* const midi_orchestra = R"(global {
  srate 1000;
  krate 100;
  outchannels 1;
}
instr zero(note, vel) preset 0 {
  ksig k;
  k = MIDIctrl[7] + MIDIbend + MIDItouch + released + channel;
  output(note * vel + k);
}
instr one(note, vel) preset 1 2 {
  output(cpsmidi(note) * vel * MIDIctrl[note]);
}
instr two(note) preset 127 {
  output(note);
}
)";

}  // namespace fuzz
