// zolt_pcie_cmd_run_endian and zolt_pcie_cmd_run_manage on the emulated card.
#include <cerrno>
#include <functional>

#include "card_session.h"
#include "sm2_model.h"

namespace zolt::test {
namespace {

constexpr std::uint32_t kRandomGen = 0x0000C10D;  // index 0
constexpr unsigned kTimeoutMs = 1000;

struct Result {
  int rc;
  int len;
  Frame ans;
};

Result endian(Frame& req, unsigned index = 0, unsigned timeout_ms = kTimeoutMs, int capacity = 2048) {
  Result r{0, capacity, Frame(2048, 0)};
  r.rc = zolt_pcie_cmd_run_endian(session().fd, index, timeout_ms, req.data(), int(req.size()), r.ans.data(), &r.len);
  return r;
}

Result manage(Frame& req, unsigned timeout_ms = kTimeoutMs, int capacity = 2048) {
  Result r{0, capacity, Frame(2048, 0)};
  r.rc = zolt_pcie_cmd_run_manage(session().fd, timeout_ms, req.data(), int(req.size()), r.ans.data(), &r.len);
  return r;
}

Frame first(const Frame& f, int n) { return Frame(f.begin(), f.begin() + n); }

// The answer frame the caller gets for an echoed request: the device's answer
// (the frame as taken, status 0) reordered back, header words converted.
Frame echoed_answer(const Frame& taken, std::uint32_t sm2_index) {
  Frame a = taken;
  put32(a, 8, 0, Order::kLsbFirst);
  return converted(model_output(sm2_index, a));
}

using EndianDevice = OnCard;
using ManageDevice = OnCard;

TEST_F(EndianDevice, ConvertsTheRequestForTheDeviceAndTheAnswerForTheCaller) {
  const Frame caller = make_frame(kRandomGen, 4, Order::kMsbFirst);
  Frame req = caller;
  const LogMark mark;
  const Result r = endian(req);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.len, 20);
  EXPECT_EQ(taken(), std::vector<Frame>{converted(caller)});
  EXPECT_EQ(req, converted(caller));  // left as sent
  EXPECT_EQ(get32(r.ans, 8, Order::kMsbFirst), 0u);
  EXPECT_EQ(get32(r.ans, 12, Order::kMsbFirst), 4u);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_endian", "write command CMD_RANDOM_GEN to zolt pcie hsm"));
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_endian",
                       "trace [read content] length 20" + dump_head(r.ans)));  // the converted answer
  EXPECT_FALSE(mark.has("zolt_pcie_cmd_run_endian", "read command [CMD_RANDOM_GEN] head32[2]"));
}

// A status of 1 from the device reaches the caller as 00 00 00 01 and is logged
// as the converted bytes read least significant byte first.
TEST_F(EndianDevice, StatusWordWithItsBytesReversed) {
  ASSERT_TRUE(card().answer_status(mine(), 1));
  Frame req = make_frame(kRandomGen, 4, Order::kMsbFirst);
  const LogMark mark;
  const Result r = endian(req);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(get32(r.ans, 8, Order::kMsbFirst), 1u);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_endian", "read command [CMD_RANDOM_GEN] head32[2] is [01000000]"));
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_endian", "trace [write content] length 20" + dump_head(req)));
}

// Bytes 8 to 15 are converted whatever the answer's length, but the status
// word counts only the bytes the device delivered (here two zero bytes): the
// left-over bytes of the buffer invent no failure.
TEST_F(EndianDevice, AnswerShorterThanAHeaderIsStillConverted) {
  ASSERT_TRUE(card().cut_answers(mine(), 10));
  Frame req = make_frame(kRandomGen, 4, Order::kMsbFirst);
  Result r{0, 2048, Frame(2048)};
  for (std::size_t i = 0; i < r.ans.size(); ++i) r.ans[i] = static_cast<std::uint8_t>(0xA0 + i);
  const LogMark mark;
  r.rc = zolt_pcie_cmd_run_endian(fd(), 0, kTimeoutMs, req.data(), int(req.size()), r.ans.data(), &r.len);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.len, 10);
  EXPECT_EQ(Frame(r.ans.begin() + 8, r.ans.begin() + 16), (Frame{0xAB, 0xAA, 0x00, 0x00, 0xAF, 0xAE, 0xAD, 0xAC}));
  EXPECT_FALSE(mark.has("zolt_pcie_cmd_run_endian", "read command [CMD_RANDOM_GEN] head32[2]"));
}

