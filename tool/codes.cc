#include "codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "zolt_cardops/results.h"
#include "zolt_pcie_api.h"

namespace zolt::tool {
namespace {

using Row = cardops::NamedCode;

// Status words of the card's answers (bytes 8-11, least significant byte first).
constexpr Row kStatuses[] = {
    {.code = 0, .name = "CARD_OK", .meaning = "the card carried the command out"},
    {.code = 1, .name = "CARD_FRAME_LEN", .meaning = "frame length is not body length + 16, or the frame is too short for its fields"},
    {.code = 2, .name = "CARD_NO_KEY", .meaning = "no such key"},
    {.code = 3, .name = "CARD_KEY_LEN", .meaning = "not a 16-byte SM4 key"},
    {.code = 4, .name = "CARD_BLOCKS", .meaning = "SM4 data is not a whole number of 16-byte blocks"},
    {.code = 5, .name = "CARD_NO_RANDOM", .meaning = "the card's random source gave no bytes"},
};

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
    if (const Row* r = cardops::find_code(kStatuses, code)) out.push_back({"card status", r->name, r->meaning});
    // The key probe passes the card's status word on read most significant byte first.
    const std::uint32_t swapped = swap32(static_cast<std::uint32_t>(code));
    if (code > ZOLT_ERR_TIMEOUT && swapped != code) {
      if (const Row* r = cardops::find_code(kStatuses, swapped))
        out.push_back({"key probe result", r->name,
                       std::string("the card's status ") + std::to_string(swapped) + " read big-endian: " + r->meaning});
    }
  }
  if (const Row* r = cardops::control_result(code)) out.push_back({"control library", r->name, r->meaning});
  return out;
}

bool code_by_name(std::string_view name, std::int64_t* code) {
  for (auto rows : {std::span<const Row>(cardops::kLibraryResults), std::span<const Row>(kStatuses),
                    std::span<const Row>(cardops::kControlResults)}) {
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
  if (const Row* r = cardops::find_code(kStatuses, status)) return text + " " + r->name + ": " + r->meaning;
  return text + " (a status word this tool does not know)";
}

std::string status_name(std::uint32_t status) {
  const Row* r = cardops::find_code(kStatuses, status);
  return r ? hex32(status) + " " + r->name : hex32(status);
}

}  // namespace zolt::tool
