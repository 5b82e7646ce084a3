/*
 * Feeds a stream through one reused buffer: read a job, transform it in place, write it, advance
 * the counter. stream_ctr owns the loop and the counter, and run_ctr_job sends each job to the
 * group or the card and turns failures into exceptions.
 */
#include "ctr_stream.h"

#include <string>
#include <vector>

#include "cli.h"
#include "codes.h"
#include "group.h"
#include "io.h"
#include "zolt_cardops/card_status.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {

void run_ctr_job(const CtrSettings& s, const Block& iv, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  if (s.group != nullptr) {
    const int rc = zolt_cardgroup_sm4_ctr(s.group, static_cast<int>(s.timeout_ms), s.key_index, s.key, iv.data(), data,
                                          size, data);
    if (rc == 0) return;
    check_interrupted();
    group_failed("the job at byte " + std::to_string(offset), rc);
  }
  const int length = static_cast<int>(size);
  int out_len = length;
  const auto job = s.serial ? zolt_pcie_cmd_run_ctr_org : zolt_pcie_cmd_run_ctr;
  const int rc = job(s.fd, static_cast<int>(s.timeout_ms), s.key_index, s.key, iv.data(), data, length, data, &out_len);
  // A result of 0 with a different length is also a failure, since the caller would write out
  // bytes the job did not produce.
  if (rc == 0 && out_len == length) return;
  check_interrupted();  // a signal during the job shows as EINTR from the device
  const std::string where = "the job at byte " + std::to_string(offset);
  if (rc == cardops::kProbeNoKey && s.key_index != 0)
    throw Failure("the card holds no SM4 key with index " + std::to_string(s.key_index));
  if (rc == 0) throw Failure(where + " returned " + std::to_string(out_len) + " bytes of " + std::to_string(length));
  throw Failure(where + " failed: " + describe_result(rc));
}

CtrTotals stream_ctr(const CtrSettings& s, Input& in, Output& out, Progress& progress) {
  std::vector<std::uint8_t> buf(s.job_size);
  Block counter = s.iv;
  CtrTotals t;
  for (;;) {
    check_interrupted();
    // read_full comes back short only at the end of input, so just the last job may be partial,
    // even from a pipe.
    const std::size_t n = in.read_full(buf);
    if (n == 0) break;
    check_interrupted();
    run_ctr_job(s, counter, buf.data(), n, t.bytes);
    out.write({buf.data(), n});
    t.bytes += n;
    ++t.jobs;
    progress.advance(n);
    if (n < buf.size()) break;
    // A job of 2097152 bytes moves the counter on by 131072 blocks, so the next job continues the
    // key stream without a gap or a repeat.
    cardops::counter_add(counter, n / 16);  // a full job is a whole number of blocks
  }
  return t;
}

}  // namespace zolt::tool
