// Prints python/zolt/_tables.py: the library's command list (names and codes
// from the public header's one list of the commands) and the names and
// meanings of its result codes (the table the tool and the provider use) and
// the key types' numbers (the control library's algorithm numbers), so
// that the Python package retypes none of them.
#include <cstdio>
#include <string>

#include "zolt_cardops/results.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"
#include "zoltctl.h"

namespace {

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

}  // namespace

int main() {
  std::printf(
      "# Generated from the library's headers by tests/python/gen_tables.cc; do not edit.\n"
      "# `cmake --build build --target zolt_python_tables` writes it again; the test\n"
      "# python.tables fails when it differs from what the headers say.\n\n");
  std::printf("# (name, command code), by command index.\nCOMMANDS = (\n");
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i)
    std::printf("    (%s, 0x%X),\n", quoted(zolt_cmd_name(i)).c_str(), zolt_cmd_code(i));
  std::printf(")\n\n# (code, name, meaning) of the library's own result codes.\nRESULTS = (\n");
  for (const auto& r : zolt::cardops::kLibraryResults)
    std::printf("    (%lld, %s,\n     %s),\n", static_cast<long long>(r.code), quoted(r.name).c_str(), quoted(r.meaning).c_str());
  std::printf(")\n\n");
  // Key types, numbered as the control library numbers its algorithms.
  const struct {
    const char* name;
    ZoltAlg alg;
  } key_types[] = {
      {"SM4", ZO_ALG_SM4}, {"SM1", ZO_ALG_SM1}, {"SM2", ZO_ALG_SM2}, {"ECC_SECP_256R1", ZO_ALG_ECC_SECP_256R1},
      {"RSA", ZO_ALG_RSA}, {"AES", ZO_ALG_AES}, {"DES", ZO_ALG_DES}, {"SM7", ZO_ALG_SM7},
      {"ECC_SECP_256K1", ZO_ALG_ECC_SECP_256K1}, {"HMAC", ZO_ALG_HMAC},
  };
  std::printf("# (name, number) of the key types, as the control library numbers algorithms.\nKEY_TYPES = (\n");
  for (const auto& k : key_types) std::printf("    (%s, %d),\n", quoted(k.name).c_str(), static_cast<int>(k.alg));
  std::printf(")\n\n");
  const struct {
    const char* name;
    long value;
  } constants[] = {
      {"API_VERSION", ZOLT_API_VERSION},
      {"FRAME_HEADER_LEN", ZOLT_FRAME_HEADER_LEN},
      {"FRAME_MAX_LEN", ZOLT_FRAME_MAX_LEN},
      {"FRAME_CMD_WORD_OFFSET", ZOLT_FRAME_CMD_WORD_OFFSET},
      {"FRAME_STATUS_OFFSET", ZOLT_FRAME_STATUS_OFFSET},
      {"FRAME_BODY_LEN_OFFSET", ZOLT_FRAME_BODY_LEN_OFFSET},
      {"DEVNAME_SLOT", ZOLT_DEVNAME_SLOT},
      {"DEVNAME_MAX_SLOTS", ZOLT_DEVNAME_MAX_SLOTS},
      {"CTR_CHUNK", ZOLT_CTR_CHUNK},
      {"CTR_MAX_LEN", ZOLT_CTR_MAX_LEN},
      {"CTR_ORG_MAX_LEN", ZOLT_CTR_ORG_MAX_LEN},
      {"QUALIFIER_STORED_KEY", ZOLT_QUALIFIER_STORED_KEY},
      {"QUALIFIER_STORED_KEY_EXT", ZOLT_QUALIFIER_STORED_KEY_EXT},
  };
  for (const auto& c : constants) std::printf("%s = %ld\n", c.name, c.value);
  return 0;
}
