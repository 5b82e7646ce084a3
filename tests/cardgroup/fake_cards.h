// Cards in software for the group's logic: each node computes SM4-CTR with
// OpenSSL, holds its own stored keys, and fails as a row of its faults says.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "card_io.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr Block kKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
inline constexpr Block kOtherKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
inline constexpr Block kIv{0xA5, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                           0x77, 0x88, 0x99, 0xAA, 0xBB, 0xFF, 0xFF, 0xC0};
// What a card answers for a stored key it does not hold (the probe's answer).
inline constexpr int kNoKeyAnswer = 0x0A00001C;

struct FakeCard {
  std::map<int, Block> stored;  // key index -> key
  int fail_shares = 0;          // this many next shares fail on transport (EIO); -1: every one
  int status_shares = 0;        // this many next shares are answered with a status word (256)
  bool random_fails = false;    // the harmless command fails on transport
  // Counted:
  int shares = 0, randoms = 0;
  std::vector<std::size_t> lengths;
};

class FakeCards final : public CardIo {
 public:
  explicit FakeCards(std::vector<std::string> nodes) {
    for (auto& n : nodes) cards_[n];
  }
  FakeCard& operator[](const std::string& node) {
    std::lock_guard lock(m_);
    return cards_.at(node);
  }
  // Shares on `node` wait until release(): work in flight that a test can see.
  void hold(const std::string& node) {
    std::lock_guard lock(m_);
    held_ = node;
  }
  void wait_held() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(m_);
    held_.clear();
    cv_.notify_all();
  }

  IoEnd sm4_ctr(const std::string& node, const CtrShare& s) override {
    std::unique_lock lock(m_);
    FakeCard& c = cards_.at(node);
    ++c.shares;
    c.lengths.push_back(s.length);
    if (held_ == node) {
      holding_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return held_ != node; });
    }
    if (c.fail_shares != 0) {
      if (c.fail_shares > 0) --c.fail_shares;
      return {EIO, Outcome::Transport};
    }
    if (c.status_shares > 0) {
      --c.status_shares;
      return {ZOLT_ERR_CTR_STATUS, Outcome::Answer};
    }
    Block key{};
    if (s.key_index != 0) {
      const auto k = c.stored.find(s.key_index);
      if (k == c.stored.end()) return {kNoKeyAnswer, Outcome::Answer};
      key = k->second;
    } else {
      std::copy_n(s.key, 16, key.begin());
    }
    lock.unlock();
    const int rc = software_sm4_ctr(key.data(), s.iv, s.in, s.length, s.out);
    return rc == 0 ? IoEnd{} : IoEnd{rc, Outcome::Host};
  }

  IoEnd random(const std::string& node, int, std::span<std::uint8_t> out) override {
    std::lock_guard lock(m_);
    FakeCard& c = cards_.at(node);
    ++c.randoms;
    if (c.random_fails) return {ZOLT_ERR_TIMEOUT, Outcome::Transport};
    std::fill(out.begin(), out.end(), std::uint8_t{0x5A});
    return {};
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, FakeCard> cards_;
  std::string held_;
  bool holding_ = false;
};

inline Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
  return b;
}

// The oracle: OpenSSL's SM4-CTR, apart from the group's own fallback.
inline Bytes reference(const Bytes& in, const Block& key = kKey, const Block& iv = kIv) {
  Bytes out(in.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  int n = 0;
  const bool ok = ctx && sm4 && EVP_EncryptInit_ex2(ctx, sm4, key.data(), iv.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  EVP_CIPHER_free(sm4);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL has no SM4-CTR here";
  return out;
}

}  // namespace zolt::cardgroup::test
