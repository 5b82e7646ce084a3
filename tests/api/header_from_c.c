/* The public header is valid C and the library links from a C program. */
#include <stdio.h>

#include "zolt_pcie_api.h"

int main(void) {
  char names[ZOLT_DEVNAME_MAX_SLOTS][256];
  int filled = -1;
  if (zolt_pcie_api_version() != ZOLT_API_VERSION) return 1;
  if (zolt_pcie_close_fd(-1) != ZOLT_ERR_RANGE) return 2;
  if (zolt_pcie_get_devnames(names, 0, &filled) != ZOLT_OK || filled != 0) return 3;
  printf("version %d\n", zolt_pcie_api_version());
  return 0;
}
