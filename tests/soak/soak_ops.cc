/*
 * Runs one exchange or counter-mode job on an open handle, times it and decides whether its
 * outcome is acceptable while faults are being injected. run_op picks a runner, which builds its
 * input from the caller's generator, makes the library call and fills an Outcome. The synchronous,
 * probe and split runners pass theirs to judge_sync, while ctr_op judges its own. A documented
 * error code is acceptable, and payloads are compared only after result 0, against the request
 * itself or OpenSSL. The only state carried between calls is the caller's handle and generator.
 */
#include "soak_ops.h"

#include <openssl/evp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::soak {
namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRandomIndex = ZOLT_CMD_RANDOM_GEN;
constexpr unsigned kSm3Index = ZOLT_CMD_SM3_ONE_PACK;  // the emulated card echoes its body
constexpr unsigned kSm4EcbIndex = ZOLT_CMD_SM4_ECB_ENCRYPT;
constexpr std::uint32_t kSm3Code = zolt_cmd_code(kSm3Index);
constexpr std::uint32_t kRandomCode = zolt_cmd_code(kRandomIndex);
constexpr std::uint32_t kSm4Code = zolt_cmd_code(kSm4EcbIndex);
constexpr std::uint32_t kStoredKey = ZOLT_QUALIFIER_STORED_KEY;

// The status words a status fault of the soak uses; the probe reads them back big-endian.
constexpr std::uint32_t kFaultStatuses[] = {1, 2, 3, 4, 10};

// `body` excludes the header, so 0 gives a frame of the header alone. The tag goes in after
// put_header and therefore replaces whatever that left in the reserved bytes. The random body
// makes an echo of some other exchange show up as a difference.
Bytes make_frame(std::uint64_t tag, std::uint32_t code, std::uint32_t qualifier, std::size_t body,
                 std::mt19937_64& rng) {
  Bytes f(ZOLT_FRAME_HEADER_LEN + body);
  wire::put_header(f, zolt_command_word(code, qualifier), static_cast<std::uint32_t>(body));
  std::memcpy(f.data(), &tag, ZOLT_FRAME_RESERVED_LEN);
  for (std::size_t i = ZOLT_FRAME_BODY_OFFSET; i < f.size(); ++i) f[i] = static_cast<unsigned char>(rng());
  return f;
}

// Its own inverse, so the same call prepares a request and restores an answer. Each word is
// reversed separately: bytes 01 02 03 04 at offset 8 become 04 03 02 01. The frame must hold at
// least 16 bytes; the tag in bytes 0-7 stays as it is.
void swap_header_words(unsigned char* frame) {
  std::reverse(frame + 8, frame + 12);
  std::reverse(frame + 12, frame + 16);
}

bool is_errno(int rc) { return rc > 0 && rc < 256; }
// 257 is accepted from no operation, and 256 from the counter-mode jobs alone.
bool is_library_code(int rc, bool counter_mode) { return (rc >= 258 && rc <= 265) || (counter_mode && rc == 256); }
// Status 10 is 0x0000000A, so the result accepted for it is 0x0A000000, or 167772160. Such values
// lie far above the errno and library ranges and cannot be confused with them.
bool is_probe_status(int rc) {
  for (std::uint32_t s : kFaultStatuses)
    if (static_cast<std::uint32_t>(rc) == __builtin_bswap32(s)) return true;
  return false;
}

