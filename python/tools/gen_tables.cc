// Prints python/zolt/_tables.py: the package's version (the project's), the
// library's command list and result codes, the emulated card's status words,
// how a library result is explained (the kit's rule, applied here to every
// result it names), the default and largest time limit, the key types' names
// and numbers, and the card group's result codes, settings and the fields of
// the structs it fills, so that the Python package retypes none of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log.h"
#include "zolt_cardgroup.h"
#include "zolt_cardops/card_status.h"
#include "zolt_cardops/explain.h"
#include "zolt_cardops/key_types.h"
#include "zolt_cardops/results.h"
#include "zolt_cardops/time_limit.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"
#include "zoltctl.h"

#ifndef ZOLT_VERSION
#error "ZOLT_VERSION (the project's version) must be defined"
#endif

namespace {

using zolt::cardops::NamedCode;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "ecc-p256" as a Python name: ECC_P256.
std::string member_name(std::string_view name) {
  std::string out;
  for (const char c : name) out += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

void print_rows(const char* what, const char* name, std::span<const NamedCode> rows) {
  std::printf("# (code, name, meaning) of %s.\n%s = (\n", what, name);
  for (const NamedCode& r : rows)
    std::printf("    (%lld, %s,\n     %s),\n", static_cast<long long>(r.code), quoted(r.name).c_str(),
                quoted(r.meaning).c_str());
  std::printf(")\n\n");
}

void print_enum(const char* name, const char* doc, std::span<const NamedCode> rows) {
  std::printf("\nclass %s(IntEnum):\n    \"\"\"%s\"\"\"\n\n", name, doc);
  for (const NamedCode& r : rows) std::printf("    %s = %lld\n", r.name, static_cast<long long>(r.code));
  std::printf("\n\n");
}

void print_commands() {
  std::printf("# (name, command code), by command index.\nCOMMANDS = (\n");
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i)
    std::printf("    (%s, 0x%X),\n", quoted(zolt_cmd_name(i)).c_str(), zolt_cmd_code(i));
  std::printf(
      ")\n\n\nclass Command(IntEnum):\n"
      "    \"\"\"The library's command indexes, named as zolt_pcie_cmd.h names them.\"\"\"\n\n");
  for (unsigned i = 0; i < ZOLT_CMD_COUNT; ++i) std::printf("    %s = %u\n", zolt_cmd_name(i), i);
  std::printf("\n\n");
}

// The rule's reading of every result that has a fixed one other than an
// errno value, and the meaning (a format of `status`) of any other key probe result.
void print_explained() {
  namespace co = zolt::cardops;
  std::printf(
      "# What a library function's result means, as (kind, name, meaning): every result with a reading\n"
      "# of its own but errno values (1 to ERRNO_LIMIT - 1, their names and texts the system's). Any other\n"
      "# result above ZOLT_ERR_TIMEOUT is a key probe's status word read big-endian: PROBE_UNKNOWN_MEANING.\n"
      "EXPLAINED = {\n");
  auto print = [](long long code) {
    const co::CodeReading r = co::explain_result(code);
    if (r.kind == co::CodeKind::kErrno || r.kind == co::CodeKind::kUnknown) return;
    char buf[200];
    std::printf("    %lld: (%s, %s,\n", code, quoted(co::kind_label(r.kind)).c_str(), quoted(r.name).c_str());
    std::printf("        %s),\n", quoted(co::reading_meaning(r, buf, sizeof buf)).c_str());
  };
  for (const NamedCode& r : co::kLibraryResults) print(r.code);
  for (const NamedCode& r : co::kGroupResults) print(r.code);
  print(co::kCloseFailed.code);
  for (const NamedCode& r : co::kCardStatuses) {
    const std::uint32_t sent = co::probe_result(static_cast<std::uint32_t>(r.code));
    if (sent != r.code) print(sent);  // status 0 reads the same either way: ZOLT_OK
  }
  std::printf("}\nERRNO_LIMIT = %lld\n", static_cast<long long>(co::kErrnoLimit));
  // The rule's own text for a status word without a row, with the word made a format field.
  constexpr std::uint32_t kMark = 0xFEEDC0DE;
  char buf[200];
  std::string text = co::reading_meaning({.kind = co::CodeKind::kProbeResult, .status = kMark}, buf, sizeof buf);
  const std::string mark = "0xFEEDC0DE";
  if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), "0x{status:08X}");
  std::printf("PROBE_UNKNOWN_MEANING = %s\n", quoted(text).c_str());
  std::printf("UNKNOWN_MEANING = %s\n", quoted(co::reading_meaning({}, buf, sizeof buf)).c_str());
  for (const auto& [name, kind] :
       {std::pair{"ERRNO_KIND", co::CodeKind::kErrno}, std::pair{"PROBE_KIND", co::CodeKind::kProbeResult},
        std::pair{"UNKNOWN_KIND", co::CodeKind::kUnknown}})
    std::printf("%s = %s\n", name, quoted(co::kind_label(kind)).c_str());
  std::printf("\n");
}

