// Files from the command line: inputs read in full or streamed, and outputs
// that appear under their name only once they are complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hex.h"
#include "zolt_cardops/unique_fd.h"

namespace zolt::tool {

using cardops::UniqueFd;

// SIGINT, SIGTERM and SIGHUP set a flag instead of ending the program, so
// that a half-written output is removed; long loops call check_interrupted.
void catch_interrupts();
void check_interrupted();

// What an input is read as. A stream's FIFO is opened as open(2) does, waiting
// for its writer. A log is read as it stands: it is opened without waiting,
// and another user's FIFO (which would hand its owner the reader, to stall or
// feed) is refused.
enum class Source { Stream, Log };

// An input named on the command line, "-" for standard input. A file that
// cannot be opened, or a directory, is a UsageError. Its name in messages is
// printable() of the path.
class Input {
 public:
  explicit Input(const std::string& path, Source source = Source::Stream);
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Its size when it is a regular file.
  std::optional<std::uint64_t> size() const { return size_; }
  // Reads until `buf` is full or the input ends; returns the count.
  std::size_t read_full(std::span<std::uint8_t> buf);
  // All of it, failing once it is longer than `limit`.
  Bytes read_all(std::size_t limit);

 private:
  UniqueFd fd_;
  std::string name_;
  std::optional<std::uint64_t> size_;
};

// What a new output file may show: the umask's mode, or its owner only.
enum class NewFile { Umask, Secret };

// An output named on the command line, "-" for standard output. A file is
// written under a temporary name in its directory (mode 0600 while it grows)
// and renamed into place by commit(); without commit (a failure, an
// interruption) the temporary file is removed and whatever stood under the
// name before stays. Only a file of this user's own is replaced (another
// user's is refused, as it would hand them the bytes); it keeps its permission
// bits, at most 0600 for a secret, and its group where this user belongs to
// it. A new one gets the mode `fresh` says. Symbolic links are refused; a
// device or FIFO named as the output is written directly, only when this user
// or root owns it (another user's FIFO would hand the bytes to that user).
class Output {
 public:
  explicit Output(const std::string& path, NewFile fresh = NewFile::Umask);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void commit();
  bool is_terminal() const;
  const std::string& name() const { return name_; }

 private:
  UniqueFd fd_;
  std::string name_;
  std::string path_;  // the final name; empty for standard output or a device
  std::string temp_;  // the temporary name while it exists
  NewFile fresh_;
};

}  // namespace zolt::tool
