// Every row of the compiled-in command table against the published table.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "api/command_table.h"

namespace {

// The command table as the card's documentation prints it.
constexpr const char* kPublishedTable = R"(
| 0 | "CMD_RANDOM_GEN" | 0xC10D | 10000 |
| 1 | "CMD_SM2_GEN_KEY" | 0xC10E | 30000 |
| 2 | "CMD_SM2_SIGN" | 0xC112 | 30000 |
| 3 | "CMD_SM2_VERIFY" | 0xC113 | 30000 |
| 4 | "CMD_SM2_ENCRYPT" | 0xC114 | 30000 |
| 5 | "CMD_SM2_DECRYPT" | 0xC115 | 30000 |
| 6 | "CMD_SM2_KEY_EX" | 0xC117 | 300000 |
| 7 | "CMD_SM2_GETPUB_FROMPRIV" | 0xC11E | 30000 |
| 8 | "CMD_SM4_GEN_KEY" | 0xC10F | 100000 |
| 9 | "CMD_SM4_ECB_ENCRYPT" | 0x9000 | 8000 |
| 10 | "CMD_SM4_ECB_DECRYPT" | 0x9100 | 8000 |
| 11 | "CMD_SM4_CBC_ENCRYPT" | 0x9010 | 8000 |
| 12 | "CMD_SM4_CBC_DECRYPT" | 0x9110 | 8000 |
| 13 | "CMD_SM4_GEN_MAC" | 0x9111 | 8000 |
| 14 | "CMD_SM3_ONE_PACK" | 0x8000 | 30000 |
| 15 | "CMD_SM3_INIT" | 0x8100 | 30000 |
| 16 | "CMD_SM3_UPDATE" | 0x8200 | 30000 |
| 17 | "CMD_SM3_FINAL" | 0x8300 | 30000 |
| 18 | "CMD_SSL_GEN_MASTERKEY" | 0xC127 | 30000 |
| 19 | "CMD_SSL_GEN_WORKEY" | 0xC128 | 30000 |
| 20 | "CMD_PKI_SM2_SIGN" | 0xC112 | 30000 |
| 21 | "CMD_PKI_SM2_VERIFY" | 0xC113 | 30000 |
| 22 | "CMD_PKI_SM2_ENCRYPT" | 0xC114 | 30000 |
| 23 | "CMD_PKI_SM2_DECRYPT" | 0xC115 | 30000 |
| 24 | "CMD_PKI_SM2_KEY_EX" | 0xC117 | 300000 |
| 25 | "CMD_PKI_SM4_ECB_ENCRYPT" | 0x9000 | 8000 |
| 26 | "CMD_PKI_SM4_ECB_DECRYPT" | 0x9100 | 8000 |
| 27 | "CMD_PKI_SM4_CBC_ENCRYPT" | 0x9010 | 8000 |
| 28 | "CMD_PKI_SM4_CBC_DECRYPT" | 0x9110 | 8000 |
| 29 | "CMD_PKI_SM4_GEN_MAC" | 0x9111 | 8000 |
| 30 | "CMD_PKI_MNG_ALL_INDEX_GET" | 0x0861 | 100000 |
| 31 | "CMD_PKI_MNG_LABEL_SET_BY_INDEX" | 0x0805 | 100000 |
| 32 | "CMD_PKI_MNG_LABEL_GET_BY_INDEX" | 0x0806 | 100000 |
| 33 | "CMD_PKI_MNG_INDEX_GET_BY_LABEL" | 0x0807 | 100000 |
| 34 | "CMD_PKI_MNG_ATTR_SET_BY_INDEX" | 0x1001 | 100000 |
| 35 | "CMD_PKI_MNG_ATTR_GET_BY_INDEX" | 0x1002 | 100000 |
| 36 | "CMD_PKI_MNG_SM2_PUBKEY_GET_BY_INDEX" | 0x0207 | 100000 |
| 37 | "CMD_PKI_MNG_SM2_IMPORT_TO_INDEX" | 0x0802 | 100000 |
| 38 | "CMD_PKI_MNG_SM4_IMPORT_TO_INDEX" | 0x0803 | 100000 |
| 39 | "CMD_PKI_MNG_DEL_KEY" | 0x0808 | 100000 |
| 40 | "CMD_PKI_MNG_FLASH" | 0x1102 | 100000 |
| 41 | "CMD_PART_GEN" | 0x0F01C10E | 30000 |
| 42 | "CMD_PART_SIGN" | 0x0F01C112 | 30000 |
| 43 | "CMD_PART_DEC" | 0x0F01C113 | 30000 |
| 44 | "CMD_PART_GEN_WORKKEY" | 0x0E01C10E | 30000 |
| 45 | "CMD_SM4_CTR" | 0x9020 | 8000 |
| 46 | "CMD_SM4_CFB_ENCRYPT" | 0x9020 | 8000 |
| 47 | "CMD_SM4_CFB_DECRYPT" | 0x9120 | 8000 |
| 48 | "CMD_PKI_SM4_CFB_ENCRYPT" | 0x9020 | 8000 |
| 49 | "CMD_PKI_SM4_CFB_DECRYPT" | 0x9120 | 8000 |
| 50 | "CMD_SM1_ECB_ENCRYPT" | 0x1000 | 10000 |
| 51 | "CMD_SM1_ECB_DECRYPT" | 0x1100 | 10000 |
| 52 | "CMD_SM1_CBC_ENCRYPT" | 0x1010 | 10000 |
| 53 | "CMD_SM1_CBC_DECRYPT" | 0x1110 | 10000 |
| 54 | "CMD_SM1_CFB_ENCRYPT" | 0x1020 | 10000 |
| 55 | "CMD_SM1_CFB_DECRYPT" | 0x1120 | 10000 |
| 56 | "CMD_PKI_SM1_ECB_ENCRYPT" | 0x1000 | 10000 |
| 57 | "CMD_PKI_SM1_ECB_DECRYPT" | 0x1100 | 10000 |
| 58 | "CMD_PKI_SM1_CBC_ENCRYPT" | 0x1010 | 10000 |
| 59 | "CMD_PKI_SM1_CBC_DECRYPT" | 0x1110 | 10000 |
| 60 | "CMD_PKI_SM1_CFB_ENCRYPT" | 0x1020 | 10000 |
| 61 | "CMD_PKI_SM1_CFB_DECRYPT" | 0x1120 | 10000 |
| 62 | "CMD_SM7_ECB_ENCRYPT" | 0x1700 | 500000 |
| 63 | "CMD_SM7_ECB_DECRYPT" | 0x1701 | 500000 |
| 64 | "CMD_SM7_CBC_ENCRYPT" | 0x1710 | 500000 |
| 65 | "CMD_SM7_CBC_DECRYPT" | 0x1711 | 500000 |
| 66 | "CMD_ECC_GEN_KEY" | 0xC40E | 500000 |
| 67 | "CMD_ECC_SIGN" | 0xC412 | 500000 |
| 68 | "CMD_ECC_VERIFY" | 0xC413 | 500000 |
| 69 | "CMD_ECC_KEY_EX" | 0xC417 | 500000 |
| 70 | "CMD_RSA_GEN_KEY" | 0xC40E | 500000 |
| 71 | "CMD_RSA_PRI_OP" | 0xC415 | 500000 |
| 72 | "CMD_RSA_PUB_OP" | 0xC414 | 500000 |
| 73 | "CMD_SYMM_GEN_KEY" | 0xC40F | 500000 |
| 74 | "CMD_SYMM_OP" | 0xC401 | 500000 |
| 75 | "CMD_PKI_ECC_SIGN" | 0xC412 | 500000 |
| 76 | "CMD_PKI_ECC_VERIFY" | 0xC413 | 500000 |
| 77 | "CMD_PKI_ECC_KEY_EX" | 0xC417 | 500000 |
| 78 | "CMD_PKI_RSA_PRI_OP" | 0xC415 | 500000 |
| 79 | "CMD_PKI_RSA_PUB_OP" | 0xC414 | 500000 |
| 80 | "CMD_PKI_SYMM_OP" | 0xC401 | 500000 |
| 81 | "CMD_HMAC_ONE_PACK" | 0x8600 | 8000 |
| 82 | "CMD_HMAC_INIT" | 0x8700 | 8000 |
| 83 | "CMD_HMAC_UPDATE" | 0x8800 | 8000 |
| 84 | "CMD_HMAC_FINAL" | 0x8900 | 8000 |
| 85 | "CMD_PKI_HMAC_ONE_PACK" | 0x8600 | 8000 |
| 86 | "CMD_PKI_HMAC_INIT" | 0x8700 | 8000 |
| 87 | "CMD_PKI_HMAC_UPDATE" | 0x8800 | 8000 |
| 88 | "CMD_PKI_HMAC_FINAL" | 0x8900 | 8000 |
)";