TEST_F(EndianDevice, Sm2DataReorderedAfterTheConversion) {
  const Frame caller = make_frame(0x0000C114, 64 + 70, Order::kMsbFirst);  // index 4: from 80, 2 blocks + 6
  Frame req = caller;
  const Result r = endian(req, 4);
  ASSERT_EQ(r.rc, 0);
  const Frame sent = kx40() ? converted(caller) : model_input(4, converted(caller));
  EXPECT_EQ(taken(), std::vector<Frame>{sent});
  EXPECT_EQ(req, sent);
  EXPECT_EQ(first(r.ans, r.len), kx40() ? echoed_answer(sent, 89) : echoed_answer(sent, 4));
}

// The key reference is read from the converted request; the probe loads the
// key and the same request is written again.
TEST_F(EndianDevice, MissingKeyProbedOnTheConvertedRequest) {
  ASSERT_TRUE(card().set_key(0, 5, Frame(16, 0x5A)));
  ASSERT_TRUE(card().unload_keys());
  Frame caller = make_frame(0x0E009000, 4 + 32, Order::kMsbFirst);  // index 9, stored key
  put32(caller, 16, 5, Order::kMsbFirst);
  Frame req = caller;
  const LogMark mark;
  const Result r = endian(req, 9);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_endian", "tring to check key index[0:5] exist or not"));
  const std::vector<Frame> frames = taken();
  ASSERT_EQ(frames.size(), 2u);  // the probe, then the request
  EXPECT_EQ(frames[0], probe_frame(0, 5));
  EXPECT_EQ(frames[1], converted(caller));
  EXPECT_EQ(counter("nokey"), 1u);
}

// What a management request's command word does to its SM2 data, in both
// directions (the emulator echoes the body it received).
TEST_F(ManageDevice, Sm2ReorderingDerivedFromTheCommandWord) {
  ASSERT_TRUE(card().set_key(2, 1, Frame(32, 0x33)));
  const struct {
    std::uint32_t word;
    std::size_t body;
    std::uint32_t index;
  } rows[] = {
      {0x0E00C114, 4 + 64, 22}, {0x0000C114, 64 + 96, 4},   {0x0E01C114, 64 + 96, 4},
      {0x0100C114, 64 + 96, 4}, {0x0E00C115, 100 + 70, 23}, {0x0000C115, 128 + 40, 5},
      {0x0E00C117, 70, 24},     {0x0000C117, 64, 6},        {0x0000C112, 100, 89},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.word);
    ASSERT_TRUE(card().clear_records());
    Frame caller = make_frame(row.word, row.body, Order::kMsbFirst);
    put32(caller, 16, 1, Order::kMsbFirst);  // the key index, for the stored-key forms
    Frame req = caller;
    const Result r = manage(req);
    ASSERT_EQ(r.rc, 0);
    const std::uint32_t index = kx40() ? 89 : row.index;
    const Frame sent = model_input(index, converted(caller));
    ASSERT_FALSE(taken().empty());
    EXPECT_EQ(taken().back(), sent);
    EXPECT_EQ(req, sent);
    EXPECT_EQ(first(r.ans, r.len), echoed_answer(sent, index));
  }
}

// No command-code check: words of no table row, and the table's codes wider
// than 16 bits, go to the device; the log names them by their word.
TEST_F(ManageDevice, WordsOutsideTheCommandTableAreSent) {
  for (std::uint32_t word : {0x00001234u, 0x0F01C10Eu, 0x0F01C112u, 0x0F01C113u, 0x0E01C10Eu}) {
    SCOPED_TRACE(::testing::Message() << std::hex << word);
    ASSERT_TRUE(card().clear_records());
    const Frame caller = make_frame(word, 8, Order::kMsbFirst);
    Frame req = caller;
    const LogMark mark;
    ASSERT_EQ(manage(req).rc, 0);
    EXPECT_EQ(taken(), std::vector<Frame>{converted(caller)});
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_manage", std::string("write command ") + hex + " to zolt pcie hsm"));
    EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_manage", std::string("read command ") + hex + " from zolt pcie hsm"));
  }
}

