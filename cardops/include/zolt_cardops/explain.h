// How a number that the card's software reports is explained, for every
// program that explains one (the tool's messages and `zoltcard rc`, the
// provider's errors; the Python binding's table is made from it): the
// library's own results, errno values, the close function's -1, the card's
// status words, a key probe's result (its answer's status word read most
// significant byte first) and the control library's codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zolt_cardops/card_status.h"
#include "zolt_cardops/results.h"
#include "zolt_pcie_api.h"

namespace zolt::cardops {

enum class CodeKind { kLibrary, kErrno, kCloseResult, kCardStatus, kProbeResult, kControl, kUnknown };

constexpr const char* kind_label(CodeKind kind) {
  switch (kind) {
    case CodeKind::kLibrary: return "library result";
    case CodeKind::kErrno: return "errno";
    case CodeKind::kCloseResult: return "close result";
    case CodeKind::kCardStatus: return "card status";
    case CodeKind::kProbeResult: return "key probe result";
    case CodeKind::kControl: return "control library";
    case CodeKind::kUnknown: break;
  }
  return "unknown";
}

struct CodeReading {
  CodeKind kind = CodeKind::kUnknown;
  const char* name = nullptr;     // nullptr: a status word without a row, or an unknown code
  const char* meaning = nullptr;  // for a key probe result: its status word's meaning
  std::uint32_t status = 0;       // for a key probe result: the status word as the card sent it
};

// Up to one reading of each kind, most likely first.
class CodeReadings {
 public:
  void add(const CodeReading& r) {
    if (count_ < rows_.size()) rows_[count_++] = r;
  }
  const CodeReading* begin() const { return rows_.data(); }
  const CodeReading* end() const { return rows_.data() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const CodeReading& operator[](std::size_t i) const { return rows_[i]; }

 private:
  std::array<CodeReading, 6> rows_{};
  std::size_t count_ = 0;
};

// Results from 1 up to this are errno values; the library's own codes start here.
inline constexpr std::int64_t kErrnoLimit = 256;
inline constexpr NamedCode kCloseFailed{
    .code = -1, .name = "-1", .meaning = "zolt_pcie_close_fd: close failed, errno tells why"};

// Every reading of `code` there is. 2 is ENOENT and the status word
// CARD_NO_KEY alike; 0x02000000 is the key probe's result for CARD_NO_KEY.
inline CodeReadings explain_code(std::int64_t code) {
  CodeReadings out;
  if (const NamedCode* r = library_result(code)) out.add({CodeKind::kLibrary, r->name, r->meaning});
  if (code > 0 && code < kErrnoLimit) {
    if (const char* name = strerrorname_np(static_cast<int>(code)))
      out.add({CodeKind::kErrno, name, strerrordesc_np(static_cast<int>(code))});
  }
  if (code == kCloseFailed.code) out.add({CodeKind::kCloseResult, kCloseFailed.name, kCloseFailed.meaning});
  if (code > 0 && code <= 0xFFFFFFFF) {
    const auto word = static_cast<std::uint32_t>(code);
    if (const NamedCode* r = card_status(word)) out.add({CodeKind::kCardStatus, r->name, r->meaning, word});
    const std::uint32_t sent = probe_result(word);
    if (code > ZOLT_ERR_TIMEOUT && sent != word) {
      if (const NamedCode* r = card_status(sent)) out.add({CodeKind::kProbeResult, r->name, r->meaning, sent});
    }
  }
  if (const NamedCode* r = control_result(code)) out.add({CodeKind::kControl, r->name, r->meaning});
  return out;
}

// What a library function's result means. The library returns its own codes,
// errno values, -1 (close) and, from a key probe that failed, the probe
// answer's status word read big-endian: any other number above its codes is
// such a word, one without a row (name nullptr).
inline CodeReading explain_result(std::int64_t result) {
  for (const CodeReading& r : explain_code(result)) {
    if (r.kind != CodeKind::kCardStatus && r.kind != CodeKind::kControl) return r;
  }
  if (result > ZOLT_ERR_TIMEOUT && result <= 0xFFFFFFFF)
    return {.kind = CodeKind::kProbeResult, .status = probe_result(static_cast<std::uint32_t>(result))};
  return {};
}

// A reading's meaning in one line; `buf` holds it where it is made up.
inline const char* reading_meaning(const CodeReading& r, char* buf, std::size_t size) {
  if (r.kind == CodeKind::kProbeResult) {
    if (r.name != nullptr)
      std::snprintf(buf, size, "the card's status %u read big-endian: %s", static_cast<unsigned>(r.status), r.meaning);
    else
      std::snprintf(buf, size, "the card's status 0x%08X read big-endian (a status word the emulated card never sends)",
                    static_cast<unsigned>(r.status));
    return buf;
  }
  if (r.kind == CodeKind::kUnknown) return "not a code of the library, the card or the control library";
  return r.meaning != nullptr ? r.meaning : "unknown error";
}

}  // namespace zolt::cardops
