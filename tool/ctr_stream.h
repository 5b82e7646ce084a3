// SM4 counter mode on the card over a stream longer than one job: job after
// job through the library, the counter carried on from one to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cli.h"
#include "io.h"
#include "progress.h"
#include "zolt_cardgroup.h"
#include "zolt_cardops/counter.h"

namespace zolt::tool {

using Block = cardops::CounterBlock;

struct CtrSettings {
  int fd = -1;
  zolt_cardgroup* group = nullptr;          // when set, the jobs go to the card group instead of `fd`
  unsigned timeout_ms = kDefaultTimeoutMs;  // of each job
  int key_index = 0;                        // non-zero: the card's stored key
  const std::uint8_t* key = nullptr;        // 16 bytes, when key_index is 0
  Block iv{};
  std::size_t job_size = 0;  // a multiple of 16, within the job's maximum (the group's: kGroupMaxJob)
  bool serial = false;       // zolt_pcie_cmd_run_ctr_org instead of the pipelined job
};

struct CtrTotals {
  std::uint64_t bytes = 0;
  std::uint64_t jobs = 0;
};

// The largest job the tool gives the card group at once.
inline constexpr std::size_t kGroupMaxJob = std::size_t{64} << 20;

// One job through the library or the group, in place; throws a Failure naming where.
void run_ctr_job(const CtrSettings& s, const Block& iv, std::uint8_t* data, std::size_t length, std::uint64_t offset);

// Reads `in` to its end and writes the result to `out` (not committed).
CtrTotals stream_ctr(const CtrSettings& s, Input& in, Output& out, Progress& progress);

}  // namespace zolt::tool