// Each parsed index addresses both compiled-in arrays and the two public lookups, so the four
// sources are held to the same text and a mismatch is reported with the text line that exposed it.
TEST(CommandTable, EveryRowMatchesThePublishedTable) {
  // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
  // string, hence the "re" delimiter. Hex digits are captured without their 0x and must be upper
  // case for a row to be recognised.
  const std::regex row(R"re(\| (\d+) \| "(\w+)" \| 0x([0-9A-F]+) \| (\d+) \|)re");
  std::istringstream lines(kPublishedTable);
  std::string line;
  // Serves both as the number of rows seen and as the index the next row must carry.
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    // The text opens with a line break, so its first line is empty and is passed over here. A
    // malformed row is passed over too, but it does not go unnoticed: if row 5 failed to parse,
    // row 6 would arrive while rows is still 5 and the next check would stop the test.
    if (!std::regex_match(line, m, row)) continue;
    const auto i = std::stoul(m[1]);
    // A gap, repeat or change of order ends the test here, before i is used as a subscript below.
    ASSERT_EQ(i, rows) << line;
    EXPECT_EQ(zolt::st_cmdlist[i].index, i);
    EXPECT_EQ(zolt::st_cmdliststr[i].index, i);
    // The temporary string behind c_str() lives until the end of the full statement, which is long
    // enough for the comparison.
    EXPECT_STREQ(zolt::st_cmdliststr[i].name, m[2].str().c_str()) << line;
    // The whole code is compared, not just its low 16 bits: "C10D" parses to 49421, and row 41
    // must hold all of 0x0F01C10E.
    EXPECT_EQ(zolt::st_cmdlist[i].code, std::stoul(m[3], nullptr, 16)) << line;
    EXPECT_EQ(zolt::st_cmdlist[i].poll_ns, std::stoul(m[4])) << line;
    EXPECT_STREQ(zolt_cmd_name(static_cast<unsigned>(i)), m[2].str().c_str()) << line;
    EXPECT_EQ(zolt_cmd_code(static_cast<unsigned>(i)), std::stoul(m[3], nullptr, 16)) << line;
    ++rows;
  }
  // The loop alone would accept a published text that stops early. With last index 88, the count
  // has to come to 89.
  EXPECT_EQ(rows, ZOLT_CMD_COUNT);
}

