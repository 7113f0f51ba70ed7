#pragma once
// Interruption by the user or the system (SIGINT, SIGTERM, SIGHUP). The handler only records the
// signal; the main loop looks once per control period and ends the run the way a fatal error does, so
// the output file is finished with what was rendered.

// Installs the handlers. A second signal before the output is being finished ends the program at once,
// for a run that does not come to its next period (a long start-up); once finishing has begun, further
// signals are only recorded, so a second Ctrl-C cannot cut the file short.
void catch_interrupts();

// The number of the signal that interrupted the run, 0 while none came.
int interrupt_signal();

// From here on the output is being finished.
void finishing_output();

// The folder (one level of plain files) that a second signal removes before it ends the program at
// once, since nothing else will; nullptr withdraws it. The path is copied; a path too long for the
// handler's buffer is not taken.
void remove_on_abrupt_end(const char* folder);
