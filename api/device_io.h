// The three things the library does to a card handle: write a frame, read an
// answer, reset the channel. Every exchange classifies results the same way.
#pragma once

#include <sys/types.h>

#include "frame.h"

namespace zolt {

enum class WriteOutcome {
  Whole,       // the device took the whole frame
  Short,       // it took part of it
  Busy,        // EBUSY, or nothing transferred: the same frame may be written again
  MissingKey,  // ENOKEY: the stored key the frame names is not loaded
  Failed,      // any other errno
};

struct WriteResult {
  WriteOutcome outcome;
  ssize_t count;  // what write() returned
  int error;      // errno when count <= 0
};

// A write that returns 0 transferred nothing; whatever errno says it is retried
// like a busy device, so that it can never pass for a success.
WriteResult write_frame(int fd, ConstBytes frame);

enum class ReadOutcome {
  Answer,    // count bytes arrived
  NotReady,  // EAGAIN (or an empty read): no answer yet
  Failed,    // any other errno
};

struct ReadResult {
  ReadOutcome outcome;
  ssize_t count;
  int error;
};

ReadResult read_answer(int fd, Bytes buffer);

// Drops whatever the channel holds; its result is not examined.
void reset_channel(int fd);

}  // namespace zolt
