// The stand-in's state directory: any state file and key file are loaded or
// refused with a result code, never trusted past their sizes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "zolt_cardsim/standin/card_state.h"

namespace {

const std::string& state_dir() {
  // The directory is made on the first call and kept for the whole process, so later inputs
  // overwrite the same two files.
  static const std::string dir = [] {
    char d[] = "/tmp/zolt-fuzz-state-XXXXXX";
    if (!::mkdtemp(d)) std::abort();
    return std::string(d);
  }();
  return dir;
}

void put(const std::string& path, std::span<const std::uint8_t> bytes) {
  // O_TRUNC drops the previous input's bytes, which would otherwise remain as a tail behind a
  // shorter file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) std::abort();
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  zolt::fuzz::Input in(data, size);
  // The + 1 lets the state file take everything and keeps the modulus above zero. With size 10 and
  // a u16 of 25, split is 25 % 11 = 3: of the 8 bytes left, 3 go to ctlstate and 5 to keystore.
  const std::size_t split = in.u16() % (size + 1);
  const auto state = in.take(split);
  const auto keys = in.rest();
  put(state_dir() + "/ctlstate", state);
  put(state_dir() + "/keystore", keys);
  zolt::ctl::Card card(state_dir());
  zolt::ctl::CardState s;
  std::shared_ptr<const zolt::ctl::KeyList> k;
  (void)card.load(&s);
  (void)card.load_keys(&k);
  return 0;
}
