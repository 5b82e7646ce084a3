// The argument checks of both counter-mode jobs: order, fields, results, and
// that a refused call touches neither the output nor its length. This process
// never opens a handle, so the last check (discovery) is refused too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api_log.h"
#include "zolt_pcie_api.h"

namespace {

using Run = int (*)(int, int, int, const unsigned char*, const unsigned char*, const unsigned char*, int,
                    unsigned char*, int*);

// The defaults, with the pointers set in the test body, make a call that passes the checks up to
// discovery. A case then changes just the fields it is about.
struct Call {
  int fd = 3, timeout = 1000, key_index = 0;
  const unsigned char* key;
  const unsigned char* iv;
  const unsigned char* in;
  int in_len = 16;
  unsigned char* out;
  int* out_len;
};

struct Job {
  const char* func;
  Run run;
  int max_len;
  int base;  // the number of the handle check; the others follow it, discovery at base + 10
};

const Job kJobs[] = {
    {.func = "zolt_pcie_cmd_run_ctr", .run = zolt_pcie_cmd_run_ctr, .max_len = 2097152, .base = 1315},
    {.func = "zolt_pcie_cmd_run_ctr_org", .run = zolt_pcie_cmd_run_ctr_org, .max_len = 11904, .base = 1613},
};

struct CheckCase {
  const char* name;
  // Can also set the capacity, by writing through out_len, which points at a variable of the test
  // body.
  std::function<void(Call&, int max_len)> change;
  int offset;  // from the job's handle check
  // The two words of the log line: the value found, then the bound it was held against. This is a
  // function because one case's bound is the job's own maximum.
  std::function<std::array<unsigned, 2>(int max_len)> fields;
  int result;
};

const CheckCase kCases[] = {
    {"negative_handle", [](Call& c, int) { c.fd = -2; }, 0,
     [](int) {
       // The handle -2 seen as an unsigned 32-bit word.
       return std::array{0xFFFFFFFEu, 0u};
     },
     259},
    {"no_key_no_index", [](Call& c, int) { c.key = nullptr; }, 1,
     [](int) {
       return std::array{0u, 0u};
     },
     258},
    {"null_iv", [](Call& c, int) { c.iv = nullptr; }, 2,
     [](int) {
       return std::array{0u, 0u};
     },
     258},
    {"null_input", [](Call& c, int) { c.in = nullptr; }, 3,
     [](int) {
       return std::array{0u, 0u};
     },
     258},
    {"one_over_the_maximum",
     [](Call& c, int max) {
       // The capacity grows with the length, so that the maximum is the only rule broken: 2097153
       // bytes for one job, 11905 for the other.
       c.in_len = max + 1;
       *c.out_len = max + 1;
     },
     4,
     [](int max) {
       return std::array{unsigned(max + 1), unsigned(max)};
     },
     259},
    {"empty_input", [](Call& c, int) { c.in_len = 0; }, 5,
     [](int) {
       return std::array{0u, 1u};
     },
     259},
    {"negative_length", [](Call& c, int) { c.in_len = -1; }, 5,
     [](int) {
       return std::array{0xFFFFFFFFu, 1u};
     },
     259},
    {"null_output", [](Call& c, int) { c.out = nullptr; }, 6,
     [](int) {
       return std::array{0u, 0u};
     },
     258},
    {"null_output_length", [](Call& c, int) { c.out_len = nullptr; }, 7,
     [](int) {
       return std::array{0u, 0u};
     },
     258},
    {"capacity_one_short",
     [](Call& c, int) {
       // Both numbers lie below the smaller maximum of 11904, so the length passes in both jobs
       // and the capacity, one byte short, is what gets refused.
       c.in_len = 1985;
       *c.out_len = 1984;
     },
     8,
     [](int) {
       return std::array{1984u, 1985u};
     },
     259},
    // Everything valid (a stored key needs no key pointer, a capacity equal to the length passes):
    // only the discovery check is left.
    {"no_discovery_yet",
     [](Call& c, int) {
       c.key = nullptr;
       // An index other than zero stands in for the key pointer. In "no_key_no_index" the same
       // null key is refused because the index stays 0.
       c.key_index = 5;
       c.in_len = 1984;
       *c.out_len = 1984;
     },
     10,
     [](int) {
       return std::array{0u, 1u};
     },
     261},
    {"maximum_no_discovery_yet",
     [](Call& c, int max) {
       c.in_len = max;
       *c.out_len = max;
     },
     10,
     [](int) {
       return std::array{0u, 1u};
     },
     261},
    // The key index wins over a null key; the first failing check is the only one logged.
    {"handle_before_everything",
     [](Call& c, int) {
       // Three arguments are bad at once, but only the line of the handle check, the earliest of
       // the three, may appear.
       c.fd = -1;
       c.iv = nullptr;
       c.in = nullptr;
     },
     0,
     [](int) {
       return std::array{0xFFFFFFFFu, 0u};
     },
     259},
};

// gtest finds these printers through the argument's type, so they have to stay in the same
// namespace as Job and CheckCase.
void PrintTo(const Job& j, std::ostream* os) { *os << j.func; }
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CtrChecks : public ::testing::TestWithParam<std::tuple<Job, CheckCase>> {};

TEST_P(CtrChecks, RefusedWithTheCheckLineAndNothingTouched) {
  const auto& [job, c] = GetParam();
  zolt::test::LogCapture log(3);
  // One byte more than the larger maximum, so even the over-long call describes memory that
  // exists. The cases can share it because the jobs take their input as const.
  static std::vector<unsigned char> in(2097153, 1);
  std::vector<unsigned char> out(2097153, 0xEE);
  const std::array<unsigned char, 16> key{}, iv{};
  int out_len = 64;
  Call call{};
  call.key = key.data();
  call.iv = iv.data();
  call.in = in.data();
  call.out = out.data();
  call.out_len = &out_len;
  c.change(call, job.max_len);
  // Taken after the change, which may have set a new capacity.
  const int before = out_len;
  const int rc =
      job.run(call.fd, call.timeout, call.key_index, call.key, call.iv, call.in, call.in_len, call.out, call.out_len);
  EXPECT_EQ(rc, c.result);
  const auto f = c.fields(job.max_len);
  char line[128];
  std::snprintf(line, sizeof line, "line %d check failed, check field[0x%08X--0x%08X], errno is %d",
                job.base + c.offset, f[0], f[1], c.result);
  EXPECT_TRUE(log.has(job.func, line)) << log.text();
  const auto lines = zolt::test::lines_of(log.text());
  // A second line would mean that the job went on checking, or did some work, after the first
  // failure.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return !l.empty(); }), 1) << log.text();
  EXPECT_EQ(out_len, before);
  EXPECT_EQ(out[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(BothJobs, CtrChecks,
                         ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::ValuesIn(kCases)),
                         [](const auto& p) {
                           // The base number tells the two jobs apart. Without the prefix both
                           // would produce the same test names, and gtest demands unique ones.
                           return std::string(std::get<0>(p.param).base == 1315 ? "ctr_" : "org_") +
                                  std::get<1>(p.param).name;
                         });

}  // namespace
