// The descriptor owner: closed exactly once, by its owner of the moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "zolt_cardops/unique_fd.h"

namespace zolt::cardops {
namespace {

// Follows one descriptor through moves, release and reset, asking the kernel whether its number is
// still open. The number is kept in raw so it can be checked once the owners are gone.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceByItsOwner) {
  int raw = -1;
  {
    UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = a.get();
    ASSERT_TRUE(a.ok());
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = d.release();
  EXPECT_FALSE(d.ok());
  EXPECT_TRUE(is_open(raw));
  // Ownership is taken back here, so the empty reset() that follows closes it.
  d.reset(raw);
  d.reset();
  EXPECT_FALSE(is_open(raw));
}

}  // namespace
}  // namespace zolt::cardops
