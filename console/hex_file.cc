#include "hex_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A piece counts as far as it reads as a hexadecimal number, sign included ("-1" is FF).
unsigned char PieceValue(const char* two) {
  // strtol needs a terminated string, hence the copy. It stops at the first character that is no
  // digit: "4F" gives 0x4F, "1g" gives 1 and "g1" gives 0.
  char piece[3] = {two[0], two[1], '\0'};
  return static_cast<unsigned char>(std::strtol(piece, nullptr, 16) & 0xFF);
}

template <class Bytes>
Bytes PairsToBytes(const char* text, std::size_t len) {
  Bytes out;
  out.reserve(len / 2);
  // Rounds down to a whole number of pairs: for "ABC", len is 3, even is 2, and the result is the
  // single byte AB.
  const std::size_t even = len / 2 * 2;
  for (std::size_t i = 0; i < even; i += 2) out.push_back(static_cast<char>(PieceValue(text + i)));
  return out;
}

}  // namespace

std::string String2Bin(const std::string& str) { return PairsToBytes<std::string>(str.data(), str.size()); }

zolt::console::SecretBytes String2Bin(const zolt::console::SecretBytes& str) {
  return PairsToBytes<zolt::console::SecretBytes>(str.data(), str.size());
}

int32_t String2Bin(const std::string& str, unsigned char* bin, uint32_t* size) {
  if (!bin) return -1;
  const auto needed = static_cast<int32_t>(str.size() / 2);
  if (!size || *size < static_cast<uint32_t>(needed)) return needed;
  for (int32_t i = 0; i < needed; ++i) bin[i] = PieceValue(str.data() + 2 * static_cast<std::size_t>(i));
  *size = static_cast<uint32_t>(needed);
  return needed;
}

std::string Bin2String(const unsigned char* bin, uint32_t len, bool upper) {
  if (!bin || len == 0) return {};
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{len} * 2);
  for (uint32_t i = 0; i < len; ++i) {
    // High half first: byte 0x3A gives '3', then 'A'.
    out.push_back(digits[bin[i] >> 4]);
    out.push_back(digits[bin[i] & 15]);
  }
  return out;
}

std::string Bin2String(const std::string& bBin, bool upper) {
  return Bin2String(reinterpret_cast<const unsigned char*>(bBin.data()), static_cast<uint32_t>(bBin.size()), upper);
}

void printHex(const char* title, const unsigned char* buf, int32_t len) {
  std::printf("%s[length = %d]:\n\t", title ? title : "", len);
  // A null buf prints the title and length with no digits.
  for (int32_t i = 0; buf && i < len; ++i) std::printf("%02X", buf[i]);
  std::printf("\n");
}

int WriteFileData(const char* pPath, const unsigned char* pBuf, int32_t dataLen) {
  if (!pPath || dataLen < 0 || (!pBuf && dataLen > 0)) return -1;
  FILE* f = std::fopen(pPath, "ab");
  if (!f) return -1;
  const auto n = static_cast<std::size_t>(dataLen);
  bool ok = std::fwrite(pBuf, 1, n, f) == n;
  // The call stands before "&& ok" so that it runs even after an earlier failure; the same order
  // below makes sure the file is closed.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

int ReadFileData(const char* pPath, unsigned char* pBuf, int32_t* dataLen) {
  if (!pPath || !pBuf || !dataLen || *dataLen < 0) return -1;
  std::unique_ptr<FILE, FileClose> f(std::fopen(pPath, "rb"));
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f.get());
  // The size is checked before anything is allocated or read; a file exactly as long as the buffer
  // is accepted.
  if (size < 0 || size > *dataLen || std::fseek(f.get(), 0, SEEK_SET) != 0) return -1;
  // Read into a buffer of our own so a failed read leaves the caller's untouched.
  std::vector<unsigned char> data(static_cast<std::size_t>(size));
  if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return -1;
  std::copy(data.begin(), data.end(), pBuf);  // an empty file copies nothing
  *dataLen = static_cast<int32_t>(size);
  return 0;
}
