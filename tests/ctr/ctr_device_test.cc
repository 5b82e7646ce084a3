// Both counter-mode jobs on the emulated card: the output equals OpenSSL's
// SM4-CTR, either job undoes the other, and the card receives the frames and
// handles it should.
#include <algorithm>
#include <cerrno>
#include <set>

#include "ctr_device.h"

namespace zolt::ctr_test {
namespace {

struct LengthCase {
  JobKind job;
  KeyForm form;
  int length;
  bool in_place;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << func_of(c.job) << (c.form == KeyForm::Stored ? " stored " : " in-body ") << c.length
      << (c.in_place ? " in place" : "");
}

// The lengths sit on both sides of the two sizes that matter: the 16-byte cipher block (15, 16,
// 17) and the 1984-byte chunk (1980, 1984, 1985). 11904 is six full chunks and the most the serial
// job accepts, so only the pipelined job gets the larger maximum.
std::vector<LengthCase> length_cases() {
  std::vector<LengthCase> out;
  for (KeyForm form : {KeyForm::Stored, KeyForm::InBody}) {
    for (int n : {1, 15, 16, 17, 1980, 1984, 1985, 11904}) {
      out.push_back({JobKind::Pipelined, form, n, false});
      out.push_back({JobKind::Serial, form, n, false});
    }
    out.push_back({JobKind::Pipelined, form, ZOLT_CTR_MAX_LEN, form == KeyForm::InBody});
    out.push_back({JobKind::Serial, form, 11904, true});
  }
  return out;
}

class CtrLengths : public CtrDevice, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CtrLengths, OutputIsOpenSslsSm4Ctr) {
  const LengthCase c = GetParam();
  const Bytes in = pattern(static_cast<std::size_t>(c.length));
  zolt::test::LogCapture log(3);
  // The card forgets loaded keys: the first stored-key frame is refused with ENOKEY.
  ASSERT_TRUE(ctl().unload_keys());
  // The one extra byte is a guard: a job that wrote out whole blocks for a length of 15 or 17
  // would overwrite it.
  Bytes out(in.size() + 1, 0xEE);
  Bytes work = in;
  std::uint8_t* dest = c.in_place ? work.data() : out.data();
  const JobResult r = run(c.job, c.form, in, dest, c.length);
  ASSERT_EQ(r.rc, 0) << log.text().substr(0, 4000);
  EXPECT_EQ(r.out_len, c.length);
  const Bytes got(dest, dest + c.length);
  EXPECT_TRUE(got == sm4_ctr(in)) << "differs from OpenSSL";
  if (!c.in_place) {
    EXPECT_EQ(out.back(), 0xEE) << "nothing is written past the input length";
  }
  // Only a stored key depends on what the card has loaded. The job has to answer the ENOKEY
  // refusal by asking for the key, after which the card lists it as loaded, and then still finish
  // with the right output. A key carried in the frame needs none of this.
  if (c.form == KeyForm::Stored) {
    EXPECT_TRUE(log.has(func_of(c.job), "tring to check key index[0:7] exist or not"));
    EXPECT_EQ(ctl().loaded_keys(), (std::vector<std::pair<int, int>>{{0, kKeyIndex}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CtrLengths, ::testing::ValuesIn(length_cases()), [](const auto& p) {
  const LengthCase& c = p.param;
  return std::string(c.job == JobKind::Pipelined ? "ctr_" : "org_") +
         (c.form == KeyForm::Stored ? "stored_" : "body_") + std::to_string(c.length) + (c.in_place ? "_in_place" : "");
});

TEST_F(CtrDevice, EitherJobUndoesTheOther) {
  for (int n : {1985, 11904}) {
    const Bytes plain = pattern(static_cast<std::size_t>(n), 9);
    // Counter mode adds the same key stream in both directions, so running a job on its own output
    // gives back the input. That is why no separate decrypt call appears here.
    for (auto [there, back] : {std::pair{JobKind::Pipelined, JobKind::Serial},
                               {JobKind::Serial, JobKind::Pipelined},
                               {JobKind::Pipelined, JobKind::Pipelined}}) {
      Bytes cipher(plain.size()), again(plain.size());
      // One direction sends the key itself and the other only its index, so the round trip also
      // shows that both forms reach the same key.
      ASSERT_EQ(run(there, KeyForm::InBody, plain, cipher.data(), n).rc, 0);
      ASSERT_EQ(run(back, KeyForm::Stored, cipher, again.data(), n).rc, 0);
      EXPECT_NE(cipher, plain);
      EXPECT_TRUE(again == plain) << n << ": " << func_of(there) << " then " << func_of(back);
    }
  }
}

// The counter bytes a frame carries, and where they start.
Bytes counters_of(const cardsim::FrameEntry& f) {
  // The header length depends on how the key is named: 36 bytes with a stored key's index, 48 with
  // the key itself. The qualifier in the command word tells which, and all bytes after the header
  // are counters.
  const bool stored_key = zolt_word_qualifier(wire::command_word(f.bytes)) == ZOLT_QUALIFIER_STORED_KEY;
  const std::size_t header = stored_key ? ZOLT_CTR_STORED_KEY_HEADER : ZOLT_CTR_KEY_IN_BODY_HEADER;
  return Bytes(f.bytes.begin() + static_cast<long>(header), f.bytes.end());
}

// Counter block b of the job, as the card should receive it.
Block counter_block(std::uint64_t b) {
  // Adds b to the IV as one big-endian 128-bit number. With a last byte of 0xFF and b = 1 the sum
  // is 0x100: the byte becomes 0 and the 1 moves on to the byte before it.
  Block c = kIv;
  // Stops as soon as nothing is left to add or carry. A carry out of byte 0 is dropped, so the
  // counter wraps around.
  for (int i = 15; i >= 0 && b; --i) {
    const std::uint64_t sum = c[i] + (b & 0xFF);
    c[i] = static_cast<std::uint8_t>(sum);
    // The next byte gets the remaining higher bytes of b plus the carry, which is at most 1.
    b = (b >> 8) + (sum >> 8);
  }
  return c;
}

struct FrameCase {
  JobKind job;
  KeyForm form;
  int length;
  std::vector<std::size_t> frame_lengths;  // in the order written
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << func_of(c.job) << " " << c.length; }

class CtrFrames : public CtrDevice, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CtrFrames, CardReceivesTheseFramesOnePerHandle) {
  const FrameCase c = GetParam();
  const Bytes in = pattern(static_cast<std::size_t>(c.length));
  ASSERT_TRUE(ctl().set_key(0, kKeyIndex, Bytes(kKey.begin(), kKey.end()), "ctr-test"));
  // Load the key first, so the record holds only the job's frames.
  if (c.form == KeyForm::Stored) {
    // The probe has the card load the key. Without it the job's first frame would be refused with
    // ENOKEY, and the refused frame and the job's own probe would join the record.
    ASSERT_EQ(_check_key_exist(fd_, 1000000, 0, kKeyIndex), 0);
  }
  ASSERT_TRUE(ctl().clear_records());
  // Handles already open, the caller's among them, are noted here so that those the job opens can
  // be told apart later.
  const auto before = ctl().handles(kNode, ::getpid());
  Bytes out(in.size());
  ASSERT_EQ(run(c.job, c.form, in, out.data(), c.length).rc, 0);
  const auto frames = ctl().frames(cardsim::Target::node(kNode));
  ASSERT_EQ(frames.size(), c.frame_lengths.size());
  std::set<std::uint64_t> handles;
  // Runs on across frames and is not reset: a full frame holds 1984 / 16 = 124 counters, so the
  // second frame must begin with block 124.
  std::uint64_t block = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Bytes& f = frames[i].bytes;
    ASSERT_EQ(f.size(), c.frame_lengths[i]) << "frame " << i;
    EXPECT_EQ(frames[i].result, static_cast<long>(f.size()));
    EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 8, [](auto v) { return v == 0; }));
    // The length field counts what follows the first 16 bytes: a frame of 2032 bytes carries 2016
    // here.
    EXPECT_EQ(cardsim::test::load_le32(f, 12) + 16, f.size());
    if (c.form == KeyForm::Stored) {
      EXPECT_EQ(cardsim::test::load_le32(f, 8), 0x0E009000u);
      // The index fills four bytes with its value in the last one, unlike the command word and the
      // length, which are read as little-endian.
      EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 20), (Bytes{0, 0, 0, kKeyIndex}));
      // These 16 bytes stay zero. The job's IV is not sent here; it reaches the card only as part
      // of the counters.
      EXPECT_EQ(Bytes(f.begin() + 20, f.begin() + 36), Bytes(16, 0));
    } else {
      EXPECT_EQ(cardsim::test::load_le32(f, 8), 0x00009000u);
      EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 32), Bytes(kKey.begin(), kKey.end()));
      EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 48), Bytes(16, 0));
    }
    const Bytes counters = counters_of(frames[i]);
    for (std::size_t at = 0; at < counters.size(); at += 16, ++block) {
      const Block want = counter_block(block);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), counters.begin() + static_cast<long>(at)))
          << "frame " << i << " block " << block;
    }
    handles.insert(frames[i].handle);
  }
  // The pipelined job spreads up to six frames over six handles; the serial job one frame per handle.
  EXPECT_EQ(handles.size(), std::min<std::size_t>(frames.size(), 6));
  const auto opened = new_handles(before);
  // The pipelined job opens five handles whatever the length and uses the caller's as the sixth.
  // The serial job opens one for each frame.
  ASSERT_EQ(opened.size(), c.job == JobKind::Pipelined ? 5 : frames.size()) << "the handles the job opened";
  EXPECT_TRUE(all_released(before)) << "the handles the job opened are closed";
  const auto caller = cardsim::Client::handle_id(fd_);
  ASSERT_TRUE(caller);
  if (c.job == JobKind::Pipelined) {
    EXPECT_TRUE(handles.count(*caller)) << "lane 0 is the caller's handle";
  }
  if (c.job == JobKind::Serial) {
    EXPECT_FALSE(handles.count(*caller)) << "nothing is sent on the caller's handle";
  }
}

