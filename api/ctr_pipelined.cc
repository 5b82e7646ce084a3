// zolt_pcie_cmd_run_ctr: SM4 counter mode with up to six frames in flight,
// lane 0 on the caller's handle and the others on the card discovery chose.
#include "ctr_engine.h"
#include "ctr_frames.h"
#include "zolt_pcie_api.h"

namespace zolt {
namespace {

// Check numbers and input maximum for check_ctr_arguments. They differ from those of
// zolt_pcie_cmd_run_ctr_org, so a check number also tells which of the two jobs refused its
// arguments.
constexpr CtrCheckSites kSites{.func = "zolt_pcie_cmd_run_ctr",
                               .max_len = ZOLT_CTR_MAX_LEN,
                               .handle = 1315,
                               .key = 1316,
                               .iv = 1317,
                               .input = 1318,
                               .too_long = 1319,
                               .too_short = 1320,
                               .output = 1321,
                               .out_len = 1322,
                               .capacity = 1323,
                               .init = 1325};
constexpr CtrJobSites kJob{.func = kSites.func, .short_write_filling = 1436, .short_write_draining = 1551};

// Adapter to the opener form that run_pipelined_ctr takes. It ignores its context pointer, which
// is why the call below can pass nullptr for ctx.
int open_discovered(void*, int* fd) { return zolt_pcie_open_fd(fd); }

}  // namespace
}  // namespace zolt

extern "C" ZOLT_EXPORT int zolt_pcie_cmd_run_ctr(int fd, int timeout_ms, int key_index, const unsigned char* key,
                                                 const unsigned char* iv, const unsigned char* in, int in_len,
                                                 unsigned char* out, int* out_len) noexcept {
  using namespace zolt;
  const CtrArgs a{fd, timeout_ms, key_index, key, iv, in, in_len, out, out_len};
  // A refused argument ends the call here, before run_pipelined_ctr is given any of the pointers.
  // Otherwise that run's rc is returned as it is.
  if (int rc = check_ctr_arguments(kSites, a)) return rc;
  return run_pipelined_ctr(kJob, a, {.first_fd = fd, .open = open_discovered, .ctx = nullptr}).rc;
}
