// Counter-mode jobs against the card emulator: the shipped library, the
// emulator's control client, OpenSSL's SM4-CTR as the reference, and the count
// of this process's open descriptors around every job.
#pragma once

#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "api_log.h"
#include "device_fixture.h"
#include "zolt_pcie_api.h"

namespace zolt::ctr_test {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 16>;

inline constexpr Block kKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
// Low bytes near a wrap, so the counters carry across bytes within a job.
inline constexpr Block kIv{0xA5, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                           0x77, 0x88, 0x99, 0xAA, 0xBB, 0xFF, 0xFF, 0xC0};
inline constexpr int kKeyIndex = 7;
inline constexpr int kTimeoutMs = 5000;
inline constexpr char kNode[] = "zolt_pci0";

enum class JobKind { Pipelined, Serial };
enum class KeyForm { Stored, InBody };

inline const char* func_of(JobKind j) {
  return j == JobKind::Pipelined ? "zolt_pcie_cmd_run_ctr" : "zolt_pcie_cmd_run_ctr_org";
}

// The software reference: OpenSSL's SM4 in counter mode.
inline Bytes sm4_ctr(const Bytes& in, const Block& iv = kIv) {
  Bytes out(in.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  int n = 0, tail = 0;
  const bool ok = ctx && sm4 && EVP_EncryptInit_ex2(ctx, sm4, kKey.data(), iv.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_free(sm4);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) ADD_FAILURE() << "OpenSSL has no SM4-CTR here";
  return out;
}

inline Bytes pattern(std::size_t n, std::uint8_t seed = 3) {
  Bytes b(n);
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

inline int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    --n;  // the directory's own descriptor
  }
  return n;
}

struct JobResult {
  int rc;
  int out_len;
};

// The emulator fixture (skips without an emulator, resets it) plus the key
// store's key, the caller's handle and the descriptor count.
class CtrDevice : public cardsim::test::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ctl().set_key(0, kKeyIndex, Bytes(kKey.begin(), kKey.end()), "ctr-test")) << ctl().last_error();
    ASSERT_EQ(zolt_pcie_open_fd(&fd_), 0);
    fds_before_ = open_descriptors();
  }
  void TearDown() override {
    if (fd_ < 0) return;
    EXPECT_EQ(open_descriptors(), fds_before_) << "a job left a descriptor open";
    EXPECT_NE(::fcntl(fd_, F_GETFD), -1) << "the caller's handle was closed";
    zolt_pcie_close_fd(fd_);
  }

  // Runs a job over `in` into `out` (which may be `in` itself); out_len starts at the capacity.
  JobResult run(JobKind job, KeyForm form, const Bytes& in, std::uint8_t* out, int capacity,
                int timeout_ms = kTimeoutMs, int key_index = kKeyIndex) {
    const bool stored = form == KeyForm::Stored;
    const int index = stored ? key_index : 0;
    const unsigned char* key = stored ? nullptr : kKey.data();
    const auto run_job = job == JobKind::Pipelined ? zolt_pcie_cmd_run_ctr : zolt_pcie_cmd_run_ctr_org;
    int out_len = capacity;
    const int rc = run_job(fd_, timeout_ms, index, key, kIv.data(), in.data(), static_cast<int>(in.size()), out,
                           &out_len);
    return {rc, out_len};
  }

  // This process's handles on the node that `before` did not list.
  std::vector<cardsim::HandleEntry> new_handles(const std::vector<cardsim::HandleEntry>& before) {
    std::vector<cardsim::HandleEntry> out;
    for (const auto& h : ctl().handles(kNode, ::getpid())) {
      const bool known = std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.id == h.id; });
      if (!known) out.push_back(h);
    }
    return out;
  }

  // The card hears of a close only when the kernel sends the release, after
  // close() has returned: wait up to a second for every handle to be released.
  bool all_released(const std::vector<cardsim::HandleEntry>& before) {
    for (int tries = 0; tries < 200; ++tries) {
      const auto now = new_handles(before);
      if (std::none_of(now.begin(), now.end(), [](const auto& h) { return h.open; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  int fd_ = -1;
  int fds_before_ = 0;
};

}  // namespace zolt::ctr_test
