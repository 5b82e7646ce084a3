// SM4 ECB through the device in both key forms, against the standard's known
// answer; the stored form through the key store, ENOKEY and the key probe.
#include <algorithm>

#include "device_fixture.h"

namespace zolt::cardsim::test {
namespace {

const Bytes kKey = from_hex("0123456789ABCDEFFEDCBA9876543210");
const Bytes kCipher = from_hex("681EDF34D206965E86B3E94F536E4246");
constexpr int kIndex = 7;
constexpr int kAbsentIndex = 4093;

// The key-in-body form: key at 16-31, blocks from 48.
Bytes key_in_body_frame(const Bytes& blocks) {
  Bytes body = kKey;
  body.resize(32, 0);
  body.insert(body.end(), blocks.begin(), blocks.end());
  return make_frame(0x00009000, body);
}

// The stored-key form: key index big-endian at 16-19, blocks from 36.
Bytes stored_key_frame(int index, const Bytes& blocks) {
  Bytes body(20, 0);
  store_be32(body, 0, static_cast<std::uint32_t>(index));
  body.insert(body.end(), blocks.begin(), blocks.end());
  return make_frame(0x0E009000, body);
}

Bytes repeat(const Bytes& block, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

class Sm4 : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(ctl().set_key(0, kIndex, kKey, "sm4-test")) << ctl().last_error();
    ctl().delete_key(0, kAbsentIndex);
  }

  std::uint32_t probe(int fd, int type, int index) {
    Bytes frame = probe_frame(type, index);
    EXPECT_EQ(write_frame(fd, frame), 28);
    auto got = read_answer(fd);
    EXPECT_TRUE(got.answer);
    return got.answer && got.answer->size() >= 12 ? load_le32(*got.answer, 8) : 0xFFFFFFFF;
  }
};

// Inline at service time 0 the answer is there when the write returns; in
// throughput mode an engine does the SM4 work after the write, so the first
// read may come too soon, and the answer follows.
TEST_F(Sm4, AnswerTimingFollowsTheMode) {
  Reply settings = ctl().command("settings");
  ASSERT_TRUE(settings.ok) << settings.error;
  auto has = [&](const std::string& line) {
    return std::find(settings.lines.begin(), settings.lines.end(), line) != settings.lines.end();
  };
  const bool at_once = has("setting mode inline") && has("setting service_us 0");
  ASSERT_TRUE(has("setting mode inline") || has("setting mode throughput"));
  Fd fd = open_node();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(write_frame(fd.get(), key_in_body_frame(repeat(kKey, 124))), 2032);
    auto got = read_answer(fd.get());
    ASSERT_TRUE(got.answer);
    if (at_once) {
      ASSERT_EQ(got.first, 0) << "command " << i;
    }
    ASSERT_EQ(Bytes(got.answer->begin() + 48, got.answer->begin() + 64), kCipher);
  }
}

TEST_F(Sm4, KeyInBodyFullChunkAnswers2032Bytes) {
  Fd fd = open_node();
  Bytes frame = key_in_body_frame(repeat(kKey, 124));
  ASSERT_EQ(frame.size(), 2032u);
  ASSERT_EQ(write_frame(fd.get(), frame), 2032);
  auto got = read_answer(fd.get());
  ASSERT_TRUE(got.answer);
  ASSERT_EQ(got.answer->size(), 2032u);
  EXPECT_EQ(load_le32(*got.answer, 8), 0u);
  EXPECT_EQ(load_le32(*got.answer, 12), 2016u);
  EXPECT_EQ(Bytes(got.answer->begin() + 48, got.answer->end()), repeat(kCipher, 124));
}

