// What opening a card handle costs on the emulated card: the library's
// zolt_pcie_open_fd and close, against a bare open and close of the same node
// (the floor) and against one that also asks the file system its type after
// each open, as the library's card-node check did before it remembered FUSE
// mounts. The counter-mode job opens five handles a job, so this is the most
// of a short job's cost. Run it with run_open_bench.sh (under zolt-cardsim run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "zolt_pcie_api.h"

namespace {

constexpr const char* kNode = "/dev/zolt_pci0";

void BM_LibraryOpen(benchmark::State& state) {
  for (auto _ : state) {
    int fd = -1;
    if (zolt_pcie_open_fd(&fd) != 0) return state.SkipWithError("no card: run under zolt-cardsim run");
    zolt_pcie_close_fd(fd);
  }
}

void BM_BareOpen(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(kNode, O_RDWR | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("no card node");
    ::close(fd);
  }
}

void BM_OpenAskingTheFileSystem(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(kNode, O_RDWR | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("no card node");
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) state.SkipWithError("fstat or fstatfs failed");
    ::close(fd);
  }
}

BENCHMARK(BM_LibraryOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAskingTheFileSystem)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
