#pragma once
// The live module, loaded the first time a live function asks for it and kept for the rest of the run:
// its devices' threads may call into it until the program ends.
#include <string>

#include "live/live_module.h"

struct live_module_load {
  const live_module_table* table = nullptr;   // none when the module could not be loaded
  std::string error;                          // then why, naming the module's path
};

const live_module_load& live_module();
