// A change of the key store and of a companion file beside it (the stand-in's
// card state, "ctlstate") made as one step, so that a crash at any point
// leaves both old or both new, and the emulator, which reads only the key
// store, sees the new keys the moment the change is made.
//
// The rename of the new key store over the old one is the change. Before it,
// the companion's new contents are written whole to "<store>.intent", headed
// by a comment line naming the companion and a digest of the key store being
// replaced:
//     # intent <companion> <sha256-hex of the old key store, or "none">
// After it, "<store>.intent" is renamed over the companion (its reader skips
// the comment). An intent file found later belongs to a writer that died: if
// the key store is still the one it names, the change never happened and the
// intent file is removed; otherwise the key store was replaced and the intent
// file is renamed over the companion. Every writer of the key store settles a
// leftover intent first, under the key store's lock.
#pragma once

#include <string>
#include <string_view>

#include "zolt_cardsim/keystore/state_dir.h"

namespace zolt::keystore {

// REQUIRES: the lock of `name` held. `old` is `name` as read under that lock.
// A failure before the key store is replaced leaves both files as they were;
// after that the change stands (and is finished by the next settle when a
// later step fails).
Status commit_with(const Dir& dir, const std::string& name, const FileText& old, std::string_view text,
                   const std::string& companion, std::string_view companion_text);
// REQUIRES: the lock of `name` held. Finishes or drops a change a crash cut short.
Status settle(const Dir& dir, const std::string& name);
// Whether a change of `name` awaits settling.
Result<bool> pending(const Dir& dir, const std::string& name);

}  // namespace zolt::keystore
