// serve --pid-file: the daemon's pid in a file of its own user, removed when
// the daemon ends.
#pragma once

#include <string>

#include "zolt_cardsim/result.h"

namespace zolt::cardsim {

class PidFile {
 public:
  PidFile() = default;
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // Refuses a name that holds anything but a regular file of this user (a
  // planted link, a FIFO, someone else's file). The pid goes to a fresh file
  // beside it (made with O_EXCL) that is renamed over the name, so nothing at
  // the name is ever opened: whatever is planted there after the check is
  // replaced, not written through, and a FIFO cannot hold the daemon up.
  support::Status write(const std::string& path);

 private:
  std::string path_;
};

}  // namespace zolt::cardsim
