// Hex text as users type it (separators, either case) and as keys are read
// (exact digits into a fixed buffer), and the writer read back.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "zolt_cardops/hex.h"

namespace zolt::cardops {
namespace {

// A null error marks a row that must parse; otherwise the message has to match word for word.
struct ParseRow {
  const char* text;
  Bytes bytes;        // when it parses
  const char* error;  // else the reason
};

// Positions in messages count from 1 and include separators, so the g in "00 0g" is at 5.
// Separators may stand between bytes but not inside one: "0 1" has two digits and is still refused
// as odd.
TEST(Hex, ParsesTypedText) {
  const ParseRow rows[] = {
      {.text = "", .bytes = {}, .error = nullptr},
      {.text = "00ff7A", .bytes = {0x00, 0xFF, 0x7A}, .error = nullptr},
      {.text = " 0a:0B\t1c\r\n", .bytes = {0x0A, 0x0B, 0x1C}, .error = nullptr},
      {.text = "abc", .bytes = {}, .error = "odd number of hex digits (a byte is two digits)"},
      {.text = "0 1", .bytes = {}, .error = "odd number of hex digits (a byte is two digits)"},
      {.text = "zz", .bytes = {}, .error = "'z' at position 1 is not a hex digit"},
      {.text = "00 0g", .bytes = {}, .error = "'g' at position 5 is not a hex digit"},
  };
  for (const ParseRow& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    const auto got = parse_hex(r.text, &error);
    if (r.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << error;
      EXPECT_EQ(*got, r.bytes);
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(error, r.error);
    }
  }
}

// A buffer of 4 bytes takes exactly 8 digits, so 7, 9 and 0 digits all fail. The form without a
// buffer sizes its own result: empty text gives empty bytes, not a failure, and separators are
// refused in both.
TEST(Hex, DecodesExactDigitsOnly) {
  std::array<std::uint8_t, 4> out{};
  EXPECT_TRUE(decode_hex("0123abCD", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x01, 0x23, 0xAB, 0xCD}));
  for (const char* bad : {"0123abC", "0123abCD0", "0123 bCD", "0123abCx", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_hex(bad, out));
  }
  EXPECT_EQ(decode_hex(""), Bytes{});
  EXPECT_EQ(decode_hex("abc"), std::nullopt);
  EXPECT_EQ(decode_hex("ab:c0"), std::nullopt);
}

// All 256 byte values make the round trip, so every digit is written and read in both places of a
// byte.
TEST(Hex, WritesWhatItReadsInBothCases) {
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  const std::string lower = to_hex(all), upper = to_hex(all, HexCase::upper);
  EXPECT_EQ(lower.substr(0, 8), "00010203");
  EXPECT_EQ(lower.substr(lower.size() - 4), "feff");
  EXPECT_EQ(upper.substr(upper.size() - 4), "FEFF");
  EXPECT_EQ(decode_hex(lower), all);
  EXPECT_EQ(decode_hex(upper), all);
  std::string error;
  EXPECT_EQ(parse_hex(upper, &error), all);
}

// The values start at 0xF0 and wrap after 0xFF, so the second line begins at offset 0010 with 00.
// Empty input gives no line at all.
TEST(Hex, DumpsSixteenBytesALine) {
  Bytes bytes(18);
  std::iota(bytes.begin(), bytes.end(), 0xF0);
  EXPECT_EQ(hex_dump(bytes, "> "),
            "> 0000  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff\n"
            "> 0010  00 01\n");
  EXPECT_EQ(hex_dump({}), "");
}

}  // namespace
}  // namespace zolt::cardops
