// _check_key_exist: the exported face of the key probe. Kept apart from the
// probe itself, which the counter-mode engine carries into other libraries.
#include "key_probe.h"
#include "zolt_pcie_api.h"

extern "C" ZOLT_EXPORT int _check_key_exist(int fd, int64_t timeout_us, int key_type, int key_index) noexcept {
  return zolt::check_key_exist(fd, timeout_us, key_type, key_index, false);
}
