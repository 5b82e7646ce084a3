// The simulated card's state directory and the files in it, opened so that
// another local user cannot plant a link or a file of their own there.
//
// A directory is used only when it is owned by the effective user and not
// writable by group or others, and every directory above it is owned by root
// or by that user and either not writable by group or others or sticky (as
// /tmp: nobody else can move our entries there). Links are resolved once for
// the directories above; after that every level is opened without following
// a link, so a link swapped in later is refused. Files are opened without
// following links and are used only when they are regular and owned by the
// user; new contents go to a fresh file made with O_EXCL, which replaces the
// old one by rename, and the directory is synced.
#pragma once

#include <atomic>
#include <chrono>

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/result.h"

namespace zolt::keystore {

using cardops::UniqueFd;
using support::Result;
using support::Status;

// Inside a user namespace that maps only some users (the emulator's runner
// makes one for every user but root), every other owner, root's among them,
// shows as the overflow user, and a directory's real owner cannot be checked.
// A directory of such an owner above the state directory is trusted there only
// when it was checked outside: note_checked_dirs(), called before the namespace
// is entered, checks the existing directories above the state directory with
// their real owners and names them (device:inode, comma-separated) in
// $ZOLT_CARD_CHECKED_DIRS for the processes started inside. Without that note
// such a directory is refused.
inline constexpr const char* kCheckedDirsVariable = "ZOLT_CARD_CHECKED_DIRS";
Status note_checked_dirs();

// $ZOLT_CARD_STATE_DIR, else $XDG_STATE_HOME/zolt-card, else <home>/.local/state/zolt-card
// with the home from $HOME or else the password database. Never a shared directory.
Result<std::string> state_dir_path();

// How far a directory holding the card's files must be the user's own.
enum class DirTrust {
  kPrivate,  // the state directory: owned by the user, not writable by group or others
  kShared,   // a key file given by its path may lie in a sticky directory such as /tmp, or one of root's:
             // the checks of every file opened there carry it
};

struct Dir {
  std::string path;
  UniqueFd fd;  // not open: the directory does not exist (and was not to be made)
};

// Opens `path` after the checks above. With `create`, a missing directory is
// made 0700, and so is each missing level above it, each only inside a
// directory that passed the checks.
Result<Dir> open_dir(const std::string& path, bool create, DirTrust trust = DirTrust::kPrivate);

// What identifies one version of a file: a replaced file is a new inode, an
// edited one has a new change time.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec ctime{};
  timespec mtime{};
  bool operator==(const Stamp& o) const;
};

struct FileText {
  bool exists = false;
  std::string text;
  Stamp stamp;
  UniqueFd fd;  // the file read, still open
};

// Opens `name` after the checks; a missing file (or directory) gives exists = false.
Result<FileText> open_file(const Dir& dir, const std::string& name);
// Reads the whole of an opened file into its text.
Status read_text(FileText& file);
Result<FileText> read_file(const Dir& dir, const std::string& name);
// Writes <name>.tmp afresh, renames it over <name> and syncs the directory.
// The rename is the change: a failure before it leaves <name> as it was and
// no <name>.tmp; once it is done the change stands, and a failed sync of the
// directory after it only says so on stderr.
Status replace_file(const Dir& dir, const std::string& name, std::string_view data);
// The steps of replace_file for changes of several files: <name>.tmp written
// and synced; then renamed over <name> (a failure removes <name>.tmp).
Status write_temp(const Dir& dir, const std::string& name, std::string_view data);
Status install_temp(const Dir& dir, const std::string& name);
// Renames `from` over `to` in the directory; removes `name` (none there is no error).
Status rename_file(const Dir& dir, const std::string& from, const std::string& to);
Status remove_file(const Dir& dir, const std::string& name);
// Syncs the directory after a step that is done already: a failure is only reported on stderr.
void sync_dir(const Dir& dir);
// How long lock_file waits for a lock another process holds: for ever by
// default; with a limit it gives up after `limit`, or as soon as *cancel is set.
struct LockWait {
  std::chrono::milliseconds limit{-1};  // negative: no limit
  const std::atomic<bool>* cancel = nullptr;
};
// An flock on <name>.lock, held while the descriptor lives.
Result<UniqueFd> lock_file(const Dir& dir, const std::string& name, int op, const LockWait& wait = {});

}  // namespace zolt::keystore
