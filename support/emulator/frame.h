// What the emulated card reads in a frame: header words, key references and
// the status words it answers with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zolt/support/byte_order.h"
#include "zolt_pcie_api.h"

namespace zolt::cardsim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Status words of the emulated card's answers (bytes 8-11, little-endian).
enum CardStatus : std::uint32_t {
  kStatusOk = 0,
  kStatusBadFrame = 1,   // frame length is not body length + 16, or too short for its fields
  kStatusNoKey = 2,      // probe: no such key in the key store
  kStatusBadKey = 3,     // the key is not a 16-byte SM4 key
  kStatusBadLength = 4,  // SM4 data is not a whole number of 16-byte blocks
};

constexpr std::uint32_t kWordProbe = 0x000D1101;
constexpr std::uint16_t kCodeSm4EcbEncrypt = 0x9000;
constexpr std::uint16_t kCodeRandomGen = 0xC10D;
constexpr std::uint16_t kQualifierKeyInBody = 0x0000;
constexpr std::uint16_t kQualifierStoredKey = 0x0E00;
constexpr std::size_t kSm4AnswerPrefix = 48;        // keystream starts here in an SM4 answer
constexpr std::size_t kSm4KeyInBodyData = 48;       // counter blocks of the key-in-body form
constexpr std::size_t kSm4StoredKeyData = 36;       // counter blocks of the stored-key form

// The 32-bit words of a frame, at byte offset `at`.
inline std::uint32_t le32(ByteView b, std::size_t at) { return support::load_le<std::uint32_t>(b.subspan(at)); }
inline std::uint32_t be32(ByteView b, std::size_t at) { return support::load_be<std::uint32_t>(b.subspan(at)); }
inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  support::store_le<std::uint32_t>(v, b.subspan(at));
}

// The 32-bit command word, or 0 for a frame too short to hold one.
inline std::uint32_t command_word(ByteView frame) {
  return frame.size() >= 12 ? le32(frame, ZOLT_FRAME_CMD_WORD_OFFSET) : 0;
}

// Length at least 16 and equal to the body-length field plus 16.
inline bool well_formed(ByteView frame) {
  return frame.size() >= ZOLT_FRAME_HEADER_LEN &&
         le32(frame, ZOLT_FRAME_BODY_LEN_OFFSET) == frame.size() - ZOLT_FRAME_HEADER_LEN;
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
