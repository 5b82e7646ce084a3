// A fault at the Nth file step of this process: the calls below, made by the
// stand-in control library or the key store, are taken here first (this
// file's definitions come before the C library's in the symbol search). A
// file step is a call that changes the file system: a create, a write to a
// regular file, an fsync, a rename, an unlink, a mkdir.
#pragma once

namespace zolt::test::fault {

enum class Mode {
  kOff,   // count only
  kKill,  // SIGKILL just before step N: the change stops where a crash would stop it
  kFail,  // step N fails with ENOSPC (EIO for fsync), as on a full disk; later steps run
};

void arm(Mode mode, long step);
// Steps seen since the last arm().
long steps();

}  // namespace zolt::test::fault
