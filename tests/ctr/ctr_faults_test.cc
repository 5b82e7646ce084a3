// Faults the emulated card scripts against both counter-mode jobs: the result,
// the output and its length, the log line, the channel reset, and that every
// descriptor the job opened is closed again (the fixture counts them).
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "child.h"
#include "ctr_device.h"

namespace zolt::ctr_test {
namespace {

using cardsim::Client;
using cardsim::Target;
constexpr int kChunk = ZOLT_CTR_CHUNK;
// Marks cases where the job must fail but the exact code is not pinned down. The test compares it
// before looking at the result, so no case can use -1 as a literal expected code.
constexpr int kAnyNonZero = -1;

// What the length variable holds afterwards: the capacity that was passed in, zero, or the input
// length. The test passes a capacity of length + 3, so that Untouched and Length cannot be
// confused.
enum class OutLen { Untouched, Zero, Length };

struct FaultCase {
  const char* name;
  JobKind job;
  int length;
  // Sets the fault up just before the job runs. Returning false stops the test at once, since a
  // job run without its fault would prove nothing; cases that need no fault return true.
  std::function<bool(Client&)> arm;
  int result;
  OutLen out_len;
  // Searched for as a part of the whole log text, so it may stop before a value that varies, such
  // as the time a wait took.
  const char* log_line = nullptr;  // a level-1 (or 3) line the job writes
  // Read only when the job fails and failed_chunk is negative. With 1, the first chunk must hold
  // the right output and the second must be untouched.
  int combined_chunks = 0;         // a failed pipelined job: chunks combined before it ended
  // Ignored when failed_chunk is set, because the test then works out from the card's counters
  // whether a reset was due.
  bool channel_reset = false;      // on one of the job's handles (the caller's, when the job
                                   // fails with a frame still in flight there)
  // A failed pipelined job whose lanes' answers come in no fixed order: this chunk is the one that
  // failed (or was never sent); which of the others were combined, and whether the caller's handle
  // still had a frame in flight (and so is reset), depend on how the answers and the polls met.
  int failed_chunk = -1;
  // Cases that run into the time limit shorten this, so that they end after 100 or 200 ms.
  int timeout_ms = kTimeoutMs;
  KeyForm form = KeyForm::InBody;
  int key_index = kKeyIndex;
  // In the case that sets it, the third write is refused as busy while the lanes are being filled.
  // The job then goes on with the two lanes already in use, so all eight chunks pass through two
  // handles.
  int lanes_used = 0;  // when not 0: the handles that took a whole frame
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Aims at the node and not at one handle, so that operations are counted across all the handles a
// job uses.
const Target kCard = Target::node(kNode);

// The last two numbers of a fault are how many operations it hits and how many pass first:
// fail_writes(kCard, EBUSY, 1, 2) refuses the third write only, and 1 << 30 outlasts the time
// limit. Check lines show the count reached and the count needed: 0x64 of 0x7F0 is 100 of 2032
// bytes. An answer may be cut as long as it covers the data: for a last chunk of 10 bytes, 48 + 10
// = 58 is enough.
const FaultCase kCases[] = {
    // The pipelined job.
    {.name = "ctr_status_in_third_chunk",
     .job = JobKind::Pipelined,
     .length = 6 * kChunk + 100,
     .arm = [](Client& c) { return c.answer_status(kCard, 0x00A1B2C3, 1, 2); },
     .result = ZOLT_ERR_CTR_STATUS,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command head32[2] is [",
     .failed_chunk = 2},
    {.name = "ctr_busy_first_writes_restart_filling",
     .job = JobKind::Pipelined,
     .length = 8 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 3, 0); },
     .result = 0,
     .out_len = OutLen::Length},
    {.name = "ctr_busy_third_lane_leaves_two_lanes",
     .job = JobKind::Pipelined,
     .length = 8 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 1, 2); },
     .result = 0,
     .out_len = OutLen::Length,
     .lanes_used = 2},
    {.name = "ctr_busy_while_draining",
     .job = JobKind::Pipelined,
     .length = 8 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 5, 6); },
     .result = 0,
     .out_len = OutLen::Length},
    {.name = "ctr_busy_until_the_time_limit",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 1 << 30, 0); },
     .result = ZOLT_ERR_TIMEOUT,
     .out_len = OutLen::Untouched,
     .timeout_ms = 100},
    {.name = "ctr_short_write_while_filling",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.short_writes(kCard, 100, 1, 1); },
     .result = ZOLT_ERR_SHORT_WRITE,
     .out_len = OutLen::Untouched,
     .log_line = "line 1436 check failed, check field[0x00000064--0x000007F0], errno is 263",
     .channel_reset = true},
    {.name = "ctr_short_write_while_draining",
     .job = JobKind::Pipelined,
     .length = 8 * kChunk,
     .arm = [](Client& c) { return c.short_writes(kCard, 100, 1, 6); },
     .result = ZOLT_ERR_SHORT_WRITE,
     .out_len = OutLen::Untouched,
     .log_line = "line 1551 check failed, check field[0x00000064--0x000007F0], errno is 263",
     .failed_chunk = 6},
    {.name = "ctr_write_error",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EIO, 1, 1); },
     .result = EIO,
     .out_len = OutLen::Untouched,
     .log_line = "write ctr command to zolt pcie hsm failed, errno is 5",
     .channel_reset = true},
    {.name = "ctr_missing_key_while_draining_is_a_failure",
     .job = JobKind::Pipelined,
     .length = 8 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, ENOKEY, 1, 6); },
     .result = ENOKEY,
     .out_len = OutLen::Untouched,
     .log_line = "write ctr command to zolt pcie hsm failed, errno is 126",
     .failed_chunk = 6},
    {.name = "ctr_read_error",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.fail_reads(kCard, EIO, 1, 0); },
     .result = EIO,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command from zolt pcie hsm failed, errno is 5",
     .channel_reset = true},
    {.name = "ctr_read_time_out_no_reset",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.withhold_answers(kCard, 1, 1); },
     .result = ZOLT_ERR_TIMEOUT,
     .out_len = OutLen::Untouched,
     .combined_chunks = 1,
     .timeout_ms = 200},
    {.name = "ctr_answer_too_short",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.cut_answers(kCard, 1048, 1, 1); },
     .result = ZOLT_ERR_FRAME_LEN,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command from zolt pcie hsm too short, read 1048 bytes, need 2032",
     .failed_chunk = 1},
    {.name = "ctr_last_answer_just_long_enough",
     .job = JobKind::Pipelined,
     .length = kChunk + 10,
     .arm = [](Client& c) { return c.cut_answers(kCard, 58, 1, 1); },
     .result = 0,
     .out_len = OutLen::Length},
    {.name = "ctr_third_extra_handle_fails",
     .job = JobKind::Pipelined,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.fail_opens(kNode, EMFILE, 1, 2); },
     .result = EMFILE,
     .out_len = OutLen::Untouched,
     .log_line = "line 585 check failed"},
    {.name = "ctr_probe_finds_no_key",
     .job = JobKind::Pipelined,
     .length = 100,
     .arm = [](Client&) { return true; },
     .result = kAnyNonZero,
     .out_len = OutLen::Untouched,
     .log_line = "tring to check key index[0:4093] exist or not",
     .form = KeyForm::Stored,
     .key_index = 4093},
    // The serial job.
    {.name = "org_status_in_second_frame",
     .job = JobKind::Serial,
     .length = 3000,
     .arm = [](Client& c) { return c.answer_status(kCard, 0x00A1B2C3, 1, 1); },
     .result = ZOLT_ERR_CTR_STATUS,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command head32[2] is ["},
    {.name = "org_busy_writes",
     .job = JobKind::Serial,
     .length = 3 * kChunk,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 3, 1); },
     .result = 0,
     .out_len = OutLen::Length},
    {.name = "org_busy_until_the_time_limit",
     .job = JobKind::Serial,
     .length = 1,
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 1 << 30, 0); },
     .result = ZOLT_ERR_TIMEOUT,
     .out_len = OutLen::Untouched,
     .log_line = "line 1755 check failed, check field[0xFFFFFFFF--0x00000000], errno is 265",
     .timeout_ms = 100},
    {.name = "org_nothing_written_until_the_time_limit",
     .job = JobKind::Serial,
     .length = 1,
     .arm = [](Client& c) { return c.short_writes(kCard, 0, 1 << 30, 0); },
     .result = ZOLT_ERR_SHORT_WRITE,
     .out_len = OutLen::Untouched,
     .log_line = "line 1756 check failed, check field[0x00000000--0x00000040], errno is 263",
     .timeout_ms = 100},
    {.name = "org_short_write",
     .job = JobKind::Serial,
     .length = 1,
     .arm = [](Client& c) { return c.short_writes(kCard, 20, 1, 0); },
     .result = ZOLT_ERR_SHORT_WRITE,
     .out_len = OutLen::Untouched,
     .log_line = "line 1756 check failed, check field[0x00000014--0x00000040], errno is 263"},
    {.name = "org_write_error",
     .job = JobKind::Serial,
     .length = 3000,
     .arm = [](Client& c) { return c.fail_writes(kCard, EIO, 1, 1); },
     .result = EIO,
     .out_len = OutLen::Untouched,
     .log_line = "write command 00009000 to zolt pcie hsm failed, errno is 5"},
    {.name = "org_read_error",
     .job = JobKind::Serial,
     .length = 3000,
     .arm = [](Client& c) { return c.fail_reads(kCard, EIO, 1, 0); },
     .result = EIO,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command from zolt pcie hsm failed, errno is 5",
     .channel_reset = true},
    {.name = "org_read_time_out_sets_length_zero",
     .job = JobKind::Serial,
     .length = 3000,
     .arm = [](Client& c) { return c.withhold_answers(kCard, 1, 1); },
     .result = ZOLT_ERR_TIMEOUT,
     .out_len = OutLen::Zero,
     .log_line = "read ctr command from zolt pcie hsm timeout, it cost ",
     .channel_reset = true,
     .timeout_ms = 200},
    {.name = "org_answer_too_short",
     .job = JobKind::Serial,
     .length = 16,
     .arm = [](Client& c) { return c.cut_answers(kCard, 63, 1, 0); },
     .result = ZOLT_ERR_FRAME_LEN,
     .out_len = OutLen::Untouched,
     .log_line = "read ctr command from zolt pcie hsm too short, read 63 bytes, need 64"},
    {.name = "org_second_handle_fails",
     .job = JobKind::Serial,
     .length = 3000,
     .arm = [](Client& c) { return c.fail_opens(kNode, EMFILE, 1, 1); },
     .result = EMFILE,
     .out_len = OutLen::Untouched,
     .log_line = "line 585 check failed"},
    {.name = "org_probe_finds_no_key",
     .job = JobKind::Serial,
     .length = 100,
     .arm = [](Client&) { return true; },
     .result = kAnyNonZero,
     .out_len = OutLen::Untouched,
     .log_line = "tring to check key index[0:4093] exist or not",
     .form = KeyForm::Stored,
     .key_index = 4093},
};

