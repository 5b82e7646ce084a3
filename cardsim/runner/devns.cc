#include "zolt_cardsim/runner/devns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/result.h"

namespace zolt::devns {
namespace {

using cardops::UniqueFd;

constexpr std::string_view kBoundDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

// Pseudo-terminals come from a devpts of the private /dev's own: a ptmx bound
// from the real /dev finds no devpts beside it, and the real devpts's own
// ptmx is mode 000. Group tty is not in a user namespace of ours, so the
// terminals keep the opener's group.
constexpr const char* kDevptsOptions = "newinstance,ptmxmode=0666,mode=0620";

struct Link {
  const char* name;
  const char* target;
};
constexpr Link kLinks[] = {
    {"fd", "/proc/self/fd"},       {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"},
    {"stderr", "/proc/self/fd/2"}, {"ptmx", "pts/ptmx"},
};

// A plain chroot's root is a folder of a mount outside it, which no path here names.
constexpr const char* kRootNoMount =
    "making / private (/ is no mount point, as in a plain chroot: bind-mount the chroot onto itself before "
    "entering it)";

bool root_is_a_mount() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (fields >> id >> parent >> devno >> root >> point && point == "/") return true;
  }
  return false;
}

int fail(std::string* error, const std::string& what, int err) {
  if (error) *error = support::sys_error(what, err).message;
  return -1;
}

// On failure errno is the failed call's (the close after it does not touch it).
bool write_text(const char* path, const std::string& text) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = ok ? 0 : errno;
  fd.reset();
  if (!ok) errno = err;
  return ok;
}

// *own_userns: whether a user namespace of our own was needed (no device nodes then).
int enter_namespace(bool* own_userns, std::string* error) {
  *own_userns = false;
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) return 0;
  *own_userns = true;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail(error, "unshare(CLONE_NEWUSER|CLONE_NEWNS)", errno);
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return fail(error, "writing the user namespace id maps", errno);
  return 0;
}

// Descriptors opened before /dev is covered, so that sources under the old
// /dev stay reachable through /proc/self/fd.
UniqueFd open_path(const std::string& path) { return UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)); }
std::string proc_path(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

struct Planned {
  std::string name;
  std::optional<UniqueFd> source;  // none: leave the empty file (or device node)
  bool char_device = false;        // with no source: a device node, not a file
};

int create_file(const std::string& name, std::string* error) {
  std::string path = "/dev/" + name;
  if (!UniqueFd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666)).ok())
    return fail(error, "creating " + path, errno);
  ::chmod(path.c_str(), 0666);  // whatever the umask says
  return 0;
}

// A character device node with /dev/null's numbers: it takes every write and
// reads as empty. 0, or the errno of mknod (EPERM in a user namespace).
int make_null_device(const std::string& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return errno;
  ::chmod(path.c_str(), 0666);  // whatever the umask says
  return 0;
}

int create_char_device(const std::string& name, std::string* error) {
  const std::string path = "/dev/" + name;
  if (const int err = make_null_device(path)) return fail(error, "making " + path, err);
  return 0;
}

int create_node(const Planned& p, std::string* error) {
  return p.char_device && !p.source ? create_char_device(p.name, error) : create_file(p.name, error);
}

std::vector<std::string> list_dev() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/dev")) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

bool listed_in_order(const std::vector<Planned>& cards) {
  std::vector<std::string> seen;
  for (auto& n : list_dev()) {
    auto it = std::find_if(cards.begin(), cards.end(), [&](const Planned& p) { return p.name == n; });
    if (it != cards.end()) seen.push_back(n);
  }
  if (seen.size() != cards.size()) return false;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i] != cards[i].name) return false;
  return true;
}

// The file system decides the listing order (tmpfs lists newest first); try
// newest-first creation, then oldest-first, and keep what reads back right.
int create_cards_in_order(const std::vector<Planned>& cards, std::string* error) {
  for (bool reverse : {true, false}) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const auto& p = reverse ? cards[cards.size() - 1 - i] : cards[i];
      if (create_node(p, error) != 0) return -1;
    }
    if (listed_in_order(cards)) return 0;
    for (const auto& p : cards) ::unlink(("/dev/" + p.name).c_str());
  }
  if (error) *error = "/dev does not list the card nodes in the order given";
  return -1;
}

