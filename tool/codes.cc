#include "codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "zolt_cardops/results.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

struct Row {
  std::int64_t code;
  const char* name;
  const char* meaning;
};

// Status words of the card's answers (bytes 8-11, least significant byte first).
constexpr Row kStatuses[] = {
    {.code = 0, .name = "CARD_OK", .meaning = "the card carried the command out"},
    {.code = 1, .name = "CARD_FRAME_LEN", .meaning = "frame length is not body length + 16, or the frame is too short for its fields"},
    {.code = 2, .name = "CARD_NO_KEY", .meaning = "no such key"},
    {.code = 3, .name = "CARD_KEY_LEN", .meaning = "not a 16-byte SM4 key"},
    {.code = 4, .name = "CARD_BLOCKS", .meaning = "SM4 data is not a whole number of 16-byte blocks"},
};

// The control library's codes (libzoltctl of the simulated card), as cardconsole prints them.
constexpr Row kControl[] = {
    {.code = 0x0C000001, .name = "ZOLT_CTL_ERR_ARGUMENT", .meaning = "null pointer, bad length, bad algorithm or key size"},
    {.code = 0x0C000002, .name = "ZOLT_CTL_ERR_HANDLE", .meaning = "handle not open"},
    {.code = 0x0C000003, .name = "ZOLT_CTL_ERR_NO_DEVICE", .meaning = "no card of that name"},
    {.code = 0x0C000004, .name = "ZOLT_CTL_ERR_BUFFER_TOO_SMALL", .meaning = "buffer too small; the length word holds the size needed"},
    {.code = 0x0C000005, .name = "ZOLT_CTL_ERR_NOT_LOGGED_IN", .meaning = "no login on this handle, or the card was reset since"},
    {.code = 0x0C000006, .name = "ZOLT_CTL_ERR_AUTH", .meaning = "wrong password, or a cipher the card cannot open"},
    {.code = 0x0C000007, .name = "ZOLT_CTL_ERR_STATE", .meaning = "not allowed in the card's lifecycle state"},
    {.code = 0x0C000008, .name = "ZOLT_CTL_ERR_KEY_EXISTS", .meaning = "a key is already stored at that index"},
    {.code = 0x0C000009, .name = "ZOLT_CTL_ERR_NO_KEY", .meaning = "no key stored at that index"},
    {.code = 0x0C00000A, .name = "ZOLT_CTL_ERR_BAD_KEY", .meaning = "malformed key, key pair mismatch, or an envelope that does not open"},
    {.code = 0x0C00000B, .name = "ZOLT_CTL_ERR_BAD_IMAGE", .meaning = "backup image damaged, of another card, or of wrong length"},
    {.code = 0x0C00000C, .name = "ZOLT_CTL_ERR_STORAGE", .meaning = "the card's memory (state directory) cannot be read or written"},
    {.code = 0x0C00000D, .name = "ZOLT_CTL_ERR_CRYPTO", .meaning = "the card's cryptography failed"},
    {.code = 0x0C00000E, .name = "ZOLT_CTL_ERR_UNSUPPORTED", .meaning = "option or algorithm the card does not offer"},
};

const Row* find(std::span<const Row> rows, std::int64_t code) {
  for (const Row& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

std::vector<CodeMeaning> explain_code(std::int64_t code) {
  std::vector<CodeMeaning> out;
  if (const auto* r = cardops::library_result(code)) out.push_back({"library result", r->name, r->meaning});
  if (code > 0 && code < 256) {
    if (const char* name = strerrorname_np(static_cast<int>(code)))
      out.push_back({"errno", name, strerrordesc_np(static_cast<int>(code))});
  }
  if (code == -1) out.push_back({"close result", "-1", "zolt_pcie_close_fd: close failed, errno tells why"});
  if (code > 0 && code <= 0xFFFFFFFF) {
    if (const Row* r = find(kStatuses, code)) out.push_back({"card status", r->name, r->meaning});
    // The key probe passes the card's status word on read most significant byte first.
    const std::uint32_t swapped = swap32(static_cast<std::uint32_t>(code));
    if (code > ZOLT_ERR_TIMEOUT && swapped != code) {
      if (const Row* r = find(kStatuses, swapped))
        out.push_back({"key probe result", r->name,
                       std::string("the card's status ") + std::to_string(swapped) + " read big-endian: " + r->meaning});
    }
  }
  if (const Row* r = find(kControl, code)) out.push_back({"control library", r->name, r->meaning});
  return out;
}

bool code_by_name(std::string_view name, std::int64_t* code) {
  for (const auto& r : cardops::kLibraryResults)
    if (name == r.name) return *code = r.code, true;
  for (auto rows : {std::span<const Row>(kStatuses), std::span<const Row>(kControl)}) {
    for (const Row& r : rows) {
      if (name == r.name) return *code = r.code, true;
    }
  }
  for (int e = 1; e < 256; ++e) {
    const char* n = strerrorname_np(e);
    if (n && name == n) return *code = e, true;
  }
  return false;
}

std::string describe_result(int result) {
  const auto all = explain_code(result);
  std::string text = std::to_string(result);
  if (all.empty()) return text + " (not a code this tool knows)";
  if (all[0].kind == "key probe result") return text + " (" + hex32(static_cast<std::uint32_t>(result)) + ", " + all[0].meaning + ")";
  return text + " " + all[0].name + ": " + all[0].meaning;
}

std::string describe_status(std::uint32_t status) {
  std::string text = hex32(status);
  if (const Row* r = find(kStatuses, status)) return text + " " + r->name + ": " + r->meaning;
  return text + " (a status word this tool does not know)";
}

std::string status_name(std::uint32_t status) {
  const Row* r = find(kStatuses, status);
  return r ? hex32(status) + " " + r->name : hex32(status);
}

}  // namespace zolt::tool
