/* zolt_pcie_frame: the card's frame format, written once for programs over the
 * library and for the library itself. Header only; nothing here is exported.
 *
 * A frame's header words (the command word at bytes 8-11 and the body length
 * at 12-15) are little-endian; zolt_pcie_cmd_run_endian takes them most
 * significant byte first. Integers inside a body that the library reads or
 * writes (key references) are big-endian. An answer's bytes 8-11 are the card's
 * status word, zero when it carried the command out; the card's own byte
 * order is its business, so each reader says in which order it reads it.
 *
 * In C the functions are static inline; in C++ they are constexpr, and the
 * namespace zolt::wire adds the same over std::span with bounds that the
 * span checks.
 */
#ifndef ZOLT_PCIE_FRAME_H
#define ZOLT_PCIE_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"

/* ---- command words ------------------------------------------------------
 * A command word is the command code (bytes 8-9) and the qualifier (bytes
 * 10-11) read together as one little-endian 32-bit value. */
#define ZOLT_COMMAND_WORD(code, qualifier) ((uint32_t)(code) | (uint32_t)(qualifier) << 16)

#define ZOLT_QUALIFIER_NONE UINT32_C(0x0000)           /* the key, if any, travels in the body */
#define ZOLT_QUALIFIER_STORED_KEY UINT32_C(0x0E00)     /* stored-key SM2, SM4, HMAC forms */
#define ZOLT_QUALIFIER_STORED_KEY_EXT UINT32_C(0x0E01) /* stored-key ECC, RSA, generic symmetric forms */
#define ZOLT_QUALIFIER_PROBE UINT32_C(0x000D)

/* The key probe: asks the card whether a stored key exists (and has it load
 * it). Its code is not in the command table. */
#define ZOLT_CODE_PROBE UINT32_C(0x1101)
#define ZOLT_WORD_PROBE ZOLT_COMMAND_WORD(ZOLT_CODE_PROBE, ZOLT_QUALIFIER_PROBE) /* 0x000D1101 */

/* A stored-key command's word by the command's name in ZOLT_COMMANDS:
 * ZOLT_STORED_KEY_WORD(PKI_SM4_ECB_ENCRYPT) is 0x0E009000. */
#define ZOLT_STORED_KEY_WORD(name) ZOLT_COMMAND_WORD(ZOLT_CODE_CMD_##name, ZOLT_QUALIFIER_STORED_KEY)
#define ZOLT_STORED_KEY_EXT_WORD(name) ZOLT_COMMAND_WORD(ZOLT_CODE_CMD_##name, ZOLT_QUALIFIER_STORED_KEY_EXT)

/* Counter mode: SM4 ECB encryption of counter blocks. */
#define ZOLT_WORD_CTR_STORED_KEY ZOLT_STORED_KEY_WORD(PKI_SM4_ECB_ENCRYPT)
#define ZOLT_WORD_CTR_KEY_IN_BODY ZOLT_COMMAND_WORD(ZOLT_CODE_CMD_SM4_ECB_ENCRYPT, ZOLT_QUALIFIER_NONE)

/* ---- key references ------------------------------------------------------
 * Key types as the card numbers them; ZOLT_KEY_TYPE_NONE marks a frame that
 * names no stored key. */
enum zolt_key_type {
  ZOLT_KEY_TYPE_SM4 = 0,
  ZOLT_KEY_TYPE_SM2 = 2,
  ZOLT_KEY_TYPE_RSA = 4,
  ZOLT_KEY_TYPE_HMAC = 9,
  ZOLT_KEY_TYPE_NONE = 15
};

/* The stored-key command words and where their key reference lies in the
 * request: X(command word, key type, offset of the key type, offset of the key
 * index). A key type of -1 means the type is the big-endian word at its
 * offset; an offset of 0 means the field is not in the body. The HMAC update
 * (PKI_HMAC_UPDATE) names no key. zolt_frame_key_reference reads them. */