int bind(const Planned& p, std::string* error) {
  if (!p.source) return 0;
  std::string target = "/dev/" + p.name;
  if (::mount(proc_path(*p.source).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return fail(error, "binding onto " + target, errno);
  return 0;
}

int plan_cards(const std::vector<Node>& nodes, bool own_userns, std::vector<Planned>* cards, std::string* error) {
  for (const auto& n : nodes) {
    Planned p{n.name, std::nullopt, n.char_device};
    // No device node can be made in a user namespace: the real /dev/null stands in.
    const std::string source = n.source.empty() && n.char_device && own_userns ? "/dev/null" : n.source;
    if (!source.empty()) {
      p.source = open_path(source);
      if (!p.source->ok()) return fail(error, source, errno);
    }
    cards->push_back(std::move(p));
  }
  return 0;
}

std::vector<Planned> plan_standard() {
  std::vector<Planned> out;
  for (auto name : kBoundDevices) {
    std::string path = "/dev/" + std::string(name);
    UniqueFd fd = open_path(path);
    if (fd.ok()) out.push_back(Planned{std::string(name), std::move(fd)});
  }
  return out;
}

int populate_standard(std::vector<Planned>& standard, std::string* error) {
  for (const auto& p : standard)
    if (bind(p, error) != 0) return -1;
  for (const auto& l : kLinks)
    if (::symlink(l.target, (std::string("/dev/") + l.name).c_str()) != 0)
      return fail(error, std::string("linking /dev/") + l.name, errno);
  if (::mkdir("/dev/shm", 01777) != 0 || ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return fail(error, "mounting /dev/shm", errno);
  if (::mkdir("/dev/pts", 0755) != 0) return fail(error, "creating /dev/pts", errno);
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, kDevptsOptions) != 0)
    return fail(error, "mounting a devpts on /dev/pts", errno);
  return 0;
}

}  // namespace

int enter_private_dev(const std::vector<Node>& nodes, const Options& options, std::string* error) {
  for (const auto& n : nodes) {
    if (n.name.empty() || n.name.find('/') != std::string::npos || n.name == "." || n.name == "..") {
      if (error) *error = "bad node name \"" + n.name + "\"";
      return -1;
    }
  }
  bool own_userns = false;
  if (enter_namespace(&own_userns, error) != 0) return -1;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    const int err = errno;
    return fail(error, err == EINVAL && !root_is_a_mount() ? kRootNoMount : "making / private", err);
  }
  // Sources are opened inside the new namespace (a bind needs a source mount
  // of the caller's own namespace) and before /dev is covered.
  std::vector<Planned> cards, standard;
  if (plan_cards(nodes, own_userns, &cards, error) != 0) return -1;
  if (options.standard_nodes) standard = plan_standard();
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
    return fail(error, "mounting a tmpfs on /dev", errno);
  for (const auto& p : standard)
    if (create_file(p.name, error) != 0) return -1;
  if (create_cards_in_order(cards, error) != 0) return -1;
  for (const auto& p : cards)
    if (bind(p, error) != 0) return -1;
  if (options.standard_nodes && populate_standard(standard, error) != 0) return -1;
  return 0;
}

int add_char_node(const std::string& name, std::string* error) {
  const std::string path = "/dev/" + name;
  const int err = make_null_device(path);
  if (err == 0) return 0;
  if (err != EPERM) return fail(error, "making " + path, err);
  if (create_file(name, error) != 0) return -1;
  if (::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return fail(error, "binding /dev/null onto " + path, errno);
  return 0;
}

bool available(std::string* why) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (why) *why = support::sys_error("pipe", errno).message;
    return false;
  }
  UniqueFd from_child(fds[0]), to_parent(fds[1]);
  const pid_t pid = ::fork();
  const int fork_err = errno;
  if (pid == 0) {
    from_child.reset();
    std::string error;
    int rc = enter_private_dev({{"zolt_devns_probe", ""}}, Options{}, &error);
    if (rc != 0) (void)!::write(to_parent.get(), error.data(), error.size());
    ::_exit(rc == 0 ? 0 : 1);
  }
  to_parent.reset();  // the child's end alone keeps the pipe open
  std::string message;
  char buf[256];
  for (ssize_t n; (n = ::read(from_child.get(), buf, sizeof buf)) > 0;)
    message.append(buf, static_cast<std::size_t>(n));
  from_child.reset();
  if (pid < 0) message = support::sys_error("fork", fork_err).message;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (why) *why = message.empty() ? "the private /dev could not be set up" : message;
    return false;
  }
  return true;
}

}  // namespace zolt::devns
