// A private /dev for one process: a fresh tmpfs on /dev in a mount namespace of
// its own, holding the card nodes a test or the emulator's runner asks for, in
// the listing order asked for, plus what ordinary programs need there.
#pragma once

#include <string>
#include <vector>

namespace zolt::devns {

struct Node {
  std::string name;    // entry under /dev
  std::string source;  // empty: an empty regular file (mode 0666); else bind-mounted onto /dev/<name>
  // With an empty source: a character device (mode 0666) with the numbers of
  // /dev/null instead of the file. In a user namespace, where no device node
  // can be made, the real /dev/null is bound there instead.
  bool char_device = false;
};

struct Options {
  // Also null, zero, full, random, urandom, tty (when present), shm, pts (a
  // devpts of its own, so that pseudo-terminals can be opened; a terminal of
  // the real devpts has no name there), and the links ptmx (to pts/ptmx),
  // fd, stdin, stdout, stderr.
  bool standard_nodes = true;
};

// In the calling process (normally a freshly forked child): enters a private
// mount namespace (with a user namespace mapping the caller's ids when not
// root), makes / recursively private and mounts a tmpfs on /dev holding exactly
// `nodes` (and the standard ones). readdir("/dev") lists the card nodes in the
// order given, card nodes before the standard ones. Returns 0, or -1 with
// *error set (the process may then be half set up: let it exit).
int enter_private_dev(const std::vector<Node>& nodes, const Options& options, std::string* error);

// After enter_private_dev (with the standard nodes): adds /dev/<name> as a
// character device node as Node::char_device makes it. 0, or -1 with *error set.
int add_char_node(const std::string& name, std::string* error);

// Whether enter_private_dev can work here (tried in a forked child); *why
// says why not.
bool available(std::string* why);

}  // namespace zolt::devns