// The index selects a table row, frame_code is the code as read from a frame, and matches is the
// expected verdict for that pair.
struct CodeCase {
  std::uint32_t index;
  std::uint32_t frame_code;
  bool matches;
};

// Rows that share a code all have to match it, as 45 and 48 do with 0x9020. Rows 41 and 44 carry
// bits above the low 16, so 0xC10E must not match them although their low halves are equal to it.
TEST(CommandTable, CodeComparisonIgnoresQualifierAndNeverMatchesWideCodes) {
  const CodeCase cases[] = {
      {2, 0xC112, true},    // CMD_SM2_SIGN
      {20, 0xC112, true},   // its PKI twin shares the code
      {3, 0xC112, false},   // CMD_SM2_VERIFY
      {41, 0xC10E, false},  // 0x0F01C10E: only the low 16 bits of a frame are compared
      {44, 0xC10E, false}, {45, 0x9020, true}, {48, 0x9020, true}, {70, 0xC40E, true},
  };
  // The index goes into the message because several cases use the same frame code.
  for (const auto& c : cases) EXPECT_EQ(zolt::code_matches(c.index, c.frame_code), c.matches) << "index " << c.index;
}

}  // namespace

// The public header's names and codes, which programs use without the
// library's table, read back the library's own for every index; both are made
// from one list, whose enumerators are tied to its rows at compile time.
TEST(CommandTable, PublicNamesReadBackTheLibrarysTable) {
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i) {
    // A missing name ends the test at this index, so the comparisons after it run only for an
    // index the public lookup knows.
    ASSERT_NE(zolt_cmd_name(i), nullptr) << i;
    EXPECT_STREQ(zolt_cmd_name(i), zolt::st_cmdliststr[i].name) << i;
    // The round trip through the name requires names to be unique. Codes could not serve for this,
    // since rows 2 and 20 both hold 0xC112.
    EXPECT_EQ(zolt_cmd_find(zolt::st_cmdliststr[i].name), static_cast<int>(i));
    EXPECT_EQ(zolt_cmd_code(i), zolt::st_cmdlist[i].code) << i;
  }
  // One past the last index is the nearest value that must be refused.
  EXPECT_EQ(zolt_cmd_name(ZOLT_CMD_COUNT), nullptr);
  // The largest unsigned value would be -1 if the bound were compared as a signed number, and
  // would then pass as smaller than the count.
  EXPECT_EQ(zolt_cmd_name(0xFFFFFFFFu), nullptr);
  // Zero can stand for "no such command" because no published row has that code.
  EXPECT_EQ(zolt_cmd_code(ZOLT_CMD_COUNT), 0u);
  // A name is also found without its "CMD_" prefix; both spellings lead to index 14.
  EXPECT_EQ(zolt_cmd_find("SM3_ONE_PACK"), ZOLT_CMD_SM3_ONE_PACK);
  // Not found is -1 rather than 0, because 0 is the index of a real command.
  EXPECT_EQ(zolt_cmd_find("CMD_NOT_A_COMMAND"), -1);
  // The beginning of a name is not enough for a match.
  EXPECT_EQ(zolt_cmd_find("CMD"), -1);
  EXPECT_EQ(zolt_cmd_find(""), -1);
  EXPECT_EQ(zolt_cmd_find(nullptr), -1);
}