// The pipelined frames are full even for one byte: 36 + 1984 = 2020 with a stored key, 48 + 1984 =
// 2032 with the key in the body. The serial job sends only the counters it needs, rounded up to
// whole blocks: one byte takes 36 + 16 = 52 or 48 + 16 = 64, and a tail of 1000 bytes takes 48 +
// 1008 = 1056.
INSTANTIATE_TEST_SUITE_P(
    Table, CtrFrames,
    ::testing::Values(FrameCase{JobKind::Pipelined, KeyForm::Stored, 1, {2020}},
                      FrameCase{JobKind::Pipelined, KeyForm::InBody, 1985, {2032, 2032}},
                      FrameCase{JobKind::Pipelined, KeyForm::Stored, 7 * 1984 + 5, std::vector<std::size_t>(8, 2020)},
                      FrameCase{JobKind::Serial, KeyForm::Stored, 1, {52}},
                      FrameCase{JobKind::Serial, KeyForm::InBody, 1, {64}},
                      FrameCase{JobKind::Serial, KeyForm::InBody, 1980, {2032}},
                      FrameCase{JobKind::Serial, KeyForm::Stored, 1985, {2020, 52}},
                      FrameCase{JobKind::Serial, KeyForm::InBody, 2 * 1984 + 1000, {2032, 2032, 1056}},
                      FrameCase{JobKind::Serial, KeyForm::Stored, 11904, std::vector<std::size_t>(6, 2020)}),
    [](const auto& p) {
      return std::string(p.param.job == JobKind::Pipelined ? "ctr_" : "org_") +
             (p.param.form == KeyForm::Stored ? "stored_" : "body_") + std::to_string(p.param.length);
    });

