/*
 * Loads the control library at run time and fills one table of function pointers, g_ctl, which
 * Ctl() hands out. The table is built in a local copy and stored only when each name has resolved,
 * so a failed load leaves g_ctl as it was.
 */
#include "ctl_library.h"

#include <dlfcn.h>

namespace zolt::console {
namespace {

CtlLibrary g_ctl;

}  // namespace

std::string LoadCtlLibrary(const char* path) {
  // Never closed: the console calls into it until it exits.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return why != nullptr ? why : "cannot be loaded";
  }
  CtlLibrary loaded;
  std::string missing;
// Keeps the first name that fails, for the message; the later lookups still run.
#define ZOLT_CTL_RESOLVE(name)                                                  \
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
