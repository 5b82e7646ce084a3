// Open handles of this process and what each one's login holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zoltctl.h"

namespace zolt::ctl {

struct Device {
  std::string name;
  bool logged_in = false;
  std::uint32_t epoch = 0;  // the card's credential epoch at login
};

ZoltDevHandle open_handle(const std::string& name);
bool close_handle(ZoltDevHandle h);
// Runs `body` on the handle's device, calls on all handles serialised;
// ZOLT_CTL_ERR_HANDLE for a handle that is not open.
int with_device(ZoltDevHandle h, const std::function<int(Device&)>& body);

// One line "<function> <detail> -> <code>" to $ZOLT_CTL_TRACE, when set.
void trace(const char* function, const std::string& detail, int code);

}  // namespace zolt::ctl
