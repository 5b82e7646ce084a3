// zolt_pcie_cmd_run against the emulated card: checks, busy and short
// writes, the key probe, time-outs and attempts, status words, SM2 data.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <regex>
#include <thread>

#include "api/frame.h"
#include "card_session.h"
#include "sm2_model.h"

namespace zolt::test {
namespace {

// A request frame: command word, body bytes fill+16, fill+17, ..., header words little-endian.
Frame request(std::uint32_t word, std::size_t body_len, std::uint8_t fill = 0) {
  // The vector starts zeroed, so the eight reserved bytes stay 0 and the loop below fills only the
  // body.
  Frame f(ZOLT_FRAME_HEADER_LEN + body_len);
  wire::put_header(f, word, static_cast<std::uint32_t>(body_len));
  // The value follows the absolute offset, not the body offset: with fill 5, byte 16 holds 21 and
  // byte 17 holds 22, wrapping past 255. Neighbouring bytes differ, so a body that is moved or
  // shifted does not compare equal.
  for (std::size_t i = ZOLT_FRAME_BODY_OFFSET; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(fill + i);
  return f;
}

constexpr char kRun[] = "zolt_pcie_cmd_run";
constexpr std::uint32_t kRandom = 0x0000C10D;  // index 0
constexpr std::uint32_t kSm3 = 0x00008000;     // index 14: the card echoes its body

// Runs one command per run() call and returns the code, the length and the whole answer buffer
// together, so a test can look at the buffer even when the call failed.
class SyncExchange : public OnCard {
 protected:
  struct Result {
    int rc;
    // Goes in as the capacity and comes back as the answer's length; the tests below rely on which
    // failures leave it alone and which set it to 0.
    int ans_len;
    // The entire buffer with its guard bytes, so its size says nothing about the answer; use
    // ans_len for that.
    Frame ans;
  };
  Result run(std::uint32_t index, Frame& req, std::uint32_t timeout_ms = 1000, int capacity = 2048) {
    // The buffer is 64 bytes longer than the capacity the library is told, and 0xEE throughout: a
    // capacity of 2048 gives 2112 bytes. A write past the answer or past the capacity then shows
    // as a changed byte. The max keeps a negative capacity from turning into a huge size.
    Result r{0, capacity, Frame(static_cast<std::size_t>(std::max(capacity, 0)) + 64, 0xEE)};
    // The request is passed as the caller's own buffer, not a copy, because the library may
    // reorder SM2 data in it and tests compare it afterwards.
    r.rc =
        zolt_pcie_cmd_run(fd(), index, timeout_ms, req.data(), static_cast<int>(req.size()), r.ans.data(), &r.ans_len);
    return r;
  }
};

TEST_F(SyncExchange, ArgumentAndFrameChecks) {
  struct Case {
    const char* what;
    // The value 3 stands for the fixture's open handle and is replaced in the loop; other values
    // are passed as they are.
    int fd;
    std::uint32_t index;
    std::size_t len;
    std::uint32_t body_field;  // ~0u: len - 16
    bool null_req, null_ans;
    int capacity;
    int rc;
    std::string line;
    bool announced;  // the "write command" line precedes the frame checks
  };
  // Most rows break one rule and expect the check line with the value found, the value it was held
  // against and the code. The answer capacity must cover the request: 39 is refused for a 40-byte
  // request. A body field of 20 claims 16 + 20 = 36 bytes against the 32 given. The last two rows
  // send the random command's word under an index that expects another one.
  const Case cases[] = {
      {"negative handle", -1, 0, 16, ~0u, false, false, 64, 259, check_line(771, 0xFFFFFFFF, 0, 259), false},
      {"index 89", 3, 89, 16, ~0u, false, false, 64, 259, check_line(772, 89, 89, 259), false},
      {"index ~0", 3, 0xFFFFFFFF, 16, ~0u, false, false, 64, 259, check_line(772, 0xFFFFFFFF, 89, 259), false},
      {"null request", 3, 0, 16, ~0u, true, false, 64, 258, check_line(773, 0, 0, 258), false},
      {"2049 bytes", 3, 0, 2049, ~0u, false, false, 4096, 259, check_line(774, 2049, 2048, 259), false},
      {"15 bytes", 3, 0, 15, ~0u, false, false, 64, 259, check_line(775, 15, 16, 259), false},
      {"null answer", 3, 0, 16, ~0u, false, true, 64, 258, check_line(776, 0, 0, 258), false},
      {"capacity short", 3, 0, 40, ~0u, false, false, 39, 259, check_line(778, 39, 40, 259), false},
      {"body field", 3, 0, 32, 20, false, false, 64, 262, check_line(783, 32, 36, 262), true},
      {"wrong code", 3, 3, 16, ~0u, false, false, 64, 264, check_line(784, 0xC113, 0xC10D, 264), true},
      {"wide code", 3, 41, 16, ~0u, false, false, 64, 264, check_line(784, 0x0F01C10E, 0xC10D, 264), true},
  };
  for (const auto& c : cases) {
    // A fresh mark for each row keeps a line logged by an earlier row from satisfying this one.
    LogMark tail;
    Frame req = request(kRandom, c.len >= 16 ? c.len - 16 : 0);
    // A 15-byte frame cannot be built with a header, so it is built as 16 bytes and cut; for the
    // other rows the size is already right.
    req.resize(c.len);
    // The body field ends at byte 16, so it can be written only when the frame holds a full
    // header.
    if (c.len >= 16)
      zolt::store_le32(req, 12, c.body_field == ~0u ? static_cast<std::uint32_t>(c.len - 16) : c.body_field);
    Frame ans(static_cast<std::size_t>(c.capacity));
    int ans_len = c.capacity;
    const int handle = c.fd == 3 ? fd() : c.fd;
    EXPECT_EQ(zolt_pcie_cmd_run(handle, c.index, 100, c.null_req ? nullptr : req.data(), static_cast<int>(c.len),
                                c.null_ans ? nullptr : ans.data(), &ans_len),
              c.rc)
        << c.what;
    EXPECT_TRUE(tail.has(kRun, c.line)) << c.what << "\n" << tail.since();
    // A refused call leaves the caller's length as it was, so it still reads as the capacity.
    EXPECT_EQ(ans_len, c.capacity) << c.what;
    // The announced rows use indexes 0, 3 and 41, hence three accepted names. Rows refused by the
    // argument checks must log none of them.
    EXPECT_EQ(tail.has(kRun, "write command CMD_RANDOM_GEN to zolt pcie hsm\n") ||
                  tail.has(kRun, "write command CMD_SM2_VERIFY to zolt pcie hsm\n") ||
                  tail.has(kRun, "write command CMD_PART_GEN to zolt pcie hsm\n"),
              c.announced)
        << c.what;
  }
  // Every row was refused before the device was touched, the announced ones included.
  EXPECT_TRUE(sent().empty());
  Frame req = request(kRandom, 0);
  Frame ans(64);
  // The table always passes a length pointer, so the null one is tried here on an otherwise valid
  // call.
  EXPECT_EQ(zolt_pcie_cmd_run(fd(), 0, 100, req.data(), 16, ans.data(), nullptr), 258);
  EXPECT_TRUE(log().has(kRun, check_line(770, 0, 0, 258)));
}

TEST_F(SyncExchange, AnswerArrivesWithTracesAndSizesAtTheLimits) {
  // The largest body, 2032, makes a 2048-byte frame with its header, the most the library takes;
  // 2049 is refused above.
  for (std::size_t body : {std::size_t{0}, std::size_t{100}, std::size_t{2032}}) {
    Frame req = request(kSm3, body);
    const Frame original = req;
    auto r = run(14, req);
    ASSERT_EQ(r.rc, 0) << body;
    ASSERT_EQ(r.ans_len, static_cast<int>(16 + body));
    EXPECT_EQ(zolt::status_word(r.ans), 0u);
    EXPECT_TRUE(std::equal(original.begin() + 16, original.end(), r.ans.begin() + 16)) << "echoed body";
    // For the 2048-byte answer this index falls in the guard bytes that run() adds behind the
    // capacity.
    EXPECT_EQ(r.ans[static_cast<std::size_t>(r.ans_len)], 0xEE) << "nothing written past the answer";
  }
  EXPECT_TRUE(log().has(kRun, "read command CMD_SM3_ONE_PACK from zolt pcie hsm\n"));
  // 116 is the 16-byte header plus the 100-byte body, and the 2048 below is the largest frame:
  // traces give the length of the whole frame.
  EXPECT_TRUE(log().has(kRun, "trace [read content] length 116"));
  EXPECT_TRUE(log().has(kRun, "trace [write content] length 2048"));
}

TEST_F(SyncExchange, BusyAndShortWrites) {
  struct Case {
    const char* what;
    int busy_then_pass;  // EBUSY this many times, then the write passes
    long short_count;    // -1: none; else every write takes this many bytes
    int rc;
    std::string line;
  };
  // Running out of time has two results: 265 when the last write was refused as busy (the check
  // shows -1), 263 when it took 0 of the 48 bytes. A partial write of 5 bytes is 263 as well, but
  // at once.
  const Case cases[] = {
      {.what = "busy twice then taken", .busy_then_pass = 2, .short_count = -1, .rc = 0, .line = ""},
      {.what = "busy until the limit",
       .busy_then_pass = 1000000,
       .short_count = -1,
       .rc = 265,
       .line = check_line(834, 0xFFFFFFFF, 0, 265)},
      {.what = "nothing written until the limit",
       .busy_then_pass = 0,
       .short_count = 0,
       .rc = 263,
       .line = check_line(835, 0, 48, 263)},
      {.what = "short write", .busy_then_pass = 0, .short_count = 5, .rc = 263, .line = check_line(835, 5, 48, 263)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(card().reset());
    LogMark tail;
    // A million refusals outlast the 5 ms limit, so that row ends by time and not by running out
    // of faults.
    if (c.busy_then_pass) card().fail_writes(mine(), EBUSY, c.busy_then_pass);
    if (c.short_count >= 0) card().short_writes(mine(), c.short_count, 1000000);
    Frame req = request(kRandom, 32);
    auto r = run(0, req, c.rc == 0 ? 1000 : 5);  // a loaded machine must not time the answer out
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (!c.line.empty()) {
      EXPECT_TRUE(tail.has(kRun, c.line)) << c.what << "\n" << tail.since();
    }
    if (c.rc != 0) {
      EXPECT_EQ(r.ans_len, 2048) << c.what << ": a failed write phase leaves the length";
    }
    if (c.busy_then_pass == 2) {
      // The device's record includes refused writes: two busy ones and the one it took.
      EXPECT_EQ(sent().size(), 3u);
    }
    if (c.short_count == 5) {
      EXPECT_EQ(sent().size(), 1u) << "a short write is not retried";
    }
  }
}

TEST_F(SyncExchange, WriteAndReadErrors) {
  // The fault covers one write, so the second run below gets its request through and reaches the
  // read.
  card().fail_writes(mine(), EIO);
  Frame req = request(kRandom, 8);
  auto w = run(0, req);
  EXPECT_EQ(w.rc, EIO);
  EXPECT_TRUE(log().has(kRun, "write command CMD_RANDOM_GEN to zolt pcie hsm failed, errno is 5\n"));
  EXPECT_EQ(resets(), 0u) << "no reset after a failed write";

  card().fail_reads(mine(), EPROTO);
  auto r = run(0, req);
  EXPECT_EQ(r.rc, EPROTO);
  EXPECT_EQ(r.ans_len, 2048) << "the capacity after a read error";
  // The failed write added no reset, so this one belongs to the read error.
  EXPECT_EQ(resets(), 1u);
  EXPECT_TRUE(log().has(kRun, "read command CMD_RANDOM_GEN from zolt pcie hsm failed, errno is 71\n"));
}

TEST_F(SyncExchange, TimeOutsAndTheSecondAttempt) {
  Frame req = request(kRandom, 8);
  // Only the first answer is held back: the library times out, resets the channel, writes the
  // request again and gets the second answer, 16 + 8 = 24 bytes.
  card().withhold_answers(mine(), 1);
  auto second = run(0, req, 200);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(second.ans_len, 24);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(resets(), 1u);
  EXPECT_TRUE(log().has(kRun, "first read command CMD_RANDOM_GEN from zolt pcie hsm timeout, it cost "));

  // The limit is turned into microseconds in 32 bits: 4294968 * 1000 - 2^32 = 704. A limit of 0
  // still makes both attempts.
  for (std::uint32_t timeout_ms : {0u, 10u, 4294968u /* wraps to 704 us */}) {
    ASSERT_TRUE(card().reset());
    LogMark tail;
    card().withhold_answers(mine(), 2);
    auto none = run(0, req, timeout_ms);
    EXPECT_EQ(none.rc, 265) << timeout_ms;
    // After a time-out the length is 0, unlike a failed write or a read error, which leave the
    // capacity in place.
    EXPECT_EQ(none.ans_len, 0) << timeout_ms;
    EXPECT_EQ(sent().size(), 2u) << timeout_ms;
    // Each timed-out attempt resets the channel, the last one too, so a late answer is not left
    // for the next command.
    EXPECT_EQ(resets(), 2u) << timeout_ms;
    EXPECT_EQ(tail.count("first read command CMD_RANDOM_GEN from zolt pcie hsm timeout"), 1u);
    EXPECT_TRUE(tail.has(kRun, "read command CMD_RANDOM_GEN from zolt pcie hsm timeout, it cost ")) << timeout_ms;
  }
}

TEST_F(SyncExchange, NonZeroStatusIsAnAnswer) {
  card().answer_status(mine(), 1);
  Frame req = request(kRandom, 8);
  auto r = run(0, req);
  // The return code covers the exchange only; a command the card refused comes back as 0 with its
  // code in the status word, which the caller has to check.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.ans_len, 24);
  EXPECT_EQ(zolt::status_word(r.ans), 1u);
  EXPECT_TRUE(log().has(kRun, "read command [CMD_RANDOM_GEN] head32[2] is [00000001]\n"));
  EXPECT_NE(log().since().find("<1> "), std::string::npos);
  EXPECT_TRUE(log().has(kRun, "trace [write content] length 24"));
}

// An answer shorter than its header: the status word counts only the bytes
// that arrived, not what the caller's buffer held before the read.
TEST_F(SyncExchange, AnswerShorterThanAHeaderHasNoInventedStatus) {
  ASSERT_TRUE(card().cut_answers(mine(), 5));
  Frame req = request(kRandom, 8);
  auto r = run(0, req);  // the buffer is filled with 0xEE first
  EXPECT_EQ(r.rc, 0);
  // The status word lies at bytes 8 to 11, beyond the 5 that arrived. Taken from the buffer it
  // would read 0xEEEEEEEE and be logged as a failure.
  EXPECT_EQ(r.ans_len, 5);
  EXPECT_FALSE(log().has(kRun, "read command [CMD_RANDOM_GEN] head32[2]")) << log().since();
  EXPECT_EQ(log().since().find("<1> "), std::string::npos) << "no level-1 trace of the request";
  EXPECT_TRUE(log().has(kRun, "trace [read content] length 5\n"));
}

// The SM4 key of a key-in-body request (bytes 16 to 31) shows as zeros in every
// trace of it: at level 3 as it is written, at level 1 after a failure status.
TEST_F(SyncExchange, KeyInTheBodyNeverReachesTheLog) {
  constexpr std::uint32_t kSm4EcbKeyInBody = 0x00009000;  // index 9
  Frame req = request(kSm4EcbKeyInBody, 32 + 16);         // key, 16 zero bytes, one block
  // The key runs b1 to c0, a sequence found nowhere else in the frame, so the log can be searched
  // for it.
  for (std::size_t i = 0; i < 16; ++i) req[16 + i] = static_cast<std::uint8_t>(0xB1 + i);
  std::fill(req.begin() + 32, req.begin() + 48, 0);
  const Frame original = req;
  card().answer_status(mine(), 1);
  auto r = run(9, req);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(req, original) << "the caller's request keeps its key";
  EXPECT_EQ(taken(), std::vector<Frame>{original}) << "the card gets the key";
  const std::string text = log().since();
  EXPECT_TRUE(log().has(kRun, "read command [CMD_SM4_ECB_ENCRYPT] head32[2] is [00000001]\n"));
  // The expected trace is built from a copy with bytes 16 to 31 cleared; length and layout stay
  // those of the real request.
  Frame shown = original;
  std::fill(shown.begin() + 16, shown.begin() + 32, 0);
  const std::string dump = "length 64" + dump_head(shown) + dump_head(Frame(shown.begin() + 16, shown.end()));
  for (const char* level : {"1", "3"}) {
    const std::regex header("<" + std::string(level) +
                            R"(> [^\n]*\[zolt_pcie_cmd_run\]: trace \[write content\] length 64)");
    EXPECT_TRUE(std::regex_search(text, header)) << "level " << level;
  }
  // One trace comes from the write at level 3, the other from the failure status at level 1.
  EXPECT_EQ(log().count("trace [write content] " + dump), 2u) << "both traces show the key as zeros\n" << text;
  // The halves of the key are searched for separately, so a different separator between its eighth
  // and ninth bytes would not hide it.
  EXPECT_EQ(text.find("b1 b2 b3 b4 b5 b6 b7 b8"), std::string::npos) << text;
  EXPECT_EQ(text.find("b9 ba bb bc bd be bf c0"), std::string::npos) << text;
}

// Stored-key SM4 ECB (index 9, qualifier 0x0E00) naming key 5.
Frame stored_key_request(int key_index) {
  // The body is 52 bytes: the key index at 16 to 19, sixteen zero bytes at 20 to 35 and 32 bytes
  // of data from 36.
  Frame req = request(0x0E009000, 20 + 32);
  // The key index is big-endian, although the header words of the same frame are little-endian.
  zolt::store_be32(req, 16, static_cast<std::uint32_t>(key_index));
  std::fill(req.begin() + 20, req.begin() + 36, 0);
  return req;
}

TEST_F(SyncExchange, MissingKeyIsProbedAndTheRequestWrittenAgain) {
  // Holding the key is not enough: the card still refuses the first write with ENOKEY and accepts
  // the request only after the probe.
  ASSERT_TRUE(card().set_key(0, 5, std::vector<std::uint8_t>(16, 0x11)));
  Frame req = stored_key_request(5);
  auto r = run(9, req);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(zolt::status_word(r.ans), 0u);
  EXPECT_TRUE(log().has(kRun, "tring to check key index[0:5] exist or not\n"));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 3u) << "refused request, probe, request again";
  EXPECT_EQ(frames[0].result, -ENOKEY);
  EXPECT_EQ(zolt::command_word(frames[1].bytes), ZOLT_WORD_PROBE);
  EXPECT_EQ(zolt::load_be32(frames[1].bytes, 20), 5u);
  // The repeated write must carry the same bytes as the refused one.
  EXPECT_EQ(frames[2].bytes, frames[0].bytes);
}

// The result a caller sees for a stored key the card does not hold: the
// probe answer's status word 2 ("no such key"), read big-endian.
TEST_F(SyncExchange, MissingStoredKeyReturnsTheProbesStatusWordBigEndian) {
  card().delete_key(0, 6);
  Frame req = stored_key_request(6);
  // The status bytes 02 00 00 00 read big-endian give 0x02000000, which is 33554432; the log line
  // below shows the same word as 2.
  EXPECT_EQ(run(9, req, 100).rc, 33554432);
  EXPECT_EQ(_check_key_exist(fd(), 100'000, 0, 6), 0x02000000);
  EXPECT_TRUE(log().has("_check_key_exist", "check key exist[0:6], head32[2] is [00000002]"));
}

TEST_F(SyncExchange, MissingKeyFailures) {
  struct Case {
    const char* what;
    std::uint32_t word;
    // Null means no injected fault: the deleted key alone makes the row fail.
    void (*fault)(cardsim::Client&, const cardsim::Target&);
    // -1 accepts any non-zero result.
    int rc;
    const char* line;
  };
  // The faults have to hit the probe and not the request. The busy row lets one write pass first,
  // so the request is refused for its key and the probe meets EBUSY. The withheld answer and the
  // read error need no such skip, since a refused request has no answer to read.
  const Case cases[] = {
      {"no key reference", kRandom, [](cardsim::Client& c, const cardsim::Target& t) { c.fail_writes(t, ENOKEY); },
       ENOKEY, "command CMD_RANDOM_GEN get key type and index failed\n"},
      {"key absent", 0x0E009000, nullptr, -1, "check key exist[0:6], head32[2] is ["},
      {"probe busy", 0x0E009000,
       [](cardsim::Client& c, const cardsim::Target& t) { c.fail_writes(t, EBUSY, 1000000, 1); }, 265,
       "line 649 check failed, check field[0xFFFFFFFF--0x00000000], errno is 265\n"},
      {"probe unanswered", 0x0E009000, [](cardsim::Client& c, const cardsim::Target& t) { c.withhold_answers(t, 1); },
       265, "check key exist[0:6], read from zolt pcie hsm timeout, it cost "},
      {"probe read error", 0x0E009000, [](cardsim::Client& c, const cardsim::Target& t) { c.fail_reads(t, EIO); }, EIO,
       "check key exist[0:6], read from zolt pcie hsm failed, errno is 5\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(card().reset());
    // Done after the reset in each row, so that key 6 is absent whatever the reset restores.
    card().delete_key(0, 6);
    LogMark tail;
    if (c.fault) c.fault(card(), mine());
    Frame req = c.word == kRandom ? request(kRandom, 8) : stored_key_request(6);
    auto r = run(c.word == kRandom ? 0 : 9, req, 100);
    if (c.rc >= 0) {
      EXPECT_EQ(r.rc, c.rc) << c.what;
    } else
      EXPECT_NE(r.rc, 0) << c.what << ": the probe's status word, read big-endian";
    EXPECT_NE(tail.since().find(c.line), std::string::npos) << c.what << "\n" << tail.since();
    if (c.word == kRandom) {
      EXPECT_EQ(sent().size(), 1u) << "no probe without a key reference";
    }
  }
}

TEST_F(SyncExchange, Sm2DataCrossesTheDeviceInTheCardsOrder) {
  const bool on_kx40 = kx40();
  struct Case {
    std::uint32_t index, word;
    std::size_t body;
    // Offsets count from the start of the frame: for index 4 the first 64 body bytes stay in
    // place, so reordering starts at 16 + 64 = 80; for index 22 only 4 do, giving 20.
    std::size_t req_from, ans_from;  // 0: not reordered
  };
  // Indexes 4 and 22 carry the same command word but different offsets: here the reordering
  // follows the index, not the word.
  const Case cases[] = {
      {4, 0x0000C114, 64 + 100, 80, 112},  {22, 0x0000C114, 4 + 64, 20, 112}, {5, 0x0000C115, 128 + 70, 144, 16},
      {23, 0x0000C115, 100 + 45, 116, 16}, {6, 0x0000C117, 90, 0, 16},        {24, 0x0000C117, 90, 0, 16},
      {2, 0x0000C112, 90, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(card().reset());
    Frame req = request(c.word, c.body, static_cast<std::uint8_t>(c.index));
    const Frame original = req;
    auto r = run(c.index, req);
    ASSERT_EQ(r.rc, 0) << c.index;
    // The offsets are also written out in the table, so a mistake in the model cannot pass by
    // agreeing with itself.
    EXPECT_EQ(model_input_offset(c.index), c.req_from);
    EXPECT_EQ(model_output_offset(c.index), c.ans_from);
    const Frame on_wire = (c.req_from && !on_kx40) ? model_input(c.index, original) : original;
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, on_wire) << "index " << c.index;
    // The reordering is done in the caller's buffer, unlike in zolt_pcie_cmd_write, which works on
    // a copy. A caller that sends the same buffer again would have it reordered a second time.
    EXPECT_EQ(req, on_wire) << "the caller's request stays as sent";
    // The card echoes the body it received; the caller gets it back reordered from ans_from.
    Frame echoed(r.ans.begin(), r.ans.begin() + r.ans_len);
    // The card answers with the frame it received, its command word replaced by status 0. For
    // index 5 the body is thus reordered twice: from 144 on the way in, then from 16 on the way
    // back.
    Frame device_answer = on_wire;
    zolt::store_le32(device_answer, 8, 0);
    const Frame want = (c.ans_from && !on_kx40) ? model_output(c.index, device_answer) : device_answer;
    EXPECT_TRUE(std::equal(want.begin() + 16, want.end(), echoed.begin() + 16)) << "index " << c.index;
  }
}

TEST_F(SyncExchange, ThreadsOnTheirOwnHandles) {
  constexpr int kThreads = 8, kRounds = 40;
  // Workers only count failures; the one check on the total is made by the test's own thread after
  // the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      int fd = -1;
      // A thread without a handle counts as one failure and stops, with nothing to close.
      if (zolt_pcie_open_fd(&fd) != 0) return void(++failures);
      for (int i = 0; i < kRounds; ++i) {
        // In the same round, neighbouring threads use fills 31 apart, so an answer delivered to
        // the wrong handle fails the body comparison.
        Frame req = request(kSm3, 64, static_cast<std::uint8_t>(t * 31 + i));
        Frame ans(2048);
        int len = 2048;
        if (zolt_pcie_cmd_run(fd, 14, 2000, req.data(), static_cast<int>(req.size()), ans.data(), &len) != 0 ||
            len != 80 || !std::equal(req.begin() + 16, req.end(), ans.begin() + 16))
          ++failures;
      }
      zolt_pcie_close_fd(fd);
    });
  // The lambdas hold references to locals of this test, so every thread has to end before the
  // count is read and the test returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zolt::test
