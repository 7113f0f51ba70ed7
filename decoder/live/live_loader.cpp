// Finding and loading the live module. Its place follows from the program's own: beside it in the build
// directory, or where the installed program's prefix keeps it (ORVANE_LIVE_INSTALLED_DIR, relative to
// the program's directory). It is never taken from the environment or the command line, which would let
// whoever sets them run their code inside the program.
#include "live/live_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "live/signals_held.h"
#include "util/format.h"

namespace {

// The program's own file, as the kernel knows it (whatever the name it was started by).
bool own_path(std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string module_path(const std::string& program) {
  const std::filesystem::path dir = std::filesystem::path(program).parent_path();
  const std::filesystem::path beside = dir / ORVANE_LIVE_MODULE_NAME;
  struct stat st;
  if (stat(beside.c_str(), &st) == 0) return beside.string();
  return (dir / ORVANE_LIVE_INSTALLED_DIR / ORVANE_LIVE_MODULE_NAME).lexically_normal().string();
}

// The dynamic loader's reason, without the path it starts with (the message names it already).
std::string loader_reason(const std::string& path) {
  const char* e = dlerror();
  std::string reason = e ? e : "unknown error";
  if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
  return reason;
}

live_module_load load() {
  live_module_load m;
  std::string program;
  if (!own_path(program)) {
    m.error = util::strformat("Couldn't load orvane's live module: the program's own path is unknown (%s).",
                              std::strerror(errno));
    return m;
  }
  const std::string path = module_path(program);
  auto refused = [&](const std::string& reason) {
    m.error = util::strformat("Couldn't load orvane's live module '%s': %s.", path.c_str(), reason.c_str());
    return m;
  };
  // The sound libraries' initialisation may start threads: they must not take the interruptions.
  signals_held held;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return refused(loader_reason(path));
  using entry = const live_module_table* (*)();
  dlerror();
  auto find = reinterpret_cast<entry>(dlsym(handle, ORVANE_LIVE_MODULE_ENTRY));
  const live_module_table* table = find ? find() : nullptr;
  if (!table || !table->build || std::strcmp(table->build, live_module_build) != 0) {
    const std::string reason =
        !find    ? loader_reason(path)
        : !table ? std::string("its table is missing")
                 : util::strformat("it is of another build (%s; this orvane is %s)",
                                   table->build ? table->build : "none", live_module_build);
    dlclose(handle);
    return refused(reason);
  }
  m.table = table;
  return m;
}

}  // namespace

const live_module_load& live_module() {
  static const live_module_load loaded = load();
  return loaded;
}