TEST_F(Sm4, StoredKeyNeedsAProbeThenEncrypts) {
  Fd fd = open_node();
  Bytes frame = stored_key_frame(kIndex, kKey);
  EXPECT_EQ(write_frame(fd.get(), frame), -ENOKEY) << "the card has not loaded key 7 yet";
  EXPECT_NE(probe(fd.get(), 0, kAbsentIndex), 0u) << "no such key";
  EXPECT_EQ(write_frame(fd.get(), stored_key_frame(kAbsentIndex, kKey)), -ENOKEY);
  EXPECT_EQ(probe(fd.get(), 0, kIndex), 0u);
  ASSERT_EQ(write_frame(fd.get(), frame), static_cast<long>(frame.size()));
  auto got = read_answer(fd.get());
  ASSERT_TRUE(got.answer);
  ASSERT_EQ(got.answer->size(), 64u);
  EXPECT_EQ(load_le32(*got.answer, 8), 0u);
  EXPECT_EQ(Bytes(got.answer->begin() + 48, got.answer->end()), kCipher);
  EXPECT_EQ(ctl().loaded_keys(), (std::vector<std::pair<int, int>>{{0, kIndex}}));
}

TEST_F(Sm4, LoadedKeysAreCardWideUntilUnloaded) {
  Fd a = open_node("zolt_pci0"), b = open_node("zolt_pci_kx40");
  ASSERT_EQ(probe(a.get(), 0, kIndex), 0u);
  Bytes frame = stored_key_frame(kIndex, kKey);
  EXPECT_EQ(write_frame(b.get(), frame), static_cast<long>(frame.size())) << "loaded for every handle";
  ASSERT_TRUE(read_answer(b.get()).answer);
  ASSERT_TRUE(ctl().unload_keys());
  EXPECT_EQ(write_frame(b.get(), frame), -ENOKEY);
  ASSERT_TRUE(ctl().delete_key(0, kIndex));
  EXPECT_NE(probe(b.get(), 0, kIndex), 0u) << "a deleted key is not found again";
}

// Every stored-key command word is refused until its key is probed; the same
// word with qualifier 0 is not.
struct StoredWordRow {
  std::uint32_t word;
  int type;              // -1: the key type is read from the body at 16-19
  std::size_t index_at;  // offset of the key index in the frame
};
const StoredWordRow kStoredWords[] = {
    {0x0E009010, 0, 16}, {0x0E009111, 0, 16}, {0x0E00C112, 2, 16},  {0x0E00C117, 2, 16},
    {0x0E008600, 9, 16}, {0x0E01C414, 4, 16}, {0x0E01C412, -1, 20}, {0x0E01C401, -1, 32},
};

TEST_F(Sm4, StoredKeyWordsAreRefusedUntilProbed) {
  Fd fd = open_node();
  for (const auto& row : kStoredWords) {
    SCOPED_TRACE(testing::Message() << std::hex << row.word);
    const int type = row.type < 0 ? 3 : row.type;
    ASSERT_TRUE(ctl().set_key(type, 11, Bytes(32, 0xAB)));
    Bytes frame = make_frame(row.word, Bytes(40, 0));
    if (row.type < 0) store_be32(frame, 16, static_cast<std::uint32_t>(type));
    store_be32(frame, row.index_at, 11);
    EXPECT_EQ(write_frame(fd.get(), frame), -ENOKEY);
    Bytes plain = frame;
    store_le32(plain, 8, row.word & 0xFFFF);
    EXPECT_EQ(write_frame(fd.get(), plain), static_cast<long>(plain.size()));
    ASSERT_EQ(probe(fd.get(), type, 11), 0u);
    EXPECT_EQ(write_frame(fd.get(), frame), static_cast<long>(frame.size()));
    auto got = read_answer(fd.get());
    ASSERT_TRUE(got.answer);
    EXPECT_EQ(Bytes(got.answer->begin() + 16, got.answer->end()), Bytes(frame.begin() + 16, frame.end()));
    ASSERT_TRUE(ctl().delete_key(type, 11));
  }
}

}  // namespace
}  // namespace zolt::cardsim::test
