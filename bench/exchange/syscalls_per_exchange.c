/* N exchanges of CMD_RANDOM_GEN at log level 1, for `strace -c`: syscalls.sh
 * runs it for 0 and for N exchanges and reports the difference per exchange,
 * so the setup (card discovery, opening the handle) does not count. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zolt_pcie_api.h"

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 1000;
  int fd = -1, failed = 0;
  if (zolt_pcie_open_fd(&fd) != 0) return 1;
  for (int i = 0; i < rounds; ++i) {
    unsigned char req[48] = {0}, ans[2048];
    int len = sizeof ans;
    req[8] = 0x0D, req[9] = 0xC1, req[12] = 32;
    failed += zolt_pcie_cmd_run(fd, 0, 1000, req, sizeof req, ans, &len) != 0;
  }
  zolt_pcie_close_fd(fd);
  fprintf(stderr, "%d exchanges, %d failed\n", rounds, failed);
  return failed != 0;
}
