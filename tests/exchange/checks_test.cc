// The refused arguments and frames of the byte-order, management and split
// exchanges: result, check line, what the request looks like afterwards and
// whether the write was announced. No card is needed: every case is refused
// before the device is touched, and the process has no card node, so the
// discovery checks fail too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "api_log.h"
#include "child.h"
#include "frames.h"
#include "zolt_cardsim/runner/devns.h"
#include "zolt_pcie_api.h"

namespace {

using zolt::test::check_line;
using zolt::test::converted;
using zolt::test::Frame;
using zolt::test::LogMark;
using zolt::test::make_frame;
using zolt::test::Order;

constexpr std::uint32_t kRandomGen = 0x0000C10D;  // index 0
constexpr std::uint32_t kSm2GenKey = 0x0000C10E;  // index 1

// How a case departs from a well-formed call.
struct Args {
  int fd = 3;
  unsigned index = 0;
  int len_delta = 0;  // the request length passed is the frame's size plus this
  bool null_req = false, null_ans = false, null_len = false;
  int capacity = 2048;
};

enum class After { kUntouched, kConverted };

struct Case {
  const char* name;
  const char* func;
  Frame frame;
  Args args;
  int result;
  int check;
  unsigned first, second;
  After after;
  bool announced;  // the "write command" line and trace came before the refusal
};

int call(const Case& c, Frame& req, Frame& ans, int* len) {
  const Args& a = c.args;
  unsigned char* r = a.null_req ? nullptr : req.data();
  unsigned char* s = a.null_ans ? nullptr : ans.data();
  int* l = a.null_len ? nullptr : len;
  const int n = static_cast<int>(req.size()) + a.len_delta;
  const std::string f = c.func;
  if (f == "zolt_pcie_cmd_run_endian") return zolt_pcie_cmd_run_endian(a.fd, a.index, 10, r, n, s, l);
  if (f == "zolt_pcie_cmd_run_manage") return zolt_pcie_cmd_run_manage(a.fd, 10, r, n, s, l);
  if (f == "zolt_pcie_cmd_write") return zolt_pcie_cmd_write(a.fd, a.index, r, n);
  return zolt_pcie_cmd_read(a.fd, a.index, s, l);
}

Frame msb(std::uint32_t word, std::size_t body) { return make_frame(word, body, Order::kMsbFirst); }
Frame lsb(std::uint32_t word, std::size_t body) { return make_frame(word, body, Order::kLsbFirst); }

const char* const kEndian = "zolt_pcie_cmd_run_endian";
const char* const kManage = "zolt_pcie_cmd_run_manage";
const char* const kWrite = "zolt_pcie_cmd_write";
const char* const kRead = "zolt_pcie_cmd_read";
constexpr auto U = After::kUntouched;
constexpr auto C = After::kConverted;

std::vector<Case> cases() {
  const Frame good = msb(kRandomGen, 4);
  const Frame big = msb(kRandomGen, 2033);  // 2049 bytes
  return {
      {"endian null length", kEndian, good, {.null_len = true}, 258, 899, 0, 0, U, false},
      {"endian handle", kEndian, good, {.fd = -1}, 259, 900, 0xFFFFFFFF, 0, U, false},
      {"endian index", kEndian, good, {.index = 89}, 259, 901, 89, 89, U, false},
      {"endian null request", kEndian, good, {.null_req = true}, 258, 902, 0, 0, U, false},
      {"endian too long", kEndian, big, {.capacity = 4096}, 259, 903, 2049, 2048, U, false},
      {"endian too short", kEndian, good, {.len_delta = -5}, 259, 904, 15, 16, U, false},
      {"endian null answer", kEndian, good, {.null_ans = true}, 258, 905, 0, 0, U, false},
      {"endian capacity", kEndian, good, {.capacity = 19}, 259, 907, 19, 20, U, false},
      // Written least significant byte first: the conversion makes its length field 0x04000000.
      {"endian little-endian frame", kEndian, lsb(kRandomGen, 4), {}, 262, 913, 0x14, 0x04000010, C, true},
      {"endian command code", kEndian, msb(kSm2GenKey, 4), {}, 264, 914, 0xC10D, 0xC10E, C, true},
      {"endian no discovery", kEndian, good, {}, 261, 916, 0, 1, C, true},

      {"manage null length", kManage, good, {.null_len = true}, 258, 1029, 0, 0, U, false},
      {"manage handle", kManage, good, {.fd = -1}, 259, 1030, 0xFFFFFFFF, 0, U, false},
      {"manage null request", kManage, good, {.null_req = true}, 258, 1031, 0, 0, U, false},
      {"manage too long", kManage, big, {.capacity = 4096}, 259, 1032, 2049, 2048, U, false},
      {"manage too short", kManage, good, {.len_delta = -5}, 259, 1033, 15, 16, U, false},
      {"manage null answer", kManage, good, {.null_ans = true}, 258, 1034, 0, 0, U, false},
      {"manage capacity", kManage, good, {.capacity = 19}, 259, 1036, 19, 20, U, false},
      {"manage little-endian frame", kManage, lsb(kRandomGen, 4), {}, 262, 1039, 0x14, 0x04000010, C, false},
      // No command-code check: a word of no table row gets as far as discovery.
      {"manage no discovery", kManage, msb(0x0F01C10E, 4), {}, 261, 1040, 0, 1, C, false},

      {"write handle", kWrite, lsb(kRandomGen, 4), {.fd = -1}, 259, 1170, 0xFFFFFFFF, 0, U, false},
      {"write index", kWrite, lsb(kRandomGen, 4), {.index = 0xFFFFFFFF}, 259, 1171, 0xFFFFFFFF, 89, U, false},
      {"write null request", kWrite, lsb(kRandomGen, 4), {.null_req = true}, 258, 1172, 0, 0, U, false},
      {"write too long", kWrite, lsb(kRandomGen, 2033), {}, 259, 1173, 2049, 2048, U, false},
      {"write too short", kWrite, lsb(kRandomGen, 4), {.len_delta = -5}, 259, 1174, 15, 16, U, false},
      {"write frame length", kWrite, lsb(kRandomGen, 4), {.len_delta = -1}, 262, 1175, 19, 20, U, false},
      {"write command code", kWrite, lsb(kSm2GenKey, 4), {}, 264, 1176, 0xC10D, 0xC10E, U, false},
      {"write no discovery", kWrite, lsb(kRandomGen, 4), {}, 261, 1178, 0, 1, U, false},

      {"read handle", kRead, {}, {.fd = -1}, 259, 1203, 0xFFFFFFFF, 0, U, false},
      {"read null answer", kRead, {}, {.null_ans = true}, 258, 1204, 0, 0, U, false},
      {"read null length", kRead, {}, {.null_len = true}, 258, 1205, 0, 0, U, false},
      {"read capacity 2047", kRead, {}, {.capacity = 2047}, 259, 1206, 0x7FF, 0x800, U, false},
      // What a second poll sees when the caller forgot to set the capacity back.
      {"read capacity 0", kRead, {}, {.capacity = 0}, 259, 1206, 0, 0x800, U, false},
      {"read index", kRead, {}, {.index = 89}, 259, 1207, 89, 89, U, false},
      {"read no discovery", kRead, {}, {}, 261, 1208, 0, 1, U, false},
  };
}

// One case; 0 or the line of the first failed expectation.
int run_case(const Case& c) {
  Frame req = c.frame;
  Frame ans(static_cast<std::size_t>(std::max(c.args.capacity, 1)), 0xEE);
  int len = c.args.capacity;
  const LogMark mark;
  ZOLT_CHILD_EXPECT(call(c, req, ans, &len) == c.result);
  ZOLT_CHILD_EXPECT(mark.has(c.func, check_line(c.check, c.first, c.second, c.result)));
  ZOLT_CHILD_EXPECT(req == (c.after == After::kConverted ? converted(c.frame) : c.frame));
  ZOLT_CHILD_EXPECT(len == c.args.capacity);  // a refusal leaves the answer length alone
  ZOLT_CHILD_EXPECT(mark.has(c.func, "write command ") == c.announced);
  if (c.announced)  // the trace shows the request as converted
    ZOLT_CHILD_EXPECT(mark.since().find("trace [write content] length " + std::to_string(req.size()) +
                                        zolt::test::dump_head(converted(c.frame))) != std::string::npos);
  return 0;
}

// Runs `body` in a child with no card node whose log goes to `logs` at level 3:
// the failed open loads the log settings and leaves discovery unsucceeded.
int without_card(const zolt::test::TempDir& logs, const std::function<int()>& body) {
  return zolt::test::run_in_child([&] {
    std::string error;
    if (zolt::devns::enter_private_dev({}, {}, &error) != 0) return 90;
    ::setenv("ZOLT_API_LOG_PATH", (logs.file("") + "/").c_str(), 1);
    ::setenv("ZOLT_API_LOG_LEVEL", "3", 1);
    int fd = -1;
    if (zolt_pcie_open_fd(&fd) != ZOLT_ERR_NO_CARD) return 91;
    return body();
  });
}

class VariantChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!zolt::devns::available(&why)) GTEST_SKIP() << "no private /dev here: " << why;
  }
  zolt::test::TempDir logs_;
};

