#include "ctr_stream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "zolt_pcie_api.h"

namespace zolt::provider {

void CtrStream::set_key(std::span<const std::uint8_t, 16> key) {
  std::copy(key.begin(), key.end(), key_.begin());
  have_key_ = true;
  rewind();
}

void CtrStream::set_key_index(int index) {
  if (index == key_index_) return;
  key_index_ = index;
  if (index != 0) {
    OPENSSL_cleanse(key_.data(), key_.size());
    have_key_ = false;
  }
  rewind();
}

void CtrStream::restart(std::span<const std::uint8_t, 16> iv) {
  std::copy(iv.begin(), iv.end(), iv_.begin());
  have_iv_ = true;
  rewind();
}

void CtrStream::rewind() {
  counter_ = iv_;
  OPENSSL_cleanse(keystream_.data(), keystream_.size());
  keystream_used_ = 16;
}

int CtrStream::job(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t len) {
  const std::uint8_t* key = key_index_ != 0 ? nullptr : key_.data();
  int rc = 0;
  if (to.group != nullptr) {
    rc = zolt_cardgroup_sm4_ctr(to.group, static_cast<int>(timeout_ms), key_index_, key, counter_.data(), in, len, out);
  } else {
    int out_len = static_cast<int>(len);
    rc = zolt_pcie_cmd_run_ctr(to.fd, static_cast<int>(timeout_ms), key_index_, key, counter_.data(), in,
                               static_cast<int>(len), out, &out_len);
  }
  if (rc != 0) return rc;
  counter_add(counter_, (len + 15) / 16);
  return 0;
}

// `len` bytes with a partial last block, in one job over a copy padded with
// zeros to whole blocks: the zeros come back as that block's bare keystream,
// whose unused rest is kept for the next update.
int CtrStream::padded_job(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t len) {
  std::array<std::uint8_t, kPadLimit + 16> buf{};
  const std::size_t padded = (len + 15) & ~std::size_t{15};
  std::memcpy(buf.data(), in, len);
  const int rc = job(to, timeout_ms, buf.data(), buf.data(), padded);
  if (rc == 0) {
    std::memcpy(out, buf.data(), len);
    std::memcpy(keystream_.data(), buf.data() + padded - 16, 16);
    keystream_used_ = 16 - (padded - len);
  }
  OPENSSL_cleanse(buf.data(), padded);
  return rc;
}

int CtrStream::update(const CtrTarget& to, unsigned timeout_ms, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t len) {
  std::uint8_t* const first = out;
  const std::size_t total = len;
  for (; len > 0 && keystream_used_ < 16; --len) *out++ = *in++ ^ keystream_[keystream_used_++];

  int rc = 0;
  // Whole blocks straight between the caller's buffers, unless the input is
  // short enough to go in one job through a padded copy. The group takes any
  // length at once and spreads it over its cards itself.
  const bool direct = len % 16 == 0 || len > kPadLimit;
  const std::size_t most = to.group != nullptr ? len : std::size_t{ZOLT_CTR_MAX_LEN};
  for (std::size_t whole = direct ? len & ~std::size_t{15} : 0; rc == 0 && whole > 0;) {
    const std::size_t n = std::min<std::size_t>(whole, most);
    rc = job(to, timeout_ms, in, out, n);
    in += n, out += n, whole -= n, len -= n;
  }
  if (rc == 0 && len > 0) rc = padded_job(to, timeout_ms, in, out, len);
  if (rc != 0) {
    // Chunks combined before the failure are no result: hand out nothing.
    OPENSSL_cleanse(first, total);
    have_iv_ = false;
  }
  return rc;
}

void CtrStream::wipe() {
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(iv_.data(), iv_.size());
  OPENSSL_cleanse(counter_.data(), counter_.size());
  OPENSSL_cleanse(keystream_.data(), keystream_.size());
  keystream_used_ = 16;
  have_key_ = have_iv_ = false;
  key_index_ = 0;
}

}  // namespace zolt::provider