// A one-chunk pipelined job still opens its five lanes first and closes them after.
TEST_F(CtrDevice, OneChunkJobOpensAndClosesFiveHandles) {
  zolt::test::LogCapture log(3);
  const Bytes in = pattern(1);
  Bytes out(1);
  ASSERT_EQ(run(JobKind::Pipelined, KeyForm::InBody, in, out.data(), 1).rc, 0);
  const auto lines = zolt::test::lines_of(log.text());
  std::string order;
  // Reduces the log to one letter per event, so that a single comparison checks both the number of
  // events and their order.
  for (const auto& l : lines) {
    if (l.find("open fd[") != std::string::npos) order += 'o';
    if (l.find("write ctr command to zolt pcie hsm") != std::string::npos) order += 'w';
    if (l.find("read ctr command from zolt pcie hsm") != std::string::npos) order += 'r';
    if (l.find("close fd[") != std::string::npos) order += 'c';
  }
  EXPECT_EQ(order, "ooooowrccccc") << log.text();
  EXPECT_EQ(log.text().find("01 23 45 67 89 ab cd ef"), std::string::npos) << "the key never reaches the log";
}

TEST_F(CtrDevice, KeyNeverReachesTheLogInEitherJob) {
  zolt::test::LogCapture log(3);
  const Bytes in = pattern(3000);
  Bytes out(in.size());
  ASSERT_EQ(run(JobKind::Pipelined, KeyForm::InBody, in, out.data(), 3000).rc, 0);
  ASSERT_EQ(run(JobKind::Serial, KeyForm::InBody, in, out.data(), 3000).rc, 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("trace [write content] length 2032"), std::string::npos);
  // The tail is 3000 - 1984 = 1016 bytes, rounded up to 1024 bytes of counters; with the 48-byte
  // header that makes 1072. The two length checks also prove that frames were traced at all,
  // without which the searches for key bytes would pass for nothing.
  EXPECT_NE(text.find("trace [write content] length 1072"), std::string::npos) << "the serial job's tail frame";
  EXPECT_EQ(text.find("fe dc ba 98"), std::string::npos) << text.substr(0, 3000);
  EXPECT_EQ(text.find("01 23 45 67"), std::string::npos);
}