TEST_F(ManageDevice, StatusLineNamesTheCommandWord) {
  ASSERT_TRUE(card().answer_status(mine(), 1));
  Frame req = make_frame(kRandomGen, 4, Order::kMsbFirst);
  const LogMark mark;
  ASSERT_EQ(manage(req).rc, 0);
  EXPECT_TRUE(mark.has("zolt_pcie_cmd_run_manage", "read command [0000C10D] head32[2] is [01000000]"));
}

// The failures both variants take from the core, with their own check numbers
// and command labels.
TEST_F(OnCard, WriteAndReadFailuresOfBothVariants) {
  const struct Variant {
    const char* func;
    const char* label;
    int busy_check, short_check;
    std::function<Result(Frame&, unsigned)> run;
  } variants[] = {
      {.func = "zolt_pcie_cmd_run_endian",
       .label = "CMD_RANDOM_GEN",
       .busy_check = 963,
       .short_check = 964,
       .run = [](Frame& f, unsigned t) { return endian(f, 0, t); }},
      {.func = "zolt_pcie_cmd_run_manage",
       .label = "0000C10D",
       .busy_check = 1108,
       .short_check = 1109,
       .run = [](Frame& f, unsigned t) { return manage(f, t); }},
  };
  constexpr int kMany = 1 << 30;
  const struct Row {
    const char* name;
    std::function<bool()> fault;
    unsigned timeout_ms;
    int rc;
    std::function<std::string(const Variant&)> line;
    int len;  // -1: the capacity
    std::uint64_t resets;
  } rows[] = {
      {.name = "busy until the time limit",
       .fault = [] { return card().fail_writes(mine(), EBUSY, kMany); },
       .timeout_ms = 0,
       .rc = 265,
       .line = [](const Variant& v) { return check_line(v.busy_check, 0xFFFFFFFF, 0, 265); },
       .len = -1,
       .resets = 0},
      {.name = "nothing written until the time limit",
       .fault = [] { return card().short_writes(mine(), 0, kMany); },
       .timeout_ms = 0,
       .rc = 263,
       .line = [](const Variant& v) { return check_line(v.short_check, 0, 20, 263); },
       .len = -1,
       .resets = 0},
      {.name = "short write",
       .fault = [] { return card().short_writes(mine(), 5); },
       .timeout_ms = kTimeoutMs,
       .rc = 263,
       .line = [](const Variant& v) { return check_line(v.short_check, 5, 20, 263); },
       .len = -1,
       .resets = 0},
      {.name = "write error",
       .fault = [] { return card().fail_writes(mine(), EIO); },
       .timeout_ms = kTimeoutMs,
       .rc = EIO,
       .line =
           [](const Variant& v) {
             return std::string("write command ") + v.label + " to zolt pcie hsm failed, errno is 5";
           },
       .len = -1,
       .resets = 0},
      {.name = "read error",
       .fault = [] { return card().fail_reads(mine(), EIO); },
       .timeout_ms = kTimeoutMs,
       .rc = EIO,
       .line =
           [](const Variant& v) {
             return std::string("read command ") + v.label + " from zolt pcie hsm failed, errno is 5";
           },
       .len = -1,
       .resets = 1},
      {.name = "no answer in either attempt",
       .fault = [] { return card().withhold_answers(mine(), 2); },
       .timeout_ms = 2,
       .rc = 265,
       .line =
           [](const Variant& v) {
             return std::string("read command ") + v.label + " from zolt pcie hsm timeout, it cost ";
           },
       .len = 0,
       .resets = 2},
  };
  for (const Variant& v : variants) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(v.func) + ": " + row.name);
      ASSERT_TRUE(card().reset());
      ASSERT_TRUE(row.fault());
      Frame req = make_frame(kRandomGen, 4, Order::kMsbFirst);
      const LogMark mark;
      const Result r = v.run(req, row.timeout_ms);
      EXPECT_EQ(r.rc, row.rc);
      EXPECT_EQ(r.len, row.len < 0 ? 2048 : row.len);
      EXPECT_TRUE(mark.has(v.func, row.line(v))) << mark.since();
      EXPECT_EQ(counter("resets"), row.resets);
    }
  }
}

}  // namespace
}  // namespace zolt::test
