// Hexadecimal text and the image file helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/hex_file.h"

namespace {

struct S2B {
  const char* text;
  // Built with an explicit length where the expected bytes hold a zero: made from the plain
  // literal, "\x00\xff" would end at its first byte and come out empty.
  std::string bytes;
};

// Names each case by its text, so the test names stay the same from build to build.
void PrintTo(const S2B& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class String2BinTest : public testing::TestWithParam<S2B> {};

// Both forms, the plain text and the key text in wiped memory, convert alike.
TEST_P(String2BinTest, ConvertsPairsOfDigits) {
  const std::string text = GetParam().text;
  EXPECT_EQ(String2Bin(text), GetParam().bytes);
  const zolt::console::SecretBytes secret = String2Bin(zolt::console::SecretBytes(text.begin(), text.end()));
  EXPECT_EQ(std::string(secret.begin(), secret.end()), GetParam().bytes);
}

// Digits are taken two at a time and an odd one at the end is dropped, so "abc" gives the single
// byte 0xAB. A bad digit is no error: "1g" keeps the 1 read before it, and "zz", with nothing to
// read, still gives one zero byte. "-1" is read as minus one, whose low byte is 0xFF.
INSTANTIATE_TEST_SUITE_P(Cases, String2BinTest,
                         testing::Values(S2B{"0a1B", std::string("\x0a\x1b", 2)}, S2B{"abc", "\xab"}, S2B{"", ""},
                                         S2B{"00ff", std::string("\x00\xff", 2)},
                                         S2B{"-1", "\xff"},  // a sign is part of the piece
                                         S2B{"1g", "\x01"}, S2B{"zz", std::string(1, '\0')}, S2B{"+f", "\x0f"}));

// "abcd" needs two bytes, and the result is 2 whether or not they fit. With room for 1 the size
// stays 1 and nothing is written; with room for 9 it is lowered to 2. A null size only gets the
// needed count back.
TEST(String2BinBuffer, ReportsNeededSizeAndWritesOnlyWhenItFits) {
  struct Row {
    bool null_size;
    uint32_t size;
    int32_t result;
    uint32_t size_after;
    bool written;
  } rows[] = {{false, 1, 2, 1, false}, {false, 2, 2, 2, true}, {false, 9, 2, 2, true}, {true, 0, 2, 0, false}};
  for (const auto& r : rows) {
    // The filler differs from 0xAB and 0xCD, so a written byte can be told from one left alone;
    // bin[2] shows that the write stops after two.
    unsigned char bin[4] = {0x11, 0x11, 0x11, 0x11};
    uint32_t size = r.size;
    EXPECT_EQ(String2Bin("abcd", bin, r.null_size ? nullptr : &size), r.result);
    if (!r.null_size) {
      EXPECT_EQ(size, r.size_after);
    }
    EXPECT_EQ(bin[0], r.written ? 0xAB : 0x11);
    EXPECT_EQ(bin[1], r.written ? 0xCD : 0x11);
    EXPECT_EQ(bin[2], 0x11);
  }
  // A null buffer is refused even with a sufficient size; it is not a way to ask for the needed
  // size.
  uint32_t size = 4;
  EXPECT_EQ(String2Bin("abcd", nullptr, &size), -1);
}

TEST(Bin2String, TwoDigitsPerByteInEitherCase) {
  const unsigned char b[] = {0x0A, 0xFF, 0x00};
  struct Row {
    uint32_t len;
    bool upper;
    const char* text;
  } rows[] = {{2, true, "0AFF"}, {2, false, "0aff"}, {3, true, "0AFF00"}, {0, true, ""}};
  // The length argument, not the array, decides how much is converted: a length of 2 leaves out
  // the third byte.
  for (const auto& r : rows) EXPECT_EQ(Bin2String(b, r.len, r.upper), r.text);
  EXPECT_EQ(Bin2String(nullptr, 2, true), "");
  EXPECT_EQ(Bin2String(std::string("\x0a\xff", 2), false), "0aff");
}

TEST(PrintHex, TitleLengthAndDigits) {
  const unsigned char b[] = {0x01, 0xAB};
  testing::internal::CaptureStdout();
  printHex("t", b, 2);
  printHex(nullptr, b, 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "t[length = 2]:\n\t01AB\n[length = 0]:\n\t\n");
}

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zolt_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/devInfoList";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string contents() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string dir_, path_;
};

TEST_F(FileTest, WritesAppendAfterWhatTheFileHolds) {
  const unsigned char a[] = "abc", b[] = "de";
  ASSERT_EQ(WriteFileData(path_.c_str(), a, 3), 0);
  ASSERT_EQ(WriteFileData(path_.c_str(), b, 2), 0);
  EXPECT_EQ(contents(), "abcde");
}

TEST_F(FileTest, WriteRefusals) {
  const unsigned char a[] = "abc";
  EXPECT_EQ(WriteFileData(nullptr, a, 3), -1);
  EXPECT_EQ(WriteFileData((dir_ + "/no/such/dir").c_str(), a, 3), -1);
  EXPECT_EQ(WriteFileData(path_.c_str(), a, -1), -1);
  // Bytes that cannot all reach the file are a failed write, not a short backup.
  EXPECT_EQ(WriteFileData("/dev/full", a, 3), -1);
}

TEST_F(FileTest, ReadsWholeFileOrRefusesAndLeavesOutputsAlone) {
  struct Row {
    const char* name;
    std::string data;  // written first unless `absent`
    bool absent;
    int32_t capacity;
    int result;
  } rows[] = {
      {"fits", "hello", false, 16, 0}, {"exactly fits", "hello", false, 5, 0},         {"empty file", "", false, 16, 0},
      {"missing", "", true, 16, -1},   {"longer than buffer", "hello!", false, 5, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one path, so "missing" would otherwise find the file written by the row
    // before it.
    std::filesystem::remove(path_);
    if (!r.absent) std::ofstream(path_, std::ios::binary) << r.data;
    unsigned char buf[16];
    std::memset(buf, 0x5A, sizeof buf);
    int32_t len = r.capacity;
    EXPECT_EQ(ReadFileData(path_.c_str(), buf, &len), r.result);
    if (r.result == 0) {
      EXPECT_EQ(len, static_cast<int32_t>(r.data.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.data.size()), r.data);
    } else {
      // A refusal keeps the capacity in len and copies nothing: the six bytes of "hello!" are not
      // cut down to the five that would fit.
      EXPECT_EQ(len, r.capacity);
      EXPECT_EQ(buf[0], 0x5A);
    }
  }
  int32_t len = 4;
  unsigned char buf[4];
  EXPECT_EQ(ReadFileData(nullptr, buf, &len), -1);
  EXPECT_EQ(ReadFileData(dir_.c_str(), buf, &len), -1);  // a directory is no image
}

}  // namespace
