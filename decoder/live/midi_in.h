#pragma once
// Live MIDI input from a port. The device's callback puts each channel message into a lock-free ring;
// the renderer takes them at the start of every control period.
#include <memory>
#include <string>

struct midi_message {
  unsigned char status = 0, data1 = 0, data2 = 0;
};

class midi_in {
 public:
  struct impl;
  explicit midi_in(std::unique_ptr<impl> p);
  ~midi_in();
  midi_in(const midi_in&) = delete;
  midi_in& operator=(const midi_in&) = delete;

  // Takes the next waiting channel message; false when none waits.
  bool next(midi_message& m);
  // Messages lost because the ring was full.
  long long dropped() const;
  const std::string& name() const;

 private:
  std::unique_ptr<impl> p_;
};

// False when this program was built without MIDI input, or its live module cannot be loaded (the first
// of these calls loads it).
bool midi_input_available();

// Opens the port named by `choice` (a number of the listing, or part of a port name); on failure returns
// none and sets `error` to a message.
std::unique_ptr<midi_in> open_midi_in(const std::string& choice, std::string& error);

// Prints the input ports, numbered (or why there is no MIDI input).
void list_midi_ports();
