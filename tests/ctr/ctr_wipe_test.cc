// The serial job keeps its frames on its own stack: whatever way it ends, the
// caller's key is not left there. The job runs on a thread whose stack the test
// owns, which it searches for the key once the thread is gone.
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <functional>

#include "ctr_device.h"

namespace zolt::ctr_test {
namespace {

using cardsim::Client;
using cardsim::Target;
constexpr std::size_t kStackSize = 1 << 20;

struct StackRun {
  std::function<void()> body;
  static void* start(void* self) {
    static_cast<StackRun*>(self)->body();
    return nullptr;
  }
};

// Runs `body` on a thread with `stack` as its stack.
bool run_on_stack(std::span<std::uint8_t> stack, std::function<void()> body) {
  StackRun run{std::move(body)};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstack(&attr, stack.data(), stack.size()) == 0 &&
            pthread_create(&thread, &attr, StackRun::start, &run) == 0;
  pthread_attr_destroy(&attr);
  return ok && pthread_join(thread, nullptr) == 0;
}

// Byte by byte: the sanitizer may still mark parts of a finished thread's stack.
__attribute__((no_sanitize("address"))) int copies_of(std::span<const std::uint8_t> hay, const Block& needle) {
  int n = 0;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && hay[i + k] == needle[k]) ++k;
    n += k == needle.size();
  }
  return n;
}

struct WipeCase {
  const char* name;
  std::function<bool(Client&)> arm;
  int result;
  int timeout_ms = kTimeoutMs;
};
void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.name; }

const Target kCard = Target::node(kNode);

const WipeCase kWipeCases[] = {
    {.name = "success", .arm = [](Client&) { return true; }, .result = 0},
    {.name = "write_error_on_the_second_frame",
     .arm = [](Client& c) { return c.fail_writes(kCard, EIO, 1, 1); },
     .result = EIO},
    {.name = "read_error", .arm = [](Client& c) { return c.fail_reads(kCard, EIO, 1, 0); }, .result = EIO},
    {.name = "time_out",
     .arm = [](Client& c) { return c.withhold_answers(kCard, 1, 1); },
     .result = ZOLT_ERR_TIMEOUT,
     .timeout_ms = 200},
};

class SerialWipe : public CtrDevice, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(SerialWipe, NoCopyOfTheKeyLeftOnTheStack) {
  const auto& c = GetParam();
  ASSERT_TRUE(c.arm(ctl())) << ctl().last_error();
  void* mem = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const std::span<std::uint8_t> stack(static_cast<std::uint8_t*>(mem), kStackSize);
  const Bytes in = pattern(6 * ZOLT_CTR_CHUNK);
  Bytes out(in.size());
  JobResult r{-1, -1};
  ASSERT_TRUE(run_on_stack(stack, [&] {
    r = run(JobKind::Serial, KeyForm::InBody, in, out.data(), static_cast<int>(out.size()), c.timeout_ms);
  }));
  EXPECT_EQ(r.rc, c.result);
  EXPECT_EQ(copies_of(stack, kKey), 0) << "copies of the key left on the job's stack";
  ::munmap(mem, kStackSize);
}

INSTANTIATE_TEST_SUITE_P(Ctr, SerialWipe, ::testing::ValuesIn(kWipeCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zolt::ctr_test
