// Prints the log settings as the library reads them from the environment, and
// whether this process runs with more rights than the one that started it.
#include <sys/auxv.h>

#include <cstdio>

#include "log.h"

int main() {
  std::printf("secure=%lu level=%d path=[%s] name=[%s] size=%ld\n", ::getauxval(AT_SECURE), _log_level(),
              _log_filepath(), _log_filename(), _log_filesize());
  return 0;
}
