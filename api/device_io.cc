/*
 * Makes one system call per function on a card handle and sorts its result into the outcomes the
 * retry and polling loops act on. Nothing here waits or tries again.
 */
#include "device_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zolt {

WriteResult write_frame(int fd, ConstBytes frame) {
  const ssize_t n = ::write(fd, frame.data(), frame.size());
  // Tested before the sign of n, so any other positive count is a partly taken frame.
  if (n == static_cast<ssize_t>(frame.size())) return {WriteOutcome::Whole, n, 0};
  if (n > 0) return {WriteOutcome::Short, n, 0};
  if (n == 0) return {WriteOutcome::Busy, 0, 0};
  const int err = errno;
  if (err == EBUSY) return {WriteOutcome::Busy, n, err};
  if (err == ENOKEY) return {WriteOutcome::MissingKey, n, err};
  return {WriteOutcome::Failed, n, err};
}

ReadResult read_answer(int fd, Bytes buffer) {
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n > 0) return {ReadOutcome::Answer, n, 0};
  if (n == 0) return {ReadOutcome::NotReady, 0, 0};
  const int err = errno;
  if (err == EAGAIN) return {ReadOutcome::NotReady, n, err};
  return {ReadOutcome::Failed, n, err};
}

void reset_channel(int fd) { ::ioctl(fd, ZOLT_IOCTL_CHANNEL_RESET, 0); }

}  // namespace zolt