#define ZOLT_KEY_TYPE_IN_BODY (-1)
#define ZOLT_KEY_REFERENCES(X)                                               \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_ECB_ENCRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_CBC_ENCRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_CFB_ENCRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_ECB_DECRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_CBC_DECRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_GEN_MAC), ZOLT_KEY_TYPE_SM4, 0, 16)         \
  X(ZOLT_STORED_KEY_WORD(PKI_SM4_CFB_DECRYPT), ZOLT_KEY_TYPE_SM4, 0, 16)     \
  X(ZOLT_STORED_KEY_WORD(PKI_SM2_SIGN), ZOLT_KEY_TYPE_SM2, 0, 16)            \
  X(ZOLT_STORED_KEY_WORD(PKI_SM2_VERIFY), ZOLT_KEY_TYPE_SM2, 0, 16)          \
  X(ZOLT_STORED_KEY_WORD(PKI_SM2_ENCRYPT), ZOLT_KEY_TYPE_SM2, 0, 16)         \
  X(ZOLT_STORED_KEY_WORD(PKI_SM2_DECRYPT), ZOLT_KEY_TYPE_SM2, 0, 16)         \
  X(ZOLT_STORED_KEY_WORD(PKI_SM2_KEY_EX), ZOLT_KEY_TYPE_SM2, 0, 16)          \
  X(ZOLT_STORED_KEY_WORD(PKI_HMAC_ONE_PACK), ZOLT_KEY_TYPE_HMAC, 0, 16)      \
  X(ZOLT_STORED_KEY_WORD(PKI_HMAC_INIT), ZOLT_KEY_TYPE_HMAC, 0, 16)          \
  X(ZOLT_STORED_KEY_WORD(PKI_HMAC_FINAL), ZOLT_KEY_TYPE_HMAC, 0, 16)         \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_ECC_SIGN), ZOLT_KEY_TYPE_IN_BODY, 16, 20)   \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_ECC_VERIFY), ZOLT_KEY_TYPE_IN_BODY, 16, 20) \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_ECC_KEY_EX), ZOLT_KEY_TYPE_IN_BODY, 16, 20) \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_RSA_PUB_OP), ZOLT_KEY_TYPE_RSA, 0, 16)      \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_RSA_PRI_OP), ZOLT_KEY_TYPE_RSA, 0, 16)      \
  X(ZOLT_STORED_KEY_EXT_WORD(PKI_SYMM_OP), ZOLT_KEY_TYPE_IN_BODY, 16, 32)

/* What zolt_frame_key_reference found. */
enum zolt_key_reference_found {
  ZOLT_KEY_REF_NONE = 0,  /* the command word is no stored-key word */
  ZOLT_KEY_REF_FOUND = 1, /* the key type and index are read */
  ZOLT_KEY_REF_SHORT = -1 /* a stored-key word, but the request is too short to hold the fields */
};

/* ---- frame layouts ------------------------------------------------------- */
enum zolt_frame_fields {
  ZOLT_FRAME_RESERVED_LEN = 8, /* bytes 0-7, zero in the frames built here */
  ZOLT_PROBE_FRAME_LEN = 28,   /* key probe: */
  ZOLT_PROBE_BODY_LEN = 12,
  ZOLT_PROBE_KEY_TYPE_OFFSET = 16,  /* big-endian */
  ZOLT_PROBE_KEY_INDEX_OFFSET = 20, /* big-endian; bytes 24-27 zero */
  ZOLT_CTR_KEY_OFFSET = 16,         /* counter mode: the key index (big-endian) or the 16-byte key */
  ZOLT_CTR_KEY_LEN = 16,
  ZOLT_CTR_STORED_KEY_HEADER = 36,  /* counter blocks start here in the stored-key form */
  ZOLT_CTR_KEY_IN_BODY_HEADER = 48, /* and here in the key-in-body form */
  ZOLT_CTR_ANSWER_KEYSTREAM = 48    /* the encrypted blocks start here in an answer */
};

/* Byte order of a 32-bit word in a frame. */
enum zolt_byte_order { ZOLT_LSB_FIRST = 0, ZOLT_MSB_FIRST = 1 };

