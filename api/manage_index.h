// The command index whose SM2 reordering a management frame gets, taken from
// its command word; it never names a table row for anything else.
#pragma once

#include <cstdint>

#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt {

// SM2 encryption, decryption and key exchange in their plain form or, with
// the stored-key qualifier, their stored-key ("PKI") form; the two forms share
// a command code.
constexpr std::uint32_t manage_sm2_index(std::uint32_t command_word) {
  const bool stored_key = zolt_word_qualifier(command_word) == ZOLT_QUALIFIER_STORED_KEY;
  switch (zolt_word_code(command_word)) {
    case zolt_cmd_code(ZOLT_CMD_SM2_ENCRYPT): return stored_key ? ZOLT_CMD_PKI_SM2_ENCRYPT : ZOLT_CMD_SM2_ENCRYPT;
    case zolt_cmd_code(ZOLT_CMD_SM2_DECRYPT): return stored_key ? ZOLT_CMD_PKI_SM2_DECRYPT : ZOLT_CMD_SM2_DECRYPT;
    case zolt_cmd_code(ZOLT_CMD_SM2_KEY_EX): return stored_key ? ZOLT_CMD_PKI_SM2_KEY_EX : ZOLT_CMD_SM2_KEY_EX;
    default: return ZOLT_CMD_COUNT;
  }
}

}  // namespace zolt
