// A live module of another build, at the module's place: the program must refuse it before it calls
// anything in it (every part here is none).
#include "live/live_module.h"

namespace {

constexpr live_module_table table = {"orvane 0.0.0 live other", nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const live_module_table* orvane_live_module_table() {
  return &table;
}
