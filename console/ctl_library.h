// The card's control library, loaded when the console starts rather than linked:
// the console then answers --help and --version, and says what is missing, on a
// machine without the library. Every call goes through Ctl().
#pragma once

#include <string>

#include "zoltctl.h"

namespace zolt::console {

// Every function of the control library the console calls.
// clang-format off
#define ZOLT_CTL_FUNCTIONS(X) \
  X(ZoltCtlScanDevice) \
  X(ZoltCtlOpenDevice) \
  X(ZoltCtlCloseDevice) \
  X(ZoltCtlListAdmin) \
  X(ZoltCtlRequestPwdHashEncPublicKey) \
  X(ZoltCtlEncryptPwdHash) \
  X(ZoltCtlLogin) \
  X(ZoltCtlLogout) \
  X(ZoltCtlDeviceFormat) \
  X(ZoltCtlDeviceInitRestoreFactory) \
  X(ZoltCtlDeviceInit) \
  X(ZoltCtlBackup) \
  X(ZoltCtlCheckBackupInfoValid) \
  X(ZoltCtlRecover) \
  X(ZoltCtlListKey) \
  X(ZoltCtlGenerateKey) \
  X(ZoltCtlDestroyKey) \
  X(ZoltCtlImportPlainKey) \
  X(ZoltCtlImportKey) \
  X(ZoltCtlExportKey) \
  X(ZoltCtlChangePrivateKeyAccessRight)
// clang-format on

struct CtlLibrary {
#define ZOLT_CTL_MEMBER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses): a name
  ZOLT_CTL_FUNCTIONS(ZOLT_CTL_MEMBER)
#undef ZOLT_CTL_MEMBER
};

// The name under which a program linked with the library would find it: its soname.
inline constexpr const char kCtlLibraryName[] = "libzoltctl.so";

// Loads the library (a file when `path` holds a '/', else a name the loader looks up
// as for a linked program) and resolves every function. Returns "" on success, else
// why it failed. Called once, before the menus.
std::string LoadCtlLibrary(const char* path);

// REQUIRES: LoadCtlLibrary succeeded.
const CtlLibrary& Ctl();

}  // namespace zolt::console
