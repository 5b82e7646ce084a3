// Faults the emulated card scripts against the provider's SM4-CTR: the update
// fails, says what the library returned and what that means, hands out no
// output (the buffer is zeros, not part-combined chunks), shows no key, and
// the stream refuses to go on until it is started again.
#include <cerrno>
#include <functional>

#include "provider_fixture.h"

namespace zolt::provider_test {
namespace {

using cardsim::Client;
using cardsim::Target;
constexpr int kChunk = ZOLT_CTR_CHUNK;
const Target kCard = Target::node(kNode);

struct FaultCase {
  const char* name;
  std::function<bool(Client&)> arm;
  const char* error;        // in the error text; nullptr: the update succeeds
  int key_index = 0;        // non-zero: the stored-key form with this (absent) key
  unsigned timeout_ms = 0;  // 0: the provider's default
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    {.name = "busy_briefly_is_waited_out",
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 3, 1); },
     .error = nullptr},
    {.name = "busy_until_the_time_limit",
     .arm = [](Client& c) { return c.fail_writes(kCard, EBUSY, 1 << 30, 0); },
     .error = "zolt_pcie_cmd_run_ctr returned 265 (the time limit was reached",
     .timeout_ms = 200},
    {.name = "no_such_key",
     .arm = [](Client&) { return true; },
     .error = "zolt_pcie_cmd_run_ctr returned 33554432 (the card did not confirm the stored key: the card's "
              "status 2 read big-endian: no such key)",
     .key_index = 55},
    {.name = "read_error",
     .arm = [](Client& c) { return c.fail_reads(kCard, EIO, 1, 2); },
     .error = "zolt_pcie_cmd_run_ctr returned 5 (EIO: Input/output error)"},
    {.name = "lost_answer",
     .arm = [](Client& c) { return c.withhold_answers(kCard, 1, 1); },
     .error = "zolt_pcie_cmd_run_ctr returned 265 (the time limit was reached",
     .timeout_ms = 300},
    {.name = "answer_with_status_word",
     .arm = [](Client& c) { return c.answer_status(kCard, 4, 1, 2); },
     .error = "zolt_pcie_cmd_run_ctr returned 256 (the card answered a counter-mode frame with a non-zero status"},
    {.name = "extra_handle_cannot_be_opened",
     .arm = [](Client& c) { return c.fail_opens(kNode, ENODEV, 1, 2); },
     .error = "zolt_pcie_cmd_run_ctr returned 19 (ENODEV: No such device)"},
};

class Faults : public ProviderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, FailWithTheLibraryResultAndNoOutput) {
  const auto& c = GetParam();
  const Bytes plain = pattern(3 * kChunk + 5);
  int index = c.key_index;
  unsigned timeout = c.timeout_ms;
  std::vector<OSSL_PARAM> params;
  if (index != 0) params.push_back(OSSL_PARAM_int(ZOLT_PROV_CIPHER_PARAM_KEY_INDEX, &index));
  if (timeout != 0) params.push_back(OSSL_PARAM_uint(ZOLT_PROV_PARAM_TIMEOUT_MS, &timeout));
  params.push_back(OSSL_PARAM_END);
  auto ctx = start(true, index ? nullptr : kKey.data(), kIv, params.data());
  ASSERT_TRUE(c.arm(ctl())) << ctl().last_error();

  Bytes out(plain.size(), 0xEE);
  int n = -1;
  const int ok = EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  const std::string errors = drain_errors();
  if (c.error == nullptr) {
    ASSERT_EQ(ok, 1) << errors;
    EXPECT_TRUE(out == reference(plain));
    return;
  }
  ASSERT_EQ(ok, 0);
  EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  EXPECT_NE(errors.find(":zolt:"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(to_hex(kKey)), std::string::npos) << "the key in the error text";
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0; })) << "output handed out";

  // The position in the stream is lost: no more bytes until a new IV.
  ASSERT_TRUE(ctl().clear_faults());
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), 16), 0);
  EXPECT_NE(drain_errors().find("stream failed earlier"), std::string::npos);
  if (c.key_index != 0) return;
  ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, kIv.data(), 1, nullptr), 1) << drain_errors();
  ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1)
      << drain_errors();
  EXPECT_TRUE(out == reference(plain));
}

INSTANTIATE_TEST_SUITE_P(Sm4Ctr, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zolt::provider_test
