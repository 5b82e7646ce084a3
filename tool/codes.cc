/*
 * Translates codes to text and back on top of the cardops tables. explain_code lists every reading
 * of a number, since one number can belong to several sets, while the describe functions settle on
 * a single reading for an error message. Unknown numbers still yield text that contains the
 * number.
 */
#include "codes.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "zolt_cardops/card_status.h"
#include "zolt_cardops/explain.h"
#include "zolt_cardops/results.h"

namespace zolt::tool {
namespace {

using Row = cardops::NamedCode;

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

CodeMeaning meaning_of(const cardops::CodeReading& r) {
  char buf[200];
  // The meaning may have been composed in `buf`; the strings of CodeMeaning take a copy before the
  // buffer goes away.
  return {cardops::kind_label(r.kind), r.name ? r.name : "", cardops::reading_meaning(r, buf, sizeof buf)};
}

}  // namespace

std::vector<CodeMeaning> explain_code(std::int64_t code) {
  std::vector<CodeMeaning> out;
  for (const cardops::CodeReading& r : cardops::explain_code(code)) out.push_back(meaning_of(r));
  return out;
}

// Matches the exact spelling, case included. The tables are searched before errno and the first
// match wins; `code` is left untouched when nothing matches.
bool code_by_name(std::string_view name, std::int64_t* code) {
  for (auto rows : {std::span<const Row>(cardops::kLibraryResults), std::span<const Row>(cardops::kCardStatuses),
                    std::span<const Row>(cardops::kControlResults)}) {
    for (const Row& r : rows) {
      if (name == r.name) return *code = r.code, true;
    }
  }
  for (int e = 1; e < cardops::kErrnoLimit; ++e) {
    const char* n = strerrorname_np(e);
    // Numbers without an errno name give null and are skipped.
    if (n && name == n) return *code = e, true;
  }
  return false;
}

std::string describe_result(int result) {
  const cardops::CodeReading r = cardops::explain_result(result);
  std::string text = std::to_string(result);
  if (r.kind == cardops::CodeKind::kUnknown) return text + " (not a code this tool knows)";
  const CodeMeaning m = meaning_of(r);
  if (r.kind == cardops::CodeKind::kProbeResult)
    return text + " (" + hex32(static_cast<std::uint32_t>(result)) + ", " + m.meaning + ")";
  return text + " " + m.name + ": " + m.meaning;
}

std::string describe_status(std::uint32_t status) {
  std::string text = hex32(status);
  if (const Row* r = cardops::card_status(status)) return text + " " + r->name + ": " + r->meaning;
  return text + " (a status word this tool does not know)";
}

std::string status_name(std::uint32_t status) {
  const Row* r = cardops::card_status(status);
  return r ? hex32(status) + " " + r->name : hex32(status);
}

}  // namespace zolt::tool