class CtrFaults : public CtrDevice, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CtrFaults, JobEndsAsScriptedAndReleasesEverything) {
  const FaultCase& c = GetParam();
  // Makes sure that the probe for index 4093 finds nothing. The result is not checked, since the
  // key may well not exist to begin with.
  if (c.key_index != kKeyIndex) ctl().delete_key(0, c.key_index);
  zolt::test::LogCapture log(3);
  const Bytes in = pattern(static_cast<std::size_t>(c.length));
  const Bytes want = sm4_ctr(in);
  Bytes out(in.size(), 0xEE);
  // Cleared before the fault is armed and the job runs, so that the frames and ioctls examined
  // below are the job's own.
  ASSERT_TRUE(ctl().clear_records());
  ASSERT_TRUE(c.arm(ctl())) << ctl().last_error();
  // Three bytes more than needed: for 3000 bytes of input the length reads 3003 if the job leaves
  // it alone and 3000 if the job sets it.
  const int capacity = c.length + 3;
  const JobResult r = run(c.job, c.form, in, out.data(), capacity, c.timeout_ms, c.key_index);
  if (c.result == kAnyNonZero) {
    EXPECT_NE(r.rc, 0);
  } else {
    EXPECT_EQ(r.rc, c.result) << log.text().substr(0, 3000);
  }
  const int expected_len = c.out_len == OutLen::Length ? c.length : c.out_len == OutLen::Zero ? 0 : capacity;
  EXPECT_EQ(r.out_len, expected_len);
  if (c.log_line) {
    EXPECT_NE(log.text().find(c.log_line), std::string::npos) << log.text().substr(0, 3000);
  }
  if (r.rc == 0) {
    EXPECT_TRUE(out == want);
  } else if (c.failed_chunk >= 0) {
    // Goes through the output chunk by chunk, because the order in which the lanes' answers arrive
    // is not fixed. For a length of 6 * kChunk + 100 there are seven chunks, the last of them 100
    // bytes long.
    for (long k = 0; k * kChunk < c.length; ++k) {
      // The upper end is cut to the input length, as the last chunk may be partial and out ends
      // there.
      const auto from = out.begin() + k * kChunk, to = out.begin() + std::min<long>((k + 1) * kChunk, c.length);
      const bool untouched = std::all_of(from, to, [](auto v) { return v == 0xEE; });
      // A chunk passes if it is all filler or all correct, and the failed one only if it is all
      // filler. A chunk that is partly combined fails both conditions.
      EXPECT_TRUE(untouched || (k != c.failed_chunk && std::equal(from, to, want.begin() + k * kChunk)))
          << "chunk " << k << ": combined whole, or not at all";
    }
  } else {
    // Here the order is fixed: the chunks before the failure are complete. With no combined chunks
    // this compares nothing and passes.
    const auto done = static_cast<long>(c.combined_chunks) * kChunk;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + done, want.begin())) << "chunks done before the failure";
    // Only the chunk right after the finished ones is examined; nothing is claimed about later
    // ones. In the read time-out case that leaves the third chunk unchecked. The limit to the
    // input length matters for one-byte jobs.
    const auto untouched_to = std::min<long>(done + kChunk, c.length);
    EXPECT_TRUE(std::all_of(out.begin() + done, out.begin() + untouched_to, [](auto v) { return v == 0xEE; }))
        << "the failed chunk is not combined";
  }
  const auto ioctls = ctl().ioctls(Target::node(kNode));
  if (c.failed_chunk >= 0) {
    // A frame the caller's handle took and whose answer the job did not read is dropped there.
    const std::uint64_t caller = Client::handle_id(fd_).value_or(0);
    // The card's own counts decide what to expect: more frames accepted than answers read means
    // that one was still in flight on the caller's handle, and then a reset must have been made.
    // With equal counts there must be none.
    auto counted = ctl().counters(Target::handle(caller));
    const bool left_in_flight = counted["writes_accepted"] > counted["answers"];
    EXPECT_EQ(!ioctls.empty(), left_in_flight)
        << counted["writes_accepted"] << " frames, " << counted["answers"] << " answers read on the caller's handle";
    // The caller's handle stays open after the job, so it is the only one on which a leftover
    // answer could meet a later command.
    for (const auto& io : ioctls) EXPECT_EQ(io.handle, caller);
  } else {
    EXPECT_EQ(!ioctls.empty(), c.channel_reset);
  }
  for (const auto& io : ioctls) EXPECT_EQ(io.cmd, unsigned{ZOLT_IOCTL_CHANNEL_RESET});
  if (c.lanes_used) {
    // Refused and short writes are recorded as frames too, with a result other than their size.
    // Counting them would add the lane that was turned away as busy.
    std::set<std::uint64_t> lanes;
    for (const auto& f : ctl().frames(Target::node(kNode)))
      if (f.result == static_cast<long>(f.bytes.size())) lanes.insert(f.handle);
    EXPECT_EQ(lanes.size(), static_cast<std::size_t>(c.lanes_used));
  }
  // Some cases arm far more refusals than the job uses up, and what remains must not hit whatever
  // uses the card next.
  ASSERT_TRUE(ctl().clear_faults());
}