TEST_F(VariantChecks, RefusedBeforeTheDevice) {
  for (const Case& c : cases()) EXPECT_EQ(without_card(logs_, [&] { return run_case(c); }), 0) << c.name;
}

// A caller that sends its frame again without restoring it sends the words
// converted back: refused by the length check, or, with no body, the code check.
TEST_F(VariantChecks, SecondUnrestoredEndianCall) {
  const struct {
    std::size_t body;
    int second_result;
    std::string line;
  } rows[] = {
      {4, 262, check_line(913, 0x14, 0x04000010, 262)},
      {0, 264, check_line(914, 0xC10D, 0x0000, 264)},
  };
  for (const auto& r : rows) {
    const int failed_line = without_card(logs_, [&] {
      Frame req = msb(kRandomGen, r.body);
      Frame ans(64);
      int len = 64;
      ZOLT_CHILD_EXPECT(zolt_pcie_cmd_run_endian(3, 0, 10, req.data(), int(req.size()), ans.data(), &len) == 261);
      const LogMark mark;
      ZOLT_CHILD_EXPECT(zolt_pcie_cmd_run_endian(3, 0, 10, req.data(), int(req.size()), ans.data(), &len) ==
                        r.second_result);
      ZOLT_CHILD_EXPECT(mark.has(kEndian, r.line));
      ZOLT_CHILD_EXPECT(req == msb(kRandomGen, r.body));  // converted twice: as the caller first wrote it
      return 0;
    });
    EXPECT_EQ(failed_line, 0) << "body " << r.body;
  }
}

}  // namespace
