#include "ctl_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zolt::console {
namespace {

CtlLibrary g_ctl;

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why `what` (the file, or a folder above it) is not to be trusted, or "".
std::string Untrusted(const std::string& what, const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return what + " is owned by user " + std::to_string(st.st_uid) + ", not by root or you";
  if ((st.st_mode & S_IWOTH) != 0) return what + " can be changed by others (mode " + ModeText(st.st_mode) + ")";
  if ((st.st_mode & S_IWGRP) != 0) return what + " can be changed by its group (mode " + ModeText(st.st_mode) + ")";
  return {};
}

// A library's constructor runs as soon as it is loaded, with this process's
// rights (root's, for the administrator): a file is loaded only when it and
// every folder above it, links resolved, are root's or this user's and closed
// to writing by group and others, so that nobody else can have put it there
// or swap it before it loads. A sticky folder such as /tmp counts as
// writable by others. Returns why it is refused, or "" with the resolved name
// in *resolved, the one to load.
std::string CheckLibraryFile(const char* path, std::string* resolved) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
  if (!real) return std::strerror(errno);
  const std::string name = real.get();
  std::vector<std::string> chain{"/"};
  for (auto at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1))
    chain.push_back(name.substr(0, at));
  chain.push_back(name);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const bool file = i + 1 == chain.size();
    struct stat st {};
    if (::lstat(chain[i].c_str(), &st) != 0) return chain[i] + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return chain[i] + " changed while it was checked";
    if (file && !S_ISREG(st.st_mode)) return "not a regular file";
    if (std::string why = Untrusted(file ? "it" : "the folder " + chain[i], st); !why.empty())
      return why +
             "; a control library is loaded only from a file and folders that nobody but root or you "
             "can change";
  }
  *resolved = name;
  return {};
}

}  // namespace

std::string LoadCtlLibrary(const char* path) {
  // A name without '/' is the loader's to look up, in the system's folders, as
  // for a linked program; a file named by path is checked first.
  std::string file = path;
  if (std::strchr(path, '/') != nullptr) {
    if (std::string why = CheckLibraryFile(path, &file); !why.empty()) return std::string(path) + ": " + why;
  }
  // Never closed: the console calls into it until it exits.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return why != nullptr ? why : "cannot be loaded";
  }
  CtlLibrary loaded;
  std::string missing;
#define ZOLT_CTL_RESOLVE(name)                                                   \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(handle, #name)); \
  if (loaded.name == nullptr && missing.empty()) missing = #name;
  ZOLT_CTL_FUNCTIONS(ZOLT_CTL_RESOLVE)
#undef ZOLT_CTL_RESOLVE
  if (!missing.empty()) {
    ::dlclose(handle);
    return std::string(path) + ": not a control library (no function " + missing + ")";
  }
  g_ctl = loaded;
  return {};
}

const CtlLibrary& Ctl() { return g_ctl; }

}  // namespace zolt::console
