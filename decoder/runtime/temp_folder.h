#pragma once
// The folder of one run's temporary files. A bitstream is unpacked into files with fixed names
// (temp.sao, temp.sas, samp_N.aif ...); two runs sharing a -temp folder would read each other's.
// So each run makes a folder of its own inside the -temp folder, with mkdtemp, and unpacks there.
//
// The folder goes with its owner: at the end of the run, after a fatal or runtime error, and after
// an interruption that the main loop sees. A second signal that ends the program at once (see
// interrupt.h) removes it from the signal handler. A kept folder (-verbose) stays, and its place is
// printed when the run is done with it.
#include <string>

#include "util/messages.h"

class run_folder {
 public:
  // Makes "<parent>/orvane-XXXXXX". A parent that does not exist or cannot be written ends the
  // program with a message and status 1.
  // `signals`: the folder is also removed by the program's interrupt handler (see interrupt.h); a
  // library's run leaves the signals to its host. Its messages go to `out`.
  run_folder(const std::string& parent, bool keep, util::message_sink& out = util::console(), bool signals = true);
  ~run_folder() { close(); }
  run_folder(const run_folder&) = delete;
  run_folder& operator=(const run_folder&) = delete;

  // The folder as a path: the parent, "/" and the name, joined as every temporary path is.
  const std::string& path() const { return path_; }
  // Its name inside the parent: what names a file of the folder relative to the -temp folder.
  const std::string& name() const { return name_; }

  // Removes the folder and what it holds, or, when it is kept, says where it is. Once only.
  void close();

 private:
  std::string path_;
  std::string name_;
  bool keep_;
  bool signals_;
  util::message_sink* out_;
  bool open_ = true;
};