void print_key_types() {
  namespace co = zolt::cardops;
  std::printf(
      "# (name, number) of the key types, numbered as the control library numbers its algorithms.\n"
      "KEY_TYPES = (\n");
  for (const co::KeyTypeName& t : co::kKeyTypeNames) std::printf("    (%s, %d),\n", quoted(t.name).c_str(), t.number);
  std::printf(
      ")\n\n\nclass KeyType(IntEnum):\n"
      "    \"\"\"Key types by the tools' names (KeyType.SM4 is 0), and by the control library's.\"\"\"\n\n");
  for (const co::KeyTypeName& t : co::kKeyTypeNames)
    std::printf("    %s = %d\n", member_name(t.name).c_str(), t.number);
    // The control library's own names where they differ: the names the package took first.
#define ZOLT_ALG(alg) \
  { ZO_ALG_##alg, #alg }
  const struct {
    ZoltAlg alg;
    const char* name;
  } algs[] = {ZOLT_ALG(SM4), ZOLT_ALG(SM1), ZOLT_ALG(SM2), ZOLT_ALG(ECC_SECP_256R1), ZOLT_ALG(RSA),
              ZOLT_ALG(AES), ZOLT_ALG(DES), ZOLT_ALG(SM7), ZOLT_ALG(ECC_SECP_256K1), ZOLT_ALG(HMAC)};
#undef ZOLT_ALG
  for (const auto& a : algs) {
    if (member_name(co::key_type_name(a.alg)) != a.name) std::printf("    %s = %d\n", a.name, static_cast<int>(a.alg));
  }
  std::printf("\n\n");
}

// ---- the card group's structs, as ctypes lays them out ---------------------

// One field of a struct the group fills: its ctypes type and, for an array,
// its length (0: none), with where the C compiler put it.
struct Field {
  const char* name;
  const char* ctype;
  std::size_t length;
  std::size_t offset, size, align;
};

template <typename T>
constexpr const char* ctypes_type() {
  using E = std::remove_all_extents_t<T>;
  if constexpr (std::is_same_v<E, char>) return "c_char";
  if constexpr (std::is_same_v<E, int>) return "c_int";
  if constexpr (std::is_same_v<E, std::int64_t>) return "c_int64";
  if constexpr (std::is_same_v<E, std::uint64_t>) return "c_uint64";
  static_assert(std::is_same_v<E, char> || std::is_same_v<E, int> || std::is_same_v<E, std::int64_t> ||
                    std::is_same_v<E, std::uint64_t>,
                "a field type without a ctypes name here");
  return nullptr;
}

#define ZOLT_FIELD(type, member)                                                                                       \
  Field {                                                                                                              \
#member, ctypes_type < decltype(type::member)>(), std::extent_v < decltype(type::member)>, offsetof(type, member), \
        sizeof(type::member), alignof(decltype(type::member))                                                          \
  }

constexpr std::array kCardFields{
    ZOLT_FIELD(zolt_cardgroup_card, node),
    ZOLT_FIELD(zolt_cardgroup_card, up),
    ZOLT_FIELD(zolt_cardgroup_card, since_ms),
    ZOLT_FIELD(zolt_cardgroup_card, retry_in_ms),
    ZOLT_FIELD(zolt_cardgroup_card, jobs),
    ZOLT_FIELD(zolt_cardgroup_card, failures),
    ZOLT_FIELD(zolt_cardgroup_card, bytes_in_flight),
};
constexpr std::array kCounterFields{
    ZOLT_FIELD(zolt_cardgroup_counters, software_fallback),
    ZOLT_FIELD(zolt_cardgroup_counters, software_below),
    ZOLT_FIELD(zolt_cardgroup_counters, reruns),
};
#undef ZOLT_FIELD

// Every field is listed: a field added to a struct breaks its binding here.
[[maybe_unused]] void every_field_listed(const zolt_cardgroup_card& card, const zolt_cardgroup_counters& counters) {
  [[maybe_unused]] const auto& [c1, c2, c3, c4, c5, c6, c7] = card;
  [[maybe_unused]] const auto& [n1, n2, n3] = counters;
  static_assert(kCardFields.size() == 7 && kCounterFields.size() == 3);
}

// ctypes puts each field at the next multiple of its alignment after the one
// before, and pads the struct to its largest alignment: true when the C
// compiler did the same, so that a ctypes struct made from the fields in
// order is the C struct on every machine.
template <std::size_t N>
constexpr bool laid_out_as_ctypes_does(const std::array<Field, N>& fields, std::size_t size) {
  std::size_t at = 0, align = 1;
  for (const Field& f : fields) {
    at = (at + f.align - 1) / f.align * f.align;
    if (f.offset != at) return false;
    at += f.size;
    align = f.align > align ? f.align : align;
  }
  return (at + align - 1) / align * align == size;
}
static_assert(laid_out_as_ctypes_does(kCardFields, sizeof(zolt_cardgroup_card)));
static_assert(laid_out_as_ctypes_does(kCounterFields, sizeof(zolt_cardgroup_counters)));

template <std::size_t N>
void print_fields(const char* name, const char* c_name, const std::array<Field, N>& fields) {
  std::printf("\n# The fields of %s in order: (name, ctypes type, array length or 0).\n%s = (\n", c_name, name);
  for (const Field& f : fields)
    std::printf("    (%s, %s, %zu),\n", quoted(f.name).c_str(), quoted(f.ctype).c_str(), f.length);
  std::printf(")\n");
}

void print_group() {
  print_rows("the card group's own result codes (zolt_cardgroup.h)", "GROUP_RESULTS", zolt::cardops::kGroupResults);
  std::printf(
      "# The card group's settings and sizes.\n"
      "GROUP_ALL = %s\nGROUP_MAX_CARDS = %d\nGROUP_NODE_LEN = %d\n"
      "GROUP_BACKOFF_FIRST_MS = %d\nGROUP_BACKOFF_MAX_MS = %d\nGROUP_CHECK_VALUE_LEN = %d\n",
      quoted(ZOLT_CARDGROUP_ALL).c_str(), ZOLT_CARDGROUP_MAX_CARDS, ZOLT_CARDGROUP_NODE_LEN,
      ZOLT_CARDGROUP_BACKOFF_FIRST_MS, ZOLT_CARDGROUP_BACKOFF_MAX_MS, ZOLT_CARDGROUP_CHECK_VALUE_LEN);
  std::printf(
      "\n# (name, number) of the fallbacks, by their names in settings.\nGROUP_FALLBACKS = (\n"
      "    (%s, %d),\n    (%s, %d),\n)\n",
      quoted(ZOLT_CARDGROUP_FALLBACK_NONE_NAME).c_str(), ZOLT_CARDGROUP_FALLBACK_NONE,
      quoted(ZOLT_CARDGROUP_FALLBACK_SOFTWARE_NAME).c_str(), ZOLT_CARDGROUP_FALLBACK_SOFTWARE);
  print_fields("GROUP_CARD_FIELDS", "zolt_cardgroup_card", kCardFields);
  print_fields("GROUP_COUNTERS_FIELDS", "zolt_cardgroup_counters", kCounterFields);
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf(
      "# Generated from the library's headers and the programs' shared kit by python/tools/gen_tables.cc;\n"
      "# do not edit. `cmake --build build --target zolt_python_tables` writes it again; the test\n"
      "# python.tables fails when it differs from what they say.\n"
      "# pylint: disable=line-too-long\n"
      "from enum import IntEnum\n\n");
  std::printf("#: The project's version (the package's, the library's).\nVERSION = %s\n\n",
              quoted(ZOLT_VERSION).c_str());
  print_commands();
  print_rows("the library's own result codes", "RESULTS", zolt::cardops::kLibraryResults);
  print_enum("Result", "The library's own result codes, as zolt_pcie_api.h names them.",
             zolt::cardops::kLibraryResults);
  print_rows("the emulated card's status words (bytes 8-11 of an answer, least significant first)", "CARD_STATUSES",
             zolt::cardops::kCardStatuses);
  print_explained();
  print_key_types();
  print_group();
  std::printf(
      "# The library's log settings: the environment variables it reads.\n"
      "LOG_VAR_LEVEL = %s\nLOG_VAR_PATH = %s\nLOG_VAR_FILENAME = %s\nLOG_VAR_SIZE = %s\n\n",
      quoted(ZOLT_LOG_VAR_LEVEL).c_str(), quoted(ZOLT_LOG_VAR_PATH).c_str(), quoted(ZOLT_LOG_VAR_FILENAME).c_str(),
      quoted(ZOLT_LOG_VAR_SIZE).c_str());
  std::printf(
      "# The time limit of one card job in milliseconds: when none is given, and the most there is.\n"
      "DEFAULT_TIMEOUT_MS = %u\nMAX_TIMEOUT_MS = %u\n\n",
      zolt::cardops::kDefaultTimeoutMs, zolt::cardops::kMaxTimeoutMs);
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