#ifdef __cplusplus
#define ZOLT_FRAME_FN static constexpr
extern "C" {
#else
#define ZOLT_FRAME_FN static inline
#endif

/* ---- 32-bit words ---------------------------------------------------------
 * REQUIRES: p points at 4 readable (or writable) bytes. */
ZOLT_FRAME_FN uint32_t zolt_load_le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
ZOLT_FRAME_FN uint32_t zolt_load_be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
ZOLT_FRAME_FN void zolt_store_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}
ZOLT_FRAME_FN void zolt_store_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
ZOLT_FRAME_FN uint32_t zolt_load32(const unsigned char *p, enum zolt_byte_order order) {
  return order == ZOLT_MSB_FIRST ? zolt_load_be32(p) : zolt_load_le32(p);
}
ZOLT_FRAME_FN void zolt_store32(unsigned char *p, uint32_t v, enum zolt_byte_order order) {
  if (order == ZOLT_MSB_FIRST) {
    zolt_store_be32(p, v);
  } else {
    zolt_store_le32(p, v);
  }
}

/* ---- command words ------------------------------------------------------- */
ZOLT_FRAME_FN uint32_t zolt_command_word(uint32_t code, uint32_t qualifier) {
  return ZOLT_COMMAND_WORD(code & 0xFFFFu, qualifier & 0xFFFFu);
}
ZOLT_FRAME_FN uint32_t zolt_word_code(uint32_t word) { return word & 0xFFFFu; }
ZOLT_FRAME_FN uint32_t zolt_word_qualifier(uint32_t word) { return word >> 16; }

/* ---- headers ---------------------------------------------------------------
 * REQUIRES: frame holds at least 16 bytes. */
ZOLT_FRAME_FN uint32_t zolt_frame_command_word(const unsigned char *frame) {
  return zolt_load_le32(frame + ZOLT_FRAME_CMD_WORD_OFFSET);
}
ZOLT_FRAME_FN uint32_t zolt_frame_body_length(const unsigned char *frame) {
  return zolt_load_le32(frame + ZOLT_FRAME_BODY_LEN_OFFSET);
}

/* Writes a request header: reserved bytes zero, the command word and the body
 * length in `order` (ZOLT_LSB_FIRST for every exchange but
 * zolt_pcie_cmd_run_endian). The whole frame is 16 + body_len bytes. */
ZOLT_FRAME_FN void zolt_frame_put_header(unsigned char *frame, uint32_t word, uint32_t body_len,
                                         enum zolt_byte_order order) {
  int i;
  for (i = 0; i < ZOLT_FRAME_RESERVED_LEN; ++i) frame[i] = 0;
  zolt_store32(frame + ZOLT_FRAME_CMD_WORD_OFFSET, word, order);
  zolt_store32(frame + ZOLT_FRAME_BODY_LEN_OFFSET, body_len, order);
}

/* The status word of an answer of which `count` bytes arrived, read in
 * `order`; bytes the answer did not deliver count as zero. */
ZOLT_FRAME_FN uint32_t zolt_frame_status(const unsigned char *answer, size_t count, enum zolt_byte_order order) {
  uint32_t status = 0;
  int i;
  for (i = 0; i < 4; ++i) {
    const size_t at = (size_t)ZOLT_FRAME_STATUS_OFFSET + (size_t)(order == ZOLT_MSB_FIRST ? 3 - i : i);
    if (at < count) status |= (uint32_t)answer[at] << (8 * i);
  }
  return status;
}

/* Builds the 28-byte key probe for a key reference in `frame`; returns 28. */
ZOLT_FRAME_FN size_t zolt_frame_build_probe(unsigned char *frame, int key_type, int key_index) {
  int i;
  for (i = 0; i < ZOLT_PROBE_FRAME_LEN; ++i) frame[i] = 0;
  zolt_frame_put_header(frame, ZOLT_WORD_PROBE, ZOLT_PROBE_BODY_LEN, ZOLT_LSB_FIRST);
  zolt_store_be32(frame + ZOLT_PROBE_KEY_TYPE_OFFSET, (uint32_t)key_type);
  zolt_store_be32(frame + ZOLT_PROBE_KEY_INDEX_OFFSET, (uint32_t)key_index);
  return ZOLT_PROBE_FRAME_LEN;
}

/* The key reference that a request of `len` bytes names by its command word
 * (ZOLT_KEY_REFERENCES): ZOLT_KEY_REF_FOUND with *key_type and *key_index read
 * from the body, otherwise ZOLT_KEY_REF_NONE or ZOLT_KEY_REF_SHORT with both
 * left as they were. A request too short to hold a command word names none.
 * REQUIRES: request points at `len` readable bytes. */