INSTANTIATE_TEST_SUITE_P(Table, CtrFaults, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The serial job's frames are all built and traced before a handle is opened.
TEST_F(CtrDevice, SerialJobTracesAllFramesBeforeAnOpenFails) {
  zolt::test::LogCapture log(3);
  // Lets the first open succeed and refuses the second, so there is one handle that has to be
  // closed again.
  ASSERT_TRUE(ctl().fail_opens(kNode, EMFILE, 1, 1));
  const Bytes in = pattern(3 * kChunk);
  Bytes out(in.size());
  EXPECT_EQ(run(JobKind::Serial, KeyForm::InBody, in, out.data(), 3 * kChunk).rc, EMFILE);
  std::string order;
  for (const auto& l : zolt::test::lines_of(log.text())) {
    if (l.find("write ctr command to zolt pcie hsm") != std::string::npos) order += 'w';
    if (l.find("open fd[") != std::string::npos) order += 'o';
    if (l.find("close fd[") != std::string::npos) order += 'c';
  }
  // Three frames traced, one handle opened, that handle closed. An 'o' before the last 'w' would
  // mean that a handle was opened while frames were still being built.
  EXPECT_EQ(order, "wwwoc");
}

// Without room for the counter buffer the pipelined job says so and releases its lanes.
TEST_F(CtrDevice, CounterBufferThatCannotBeAllocated) {
  if (const char* pre = std::getenv("LD_PRELOAD"); pre && std::string(pre).find("vgpreload") != std::string::npos)
    GTEST_SKIP() << "valgrind keeps its own address-space limits";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "skipped in the sanitizer build: the sanitizer's runtime cannot live under an address-space limit";
#endif
  const zolt::test::TempDir logs;
  const Bytes in = pattern(ZOLT_CTR_MAX_LEN);
  Bytes out(in.size(), 0xEE);
  // The address-space limit holds for a whole process, so it is set in a child and cannot starve
  // the tests that follow. What the child writes to its memory is not seen here either, so the
  // checks run inside it and only the exit status comes back.
  const int status = zolt::test::run_in_child([&] {
    // A new process loads its log settings again at its first open.
    ::setenv("ZOLT_API_LOG_PATH", (logs.file("") + "/").c_str(), 1);
    ::setenv("ZOLT_API_LOG_LEVEL", "1", 1);
    // Counted before the job, so that the comparison at the end shows whether its lanes were
    // closed on the failure path as well.
    const int fds = open_descriptors();
    long pages = 0;
    // The first number in statm is the size of the process's address space in pages.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The present size plus 1 MiB: too little for the counter buffer of 2097152 bytes, yet with
    // some room for the small allocations made on the way there.
    const rlimit limit{static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + (1 << 20)), RLIM_INFINITY};
    // If the size could not be read, pages is 0 and the check fails before any limit is set.
    ZOLT_CHILD_EXPECT(pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0);
    const JobResult r = run(JobKind::Pipelined, KeyForm::InBody, in, out.data(), ZOLT_CTR_MAX_LEN);
    ZOLT_CHILD_EXPECT(r.rc == ENOMEM);
    // The capacity passed in was the maximum length, and it has to come back unchanged.
    ZOLT_CHILD_EXPECT(r.out_len == ZOLT_CTR_MAX_LEN);
    ZOLT_CHILD_EXPECT(open_descriptors() == fds);
    ZOLT_CHILD_EXPECT(out[0] == 0xEE);
    // The file name holds the process number. This runs in the child, so getpid gives the child's
    // number and finds the log written by this job alone.
    const std::string log = zolt::test::read_file(logs.file("log_zolt_api_" + std::to_string(::getpid()) + ".log"));
    ZOLT_CHILD_EXPECT(log.find("malloc iv size 2097152 failed, errno is 12") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zolt::ctr_test
