// The pipelined counter-mode job, apart from the face that calls it: the
// library's zolt_pcie_cmd_run_ctr (lane 0 the caller's handle, the other lanes
// on the card that discovery chose) and the card group, which runs each
// card's share with every lane on that card's own node. Built once into a
// static library that both shared libraries link; it keeps no state of its
// own and logs only through the exported writers, so that whichever library
// it sits in, its lines go to the one process log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctr_frames.h"

namespace zolt {

// Where the job's lanes get their handles.
struct CtrLanes {
  // Lane 0: the caller's handle, neither closed nor kept, and reset when the
  // job ends with a frame still in flight on it. -1: lane 0 is opened too.
  int first_fd = -1;
  // Opens one handle for a lane: 0, or the result the job ends with. The
  // handles it gives are closed with zolt_pcie_close_fd.
  int (*open)(void* ctx, int* fd) = nullptr;
  void* ctx = nullptr;
};

// The lines a job writes under its own name, and its two short-write checks.
struct CtrJobSites {
  const char* func;
  int short_write_filling;
  int short_write_draining;
};

// What kind of failure ended a job. The result alone cannot tell: an errno
// value may be the device's or the key probe's answer.
enum class CtrFailure {
  None,
  Answer,     // the card answered: a non-zero status word, or the key probe's result
  Transport,  // a write or read failed, timed out, was cut short or could not be opened
  Host,       // the counter buffer could not be allocated
};

struct CtrJobEnd {
  int rc = 0;
  CtrFailure failure = CtrFailure::None;
};

// Runs `a` (checked already: input length 1 to ZOLT_CTR_MAX_LEN, nothing
// null that the job reads) with up to six frames in flight. On success the
// output holds every byte and *a.out_len is the input length; otherwise the
// chunks done before the failure are in the output and *a.out_len is untouched.
CtrJobEnd run_pipelined_ctr(const CtrJobSites& sites, const CtrArgs& a, const CtrLanes& lanes);

}  // namespace zolt
