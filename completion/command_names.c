/* Prints the library's command names, one a line, for the shell completion
 * made at build time. */
#include <stdio.h>

#include "zolt_pcie_cmd.h"

int main(void) {
  for (unsigned i = 0; zolt_cmd_name(i) != NULL; i++) puts(zolt_cmd_name(i));
  return 0;
}
