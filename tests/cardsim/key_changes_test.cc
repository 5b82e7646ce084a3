// A key changed through the console's control library takes effect on the
// card at once: once key 3 is deleted, or deleted and imported again with
// another secret, the card refuses stored-key commands for it until it is
// probed again, and `zoltcard sm4-ctr -k 3` uses the key the card holds now
// (or fails when it holds none), never the one it was probed with before.
// Runs under `zolt-cardsim run` with the stand-in on the emulator's state
// directory.
#include <openssl/evp.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "device_fixture.h"
#include "zoltctl.h"

namespace zolt::cardsim::test {
namespace {

constexpr int kIndex = 3;
const Bytes kOldKey = from_hex("00112233445566778899AABBCCDDEEFF");
const Bytes kNewKey = from_hex("FFEEDDCCBBAA99887766554433221100");
constexpr const char* kIv = "000102030405060708090A0B0C0D0E0F";

Bytes sm4_ctr(const Bytes& key, const Bytes& data) {
  const Bytes iv = from_hex(kIv);
  Bytes out(data.size());
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ctr(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The console's side: one logged-in session of the control library.
class Console {
 public:
  Console() {
    char names[256] = {};
    uint32_t len = sizeof names - 1;
    EXPECT_EQ(ZoltCtlScanDevice(names, &len), ZOLT_CTL_OK);
    EXPECT_EQ(ZoltCtlOpenDevice(names, &h_), ZOLT_CTL_OK);
    uint8_t enc[ZOLT_CTL_ENC_KEY_LEN];
    uint8_t cipher[ZOLT_CTL_CIPHER_LEN];
    EXPECT_EQ(ZoltCtlRequestPwdHashEncPublicKey(h_, enc), ZOLT_CTL_OK);
    EXPECT_EQ(ZoltCtlEncryptPwdHash(h_, enc, "12345678", cipher), ZOLT_CTL_OK);
    EXPECT_EQ(ZoltCtlLogin(h_, "admin", cipher), ZOLT_CTL_OK);
  }
  ~Console() {
    ZoltCtlLogout(h_);
    ZoltCtlCloseDevice(h_);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int destroy(int index) { return ZoltCtlDestroyKey(h_, ZO_ALG_SM4, static_cast<uint32_t>(index)); }
  int import(int index, const Bytes& key) {
    return ZoltCtlImportPlainKey(h_, ZO_ALG_SM4, index, nullptr, 0, key.data(), static_cast<uint32_t>(key.size()),
                                 nullptr, 0);
  }

 private:
  ZoltDevHandle h_ = nullptr;
};

enum class Change { kDeleted, kReplaced };

struct ChangeRow {
  const char* title;
  Change change;
  friend void PrintTo(const ChangeRow& r, std::ostream* os) { *os << r.title; }
};

class KeyChanges : public DeviceTest, public ::testing::WithParamInterface<ChangeRow> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (IsSkipped()) return;
    char tmpl[] = "key_changes.XXXXXX";  // in the test's own directory
    ASSERT_TRUE(::mkdtemp(tmpl));
    work_ = std::filesystem::absolute(tmpl);
    plain_.resize(5000);
    for (std::size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::ofstream(work_ / "plain", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain_.data()), static_cast<std::streamsize>(plain_.size()));
  }
  void TearDown() override {
    if (!work_.empty()) std::filesystem::remove_all(work_);
  }

  // zoltcard sm4-ctr -k INDEX over the plain text: its exit status and output.
  std::pair<int, Bytes> zoltcard_ctr(int index) {
    const std::string out = (work_ / "out").string();
    std::filesystem::remove(out);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string in = (work_ / "plain").string(), k = std::to_string(index);
      ::execl(ZOLTCARD_PATH, "zoltcard", "sm4-ctr", "--iv", kIv, "-k", k.c_str(), "-i", in.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws), read_bytes(out)};
  }

  // A stored-key SM4 command for key INDEX: the write's count, or -errno.
  long stored_key_write(int index) {
    Bytes body(20 + 16, 0);  // the key index and reserved bytes, then one block
    store_be32(body, 0, static_cast<std::uint32_t>(index));
    Fd fd = open_node();
    const long n = write_frame(fd.get(), make_frame(ZOLT_WORD_CTR_STORED_KEY, body));
    if (n > 0) read_answer(fd.get());
    return n;
  }

  std::filesystem::path work_;
  Bytes plain_;
};

TEST_P(KeyChanges, TakeEffectOnTheCardAtOnce) {
  {
    Console console;
    console.destroy(kIndex);  // whatever an earlier run left
    ASSERT_EQ(console.import(kIndex, kOldKey), ZOLT_CTL_OK);
  }
  auto [status, out] = zoltcard_ctr(kIndex);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out, sm4_ctr(kOldKey, plain_)) << "zoltcard under the imported key";
  ASSERT_EQ(stored_key_write(kIndex), 52) << "the probe loaded the key";

  {
    Console console;
    ASSERT_EQ(console.destroy(kIndex), ZOLT_CTL_OK);
    if (GetParam().change == Change::kReplaced) {
      ASSERT_EQ(console.import(kIndex, kNewKey), ZOLT_CTL_OK);
    }
  }
  const auto loaded = ctl().loaded_keys();
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), std::pair{0, kIndex}), 0) << "listed as loaded after the change";
  EXPECT_EQ(stored_key_write(kIndex), -ENOKEY) << "the card still serves the key it loaded before the change";
  std::tie(status, out) = zoltcard_ctr(kIndex);
  if (GetParam().change == Change::kReplaced) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, sm4_ctr(kNewKey, plain_)) << "zoltcard under the key imported in its place";
    EXPECT_EQ(stored_key_write(kIndex), 52) << "probed again, the new key is loaded";
  } else {
    EXPECT_EQ(status, 1) << "a deleted key must not be used";
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stored_key_write(kIndex), -ENOKEY);
  }
}

const ChangeRow kChanges[] = {
    {"deleted", Change::kDeleted},
    {"replaced", Change::kReplaced},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyChanges, ::testing::ValuesIn(kChanges),
                         [](const auto& row) { return std::string(row.param.title); });

}  // namespace
}  // namespace zolt::cardsim::test
