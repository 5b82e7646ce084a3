// Which bytes of a traced frame the log shows as zeros, and the status word of
// an answer shorter than its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "api/frame.h"
#include "api/trace_mask.h"

namespace {

// Builds a request of `length` bytes whose header carries `word` and the body length. The length
// must be at least ZOLT_FRAME_HEADER_LEN, or the unsigned subtraction wraps.
std::vector<std::uint8_t> frame_with(std::uint32_t word, std::size_t length) {
  std::vector<std::uint8_t> f(length, 0x5A);
  zolt::wire::put_header(f, word, static_cast<std::uint32_t>(length - ZOLT_FRAME_HEADER_LEN));
  // Refilled after put_header, so the reserved bytes are nonzero whatever it wrote there, and the
  // mask is tested against a frame with noise in them.
  std::fill_n(f.begin(), ZOLT_FRAME_RESERVED_LEN, 0x5A);
  return f;
}

// The hidden range is half open: 16 to 32 covers bytes 16 through 31.
struct MaskCase {
  const char* what;
  std::uint32_t word;
  std::size_t length;
  std::size_t from, to;  // equal: nothing hidden
};

void expect_hidden(const MaskCase& c, zolt::KeyBytes k) {
  // A range that ends at or before its start counts as length 0. The start is compared only when
  // something should be hidden, since an empty range may lie anywhere; equal length and equal
  // start then fix the end too.
  EXPECT_EQ(k.to > k.from ? k.to - k.from : 0, c.to - c.from) << c.what;
  if (c.to > c.from) {
    EXPECT_EQ(k.from, c.from) << c.what;
  }
}

TEST(TraceMask, RequestsHideTheKeyTheyCarryInTheClear) {
  // Keyed SM4 rows hide just the 16 key bytes, so an 80-byte CBC frame still shows bytes 32 to 79,
  // while the other rows that hide anything do so to the end of the frame. The high byte 0x0E goes
  // with a stored key and nothing to hide, except for the import 0x0E000803, whose body is hidden
  // all the same.
  const MaskCase cases[] = {
      {"SM4 ECB, key in the body", 0x00009000, 64, 16, 32},
      {"SM4 CBC decrypt, key in the body", 0x00009110, 80, 16, 32},
      {"SM4 MAC, stored key", 0x0E009111, 64, 0, 0},
      {"SM4 frame too short for a key", 0x00009000, 16, 0, 0},
      {"SM1, key in the body", 0x00001000, 40, 16, 40},
      {"SM7, stored key", 0x0E001700, 40, 0, 0},
      {"HMAC init, key in the body", 0x00008700, 50, 16, 50},
      {"HMAC init, stored key", 0x0E008700, 50, 0, 0},
      {"HMAC update: data only", 0x00008800, 50, 0, 0},
      {"SM2 sign, private key in the body", 0x0000C112, 100, 16, 100},
      {"SM2 sign, stored key", 0x0E00C112, 100, 0, 0},
      {"SM2 verify: a public key", 0x0000C113, 100, 0, 0},
      {"RSA private operation, stored key", 0x0E01C415, 100, 0, 0},
      {"generic symmetric, key in the body", 0x0000C401, 60, 16, 60},
      {"SM4 import, whatever the qualifier", 0x0E000803, 48, 16, 48},
      {"SM2 import", 0x00000802, 80, 16, 80},
      {"public key from a private one", 0x0000C11E, 48, 16, 48},
      {"random numbers", 0x0000C10D, 48, 0, 0},
      {"SM3", 0x00008000, 48, 0, 0},
      {"key probe", 0x000D1101, 28, 0, 0},
  };
  for (const auto& c : cases) expect_hidden(c, zolt::request_key_bytes(frame_with(c.word, c.length)));
}

TEST(TraceMask, AnswersHideKeyMaterialTheyBringBack) {
  const MaskCase cases[] = {
      {"SM4 key generated", 0x0000C10F, 48, 16, 48},
      {"SM2 key pair generated into an index", 0x0E00C10E, 112, 16, 112},
      {"SM2 key agreement", 0x0E00C117, 80, 16, 80},
      {"answer to a key-in-body SM4 frame, which may echo it", 0x00009000, 2032, 16, 32},
      {"answer to a stored-key SM4 frame", 0x0E009000, 2032, 0, 0},
      {"answer to SM3", 0x00008000, 48, 0, 0},
      {"answer shorter than its header", 0x0000C10F, 5, 0, 0},
      // Random numbers become keys (zoltcard random -o key) and DRBG seeds.
      {"random numbers", 0x0000C10D, 48, 16, 48},
      {"random numbers, split read (qualifier unknown)", 0x0000C10D, 2048, 16, 2048},
  };
  // Only the request's word and the answer's length go in, so the range rests on the command and
  // not on the bytes that came back. The random command shows the difference between the sides:
  // its request hides nothing, its answer the whole body.
  for (const auto& c : cases) expect_hidden(c, zolt::answer_key_bytes(c.word, c.length));
}

TEST(DeliveredStatus, BytesTheReadLeftOutCountAsZero) {
  std::array<std::uint8_t, 16> answer{};
  // Each byte names its own position, 0xA0 + i. The status is bytes 8 to 11, lowest first, so a
  // full answer gives 0xABAAA9A8 and one of 10 bytes keeps only A8 and A9.
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(0xA0 + i);
  const struct {
    std::size_t count;
    // True when the answer's bytes already stand reversed within each group of four. The ten bytes
    // read then leave positions 8 and 9 unfilled instead of 10 and 11, which gives 0xABAA0000.
    bool swapped;
    std::uint32_t status;
  } cases[] = {
      {16, false, 0xABAAA9A8}, {12, false, 0xABAAA9A8}, {10, false, 0x0000A9A8},
      {5, false, 0},           {0, false, 0},           {10, true, 0xABAA0000},  // the read's bytes 8, 9 now at 11, 10
      {16, true, 0xABAAA9A8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zolt::delivered_status(answer, c.count, c.swapped), c.status) << c.count << (c.swapped ? " swapped" : "");
}

}  // namespace
