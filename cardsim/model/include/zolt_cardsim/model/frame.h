// What the emulated card reads in a frame: header words and key references.
// The status words it answers with are the kit's (zolt_cardops/card_status.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zolt_cardops/card_status.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"

namespace zolt::cardsim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The emulated card carries out the probe (ZOLT_WORD_PROBE), both counter-mode
// forms of SM4 ECB (ZOLT_WORD_CTR_STORED_KEY, ZOLT_WORD_CTR_KEY_IN_BODY) and
// random numbers (ZOLT_CODE_CMD_RANDOM_GEN) itself; every other word is echoed.

using wire::load_be32;
using wire::load_le32;
using wire::store_le32;

// The 32-bit command word, or 0 for a frame too short to hold one.
inline std::uint32_t command_word(ByteView frame) {
  return frame.size() >= ZOLT_FRAME_CMD_WORD_OFFSET + 4 ? wire::command_word(frame) : 0;
}

// Length at least 16 and equal to the body-length field plus 16.
inline bool well_formed(ByteView frame) {
  return frame.size() >= ZOLT_FRAME_HEADER_LEN && wire::body_length(frame) == frame.size() - ZOLT_FRAME_HEADER_LEN;
}

struct KeyRef {
  int type = 0;
  int index = 0;
  auto operator<=>(const KeyRef&) const = default;
};

// For a stored-key command word: the key reference it names, read from the
// body; nullopt for every other word. *short_frame is set when the frame is
// too short to hold the reference's fields.
std::optional<KeyRef> stored_key_ref(ByteView frame, bool* short_frame);

}  // namespace zolt::cardsim