ZOLT_FRAME_FN int zolt_frame_key_reference(const unsigned char *request, size_t len, int *key_type, int *key_index) {
  int type = 0;
  uint32_t type_at = 0, index_at = 0;
  if (len < (size_t)ZOLT_FRAME_CMD_WORD_OFFSET + 4) return ZOLT_KEY_REF_NONE;
  switch (zolt_frame_command_word(request)) {
#define ZOLT_KEY_REF_CASE_(word, t, t_at, i_at) \
  case word:                                    \
    type = t;                                   \
    type_at = t_at;                             \
    index_at = i_at;                            \
    break;
    ZOLT_KEY_REFERENCES(ZOLT_KEY_REF_CASE_) /* NOLINT(bugprone-branch-clone): rows alike but for the word */
#undef ZOLT_KEY_REF_CASE_
    default: return ZOLT_KEY_REF_NONE;
  }
  if (len < (size_t)(type_at > index_at ? type_at : index_at) + 4) return ZOLT_KEY_REF_SHORT;
  *key_type = type == ZOLT_KEY_TYPE_IN_BODY ? (int)zolt_load_be32(request + type_at) : type;
  *key_index = (int)zolt_load_be32(request + index_at);
  return ZOLT_KEY_REF_FOUND;
}

#undef ZOLT_FRAME_FN

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdint>
#include <span>

/* The same over spans: each access is checked against the span's size where
 * the standard library checks (as under _GLIBCXX_ASSERTIONS). */
namespace zolt::wire {

using ByteOrder = zolt_byte_order;
using Span = std::span<std::uint8_t>;
using ConstSpan = std::span<const std::uint8_t>;

constexpr std::uint32_t load_le32(ConstSpan b, std::size_t at) { return zolt_load_le32(b.subspan(at, 4).data()); }
constexpr std::uint32_t load_be32(ConstSpan b, std::size_t at) { return zolt_load_be32(b.subspan(at, 4).data()); }
constexpr std::uint32_t load32(ConstSpan b, std::size_t at, ByteOrder o) {
  return zolt_load32(b.subspan(at, 4).data(), o);
}
constexpr void store_le32(Span b, std::size_t at, std::uint32_t v) { zolt_store_le32(b.subspan(at, 4).data(), v); }
constexpr void store_be32(Span b, std::size_t at, std::uint32_t v) { zolt_store_be32(b.subspan(at, 4).data(), v); }
constexpr void store32(Span b, std::size_t at, std::uint32_t v, ByteOrder o) {
  zolt_store32(b.subspan(at, 4).data(), v, o);
}

// REQUIRES (these three): the frame holds its 16-byte header.
constexpr std::uint32_t command_word(ConstSpan frame) { return load_le32(frame, ZOLT_FRAME_CMD_WORD_OFFSET); }
constexpr std::uint32_t command_code(ConstSpan frame) { return zolt_word_code(command_word(frame)); }
constexpr std::uint32_t body_length(ConstSpan frame) { return load_le32(frame, ZOLT_FRAME_BODY_LEN_OFFSET); }

// The header of a request with `body_len` body bytes, in `frame`'s first 16 bytes.
constexpr void put_header(Span frame, std::uint32_t word, std::uint32_t body_len, ByteOrder o = ZOLT_LSB_FIRST) {
  zolt_frame_put_header(frame.first(ZOLT_FRAME_HEADER_LEN).data(), word, body_len, o);
}

// The status word of `answer` (all of it arrived), read in `o`; the bytes of a
// short answer that are missing count as zero.
constexpr std::uint32_t status_word(ConstSpan answer, ByteOrder o = ZOLT_LSB_FIRST) {
  return zolt_frame_status(answer.data(), answer.size(), o);
}

constexpr std::size_t build_probe_frame(std::span<std::uint8_t, ZOLT_PROBE_FRAME_LEN> frame, int key_type,
                                        int key_index) {
  return zolt_frame_build_probe(frame.data(), key_type, key_index);
}

// zolt_frame_key_reference over a span.
constexpr int key_reference(ConstSpan request, int *key_type, int *key_index) {
  return zolt_frame_key_reference(request.data(), request.size(), key_type, key_index);
}

}  // namespace zolt::wire
#endif /* __cplusplus */

#endif /* ZOLT_PCIE_FRAME_H */