// Padding is off, so the output is as long as the input. For ECB the input must then be whole
// 16-byte blocks, which sync_op's sizes ensure; counter mode takes any length.
Bytes openssl(const EVP_CIPHER* cipher, const unsigned char* iv, const unsigned char* in, std::size_t len) {
  Bytes out(len + 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EVP_EncryptUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(len));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Refers to the caller's Outcome and must not outlive it. The first failure keeps its reason, so a
// wrong tag is still what gets reported when the payload differs as well.
struct Judge {
  Outcome& o;
  void fail(std::string why) {
    if (!o.wrong) o.why = std::move(why);
    o.wrong = true;
  }
  // The answer names this exchange in whatever part of the tag arrived.
  void tag(const unsigned char* ans, int ans_len, std::uint64_t expected) {
    // An answer cut to 5 bytes is compared on those 5; one of zero length compares nothing and
    // passes.
    const auto n = static_cast<std::size_t>(std::clamp(ans_len, 0, 8));
    if (std::memcmp(ans, &expected, n) == 0) return;
    std::uint64_t got = 0;
    std::memcpy(&got, ans, n);
    char text[96];
    std::snprintf(text, sizeof text, "an answer with another exchange's tag %016llx (%zu bytes), not %016llx",
                  static_cast<unsigned long long>(got), n, static_cast<unsigned long long>(expected));
    fail(text);
  }
};

// The time one synchronous exchange may take: two attempts and a key probe.
double sync_allowance() { return 3 * kTimeLimitMs / 1000.0; }

// The checks run from result code to length, tag, status and payload, each relying on those before
// it. `req` must have its header words in host order, as make_frame built them.
void judge_sync(Outcome& o, Op op, const Bytes& req, const unsigned char* ans, int ans_len, std::uint64_t tag) {
  Judge j{o};
  // A write refused with ENOKEY runs the key probe, whose answer's status word
  // (read big-endian) becomes the result; the split exchange makes no probe.
  const bool probes = op != Op::Split;
  if (!(o.rc == 0 || is_errno(o.rc) || is_library_code(o.rc, false) || (probes && is_probe_status(o.rc))))
    return j.fail("result " + std::to_string(o.rc) + " outside the documented set");
  // The probe passes a null answer, so it has to leave before anything reads `ans`.
  if (o.rc != 0 || op == Op::Probe) return;
  if (ans_len < 0 || ans_len > ZOLT_FRAME_MAX_LEN) return j.fail("answer length " + std::to_string(ans_len));
  j.tag(ans, ans_len, tag);
  const std::size_t got = static_cast<std::size_t>(ans_len);
  // Cut or a status fault: nothing more to compare.
  if (got < ZOLT_FRAME_HEADER_LEN || wire::status_word(std::span(ans, got)) != 0) return;
  switch (op) {
    case Op::Echo:
    case Op::Manage:
    case Op::Endian:
      // A cut echo is compared as far as it reaches; the size test keeps the comparison inside the
      // request.
      if (got <= req.size() && std::memcmp(ans + 16, req.data() + 16, got - 16) != 0) j.fail("echo differs");
      break;
    case Op::Sm4Ecb:
    case Op::Sm4Stored: {
      // In the request, data follows the 16-byte header and 32 bytes that start with the key, or
      // 20 bytes when the key is a stored one: offsets 48 and 36. In the answer it starts at 48
      // for both.
      const std::size_t data_at = op == Op::Sm4Ecb ? 48 : 36;
      const Bytes want = openssl(EVP_sm4_ecb(), nullptr, req.data() + data_at, req.size() - data_at);
      // Only the data that arrived is compared: an answer of 56 bytes gives 8, one of 40 gives
      // none.
      const std::size_t n = std::min(got > 48 ? got - 48 : 0, want.size());
      if (std::memcmp(ans + 48, want.data(), n) != 0) j.fail("SM4 answer differs from OpenSSL");
      break;
    }
    default: break;
  }
}

Outcome sync_op(Op op, int fd, std::uint64_t tag, std::mt19937_64& rng) {
  Outcome o;
  o.allowed_seconds = sync_allowance();
  Bytes req;
  switch (op) {
    case Op::Random: req = make_frame(tag, kRandomCode, 0, 16 + rng() % 512, rng); break;
    case Op::Echo:
    case Op::Endian:
    case Op::Manage: req = make_frame(tag, kSm3Code, 0, rng() % 2033, rng); break;
    case Op::Sm4Ecb:
      req = make_frame(tag, kSm4Code, 0, 32 + 16 * (1 + rng() % 100), rng);
      // The key replaces the first 16 random body bytes. It must be kKey, because judge_sync
      // encrypts with that.
      std::memcpy(req.data() + 16, kKey, 16);
      break;
    default:
      req = make_frame(tag, kSm4Code, kStoredKey, 20 + 16 * (1 + rng() % 100), rng);
      wire::store_be32(req, ZOLT_CTR_KEY_OFFSET, std::uint32_t{kKeyIndex});
      break;
  }
  // Copied before the header words are swapped in place, so that judge_sync sees the request in
  // host order.
  const Bytes sent = req;
  std::array<unsigned char, ZOLT_FRAME_MAX_LEN> ans{};
  int ans_len = static_cast<int>(ans.size());
  const unsigned index = op == Op::Random                            ? kRandomIndex
                         : (op == Op::Sm4Ecb || op == Op::Sm4Stored) ? kSm4EcbIndex
                                                                     : kSm3Index;
  const int len = static_cast<int>(req.size());
  const auto t0 = Clock::now();
  // The byte-order and management exchanges take and give header words most
  // significant byte first.
  const bool big_endian = op == Op::Endian || op == Op::Manage;
  if (big_endian) swap_header_words(req.data());
  if (op == Op::Endian) {
    o.rc = zolt_pcie_cmd_run_endian(fd, index, kTimeLimitMs, req.data(), len, ans.data(), &ans_len);
  } else if (op == Op::Manage) {
    o.rc = zolt_pcie_cmd_run_manage(fd, kTimeLimitMs, req.data(), len, ans.data(), &ans_len);
  } else {
    o.rc = zolt_pcie_cmd_run(fd, index, kTimeLimitMs, req.data(), len, ans.data(), &ans_len);
  }
  // Must precede judge_sync, which reads the status word in host order. After any other result the
  // answer is not looked at.
  if (big_endian && o.rc == 0) swap_header_words(ans.data());
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  judge_sync(o, op, sent, ans.data(), ans_len, tag);
  return o;
}

Outcome probe_op(int fd) {
  Outcome o;
  o.allowed_seconds = sync_allowance();
  const auto t0 = Clock::now();
  // The limit is passed multiplied by 1000, so 20 becomes 20000.
  o.rc = _check_key_exist(fd, kTimeLimitMs * 1000, 0, kKeyIndex);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  judge_sync(o, Op::Probe, {}, nullptr, 0, 0);
  return o;
}

// Split exchange: one write, reads until the answer or the time limit; the
// channel is reset after a time-out so no late answer meets a later exchange.
Outcome split_op(int fd, std::uint64_t tag, std::mt19937_64& rng) {
  Outcome o;
  o.allowed_seconds = kTimeLimitMs / 1000.0;
  const Bytes req = make_frame(tag, kSm3Code, 0, rng() % 2033, rng);
  std::array<unsigned char, ZOLT_FRAME_MAX_LEN> ans{};
  int ans_len = 0;
  const auto t0 = Clock::now();
  o.rc = zolt_pcie_cmd_write(fd, kSm3Index, req.data(), static_cast<int>(req.size()));
  const auto deadline = t0 + std::chrono::milliseconds(kTimeLimitMs);
  while (o.rc == 0 && Clock::now() < deadline) {
    // The length is capacity on the way in and answer size on the way out, so it is set again
    // before each read. Result 0 with length 0 means no answer yet.
    ans_len = static_cast<int>(ans.size());
    o.rc = zolt_pcie_cmd_read(fd, kSm3Index, ans.data(), &ans_len);
    if (o.rc != 0 || ans_len > 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  if (o.rc != 0 || ans_len == 0) ::ioctl(fd, ZOLT_IOCTL_CHANNEL_RESET, 0);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // A time-out arrives here as result 0 with length 0 and is not wrong: the tag check compares no
  // bytes and the header check then returns.
  judge_sync(o, Op::Split, req, ans.data(), ans_len, tag);
  return o;
}

Outcome ctr_op(Op op, int fd, std::mt19937_64& rng) {
  Outcome o;
  const bool serial = op == Op::CtrSerial;
  const int len = 1 + static_cast<int>(rng() % (serial ? 4096 : 8192));
  o.allowed_seconds = 2.0 * kTimeLimitMs / 1000.0;  // the whole job, and a key probe
  // The stored key and kKey hold the same bytes, so one OpenSSL reference serves whichever is
  // used.
  const int key_index = rng() % 2 ? kKeyIndex : 0;
  // The 0xEE fill makes output bytes the job never wrote show up in the comparison.
  Bytes in(static_cast<std::size_t>(len)), out(in.size(), 0xEE);
  std::array<unsigned char, 16> iv;
  for (auto& b : in) b = static_cast<unsigned char>(rng());
  for (auto& b : iv) b = static_cast<unsigned char>(rng());
  // With bytes 8-15 all 0xFF, the second block's counter wraps them to zero and adds one to byte
  // 7.
  if (rng() % 8 == 0) std::fill(iv.begin() + 8, iv.end(), 0xFF);  // a carry across the halves
  int out_len = len;
  const auto t0 = Clock::now();
  o.rc = (serial ? zolt_pcie_cmd_run_ctr_org : zolt_pcie_cmd_run_ctr)(fd, kTimeLimitMs, key_index, kKey, iv.data(),
                                                                      in.data(), len, out.data(), &out_len);
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  Judge j{o};
  if (!(o.rc == 0 || is_errno(o.rc) || is_library_code(o.rc, true) || is_probe_status(o.rc)))
    return j.fail("result " + std::to_string(o.rc) + " outside the documented set"), o;
  if (o.rc != 0) return o;
  if (out_len != len) return j.fail("output length " + std::to_string(out_len)), o;
  if (openssl(EVP_sm4_ctr(), iv.data(), in.data(), in.size()) != out) j.fail("counter mode differs from OpenSSL");
  return o;
}

}  // namespace

// The names follow the order of Op, and a new operation needs its name at the same position.
// kCount is not a valid argument.
const char* op_name(Op op) {
  constexpr const char* kNames[] = {"random", "echo",    "endian",     "manage", "split",
                                    "probe",  "sm4-ecb", "sm4-stored", "ctr",    "ctr-serial"};
  return kNames[static_cast<int>(op)];
}

// The probe and counter-mode jobs take no tag; their results are judged without one.
Outcome run_op(Op op, int fd, std::uint64_t tag, std::mt19937_64& rng) {
  switch (op) {
    case Op::Split: return split_op(fd, tag, rng);
    case Op::Probe: return probe_op(fd);
    case Op::CtrPipelined:
    case Op::CtrSerial: return ctr_op(op, fd, rng);
    default: return sync_op(op, fd, tag, rng);
  }
}

}  // namespace zolt::soak