// A refused key-in-body frame names its key by the key's first four bytes: the
// card is asked with them, but no line or trace of the probe shows them.
TEST_F(CtrDevice, MissingKeyProbeOfTheKeyInBodyFormShowsNoKeyBytes) {
  for (const JobKind job : {JobKind::Pipelined, JobKind::Serial}) {
    // A new capture for each job, so that lines of the first cannot satisfy the checks on the
    // second.
    zolt::test::LogCapture log(3);
    // Only one write is refused, so the probe that follows gets through to the card and fails
    // because the key is not there.
    ASSERT_TRUE(ctl().fail_writes(cardsim::Target::node(kNode), ENOKEY, 1));
    const Bytes in = pattern(100);
    Bytes out(in.size());
    EXPECT_NE(run(job, KeyForm::InBody, in, out.data(), 100).rc, 0) << "the store has no key (2, 0x01234567)";
    const std::string text = log.text();
    EXPECT_TRUE(log.has(func_of(job), "tring to check key index[2:0] exist or not")) << text;
    EXPECT_TRUE(log.has("_check_key_exist", "check key exist[2:0], head32[2] is [")) << text;
    // The frame is 16 bytes of header and 12 of body, as the 0c in its length field says. The four
    // bytes after 00 00 00 02 name the key; the trace shows zeros there, though the card was asked
    // with the real ones.
    EXPECT_NE(text.find("trace [check key exist, write content] length 28\n"
                        "00 00 00 00 00 00 00 00   01 11 0d 00 0c 00 00 00 \n"
                        "00 00 00 02 00 00 00 00   00 00 00 00 \n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("01 23 45 67"), std::string::npos);
    // The same four bytes could also leak as a decimal number, which the search for hex digits
    // would miss.
    EXPECT_EQ(text.find(std::to_string(0x01234567)), std::string::npos);
  }
}

}  // namespace
}  // namespace zolt::ctr_test
