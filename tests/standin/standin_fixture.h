// A fresh simulated card in a temporary state directory for each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zoltctl.h"

namespace zolt::test {

using Cipher = std::array<uint8_t, ZOLT_CTL_CIPHER_LEN>;
inline constexpr const char* kFactoryPassword = "12345678";

class CardTest : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  ZoltDevHandle open();
  Cipher cipher(ZoltDevHandle h, const char* pwd);
  int login(ZoltDevHandle h, const char* pwd);
  ZoltDevHandle open_logged_in(const char* pwd = kFactoryPassword);
  // The records ZoltCtlListKey returns for one algorithm.
  std::vector<ZoltKeyInfo> list(ZoltDevHandle h, ZoltAlg alg);
  std::vector<uint8_t> generate(ZoltDevHandle h, ZoltAlg alg, uint32_t bits, int32_t index);
  std::vector<uint8_t> backup(ZoltDevHandle h, const char* pwd = kFactoryPassword);

  std::string dir_;
  std::vector<ZoltDevHandle> handles_;
};

}  // namespace zolt::test
