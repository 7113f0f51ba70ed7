#pragma once
// The control-cycle scheduler: the clock, the tempo, and the pending events.

struct scheduler {
  float now = 0;          // start time of the current control period, seconds
  bool running = true;    // the main loop runs while it is set
  float tempo = 60;       // beats per minute
  float prev_tempo = 60;  // before the last tempo change
  float tempo_time = 0;   // `now` at the last tempo change
};
