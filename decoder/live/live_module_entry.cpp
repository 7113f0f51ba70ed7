// The live module's table: what the program finds in it once it has loaded it.
#include "live/live_module.h"

namespace {

constexpr live_module_table table = {
    live_module_build,
#ifdef ORVANE_LIVE_AUDIO
    &open_rtaudio_out,
    &list_rtaudio_devices,
#else
    nullptr,
    nullptr,
#endif
#ifdef ORVANE_LIVE_MIDI
    &open_rtmidi_in,
    &list_rtmidi_ports,
#else
    nullptr,
    nullptr,
#endif
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const live_module_table* orvane_live_module_table() {
  return &table;
}
