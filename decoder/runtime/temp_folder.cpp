/*
 * Makes one uniquely named folder per object with mkdtemp, keeps its path and last component, and
 * on close either reports where it is or deletes it with its contents.
 */
#include "runtime/temp_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "runtime/interrupt.h"
#include "util/errors.h"
#include "util/format.h"

run_folder::run_folder(const std::string& parent, bool keep, util::message_sink& out, bool signals)
    : keep_(keep), signals_(signals), out_(&out) {
  name_ = "orvane-XXXXXX";
  std::string tmpl = parent + "/" + name_;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    fatal_error(util::strformat("Fatal: couldn't make a temporary folder in '%s': %s.\n", parent.c_str(),
                                std::strerror(errno)));
  path_ = buf.data();
  // mkdtemp replaces the six X in place, so the length stays the same and the last 13 characters
  // of the path are the real name.
  name_ = path_.substr(path_.size() - name_.size());
  if (!keep_ && signals_) remove_on_abrupt_end(path_.c_str());
}

void run_folder::close() {
  if (!open_) return;
  // Cleared before any work, so the destructor's call after an explicit close does nothing.
  open_ = false;
  if (keep_) {
    util::print(*out_, "Temporary files kept in '%s'.\n", path_.c_str());
    out_->flush(util::channel::out);
    return;
  }
  if (signals_) remove_on_abrupt_end(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    util::print(*out_, "Warning: couldn't remove the temporary folder '%s': %s.\n", path_.c_str(), ec.message().c_str());
    out_->flush(util::channel::out);
  }
}
