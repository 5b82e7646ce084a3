#include "hex.h"

#include <cstdio>

namespace zolt::tool {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':'; }

}  // namespace

std::optional<Bytes> parse_hex(std::string_view text, std::string* error) {
  Bytes out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    const int hi = digit(text[i]);
    if (hi < 0) {
      *error = "'" + std::string(1, text[i]) + "' at position " + std::to_string(i + 1) + " is not a hex digit";
      return std::nullopt;
    }
    if (i + 1 >= text.size() || separator(text[i + 1])) {
      *error = "odd number of hex digits (a byte is two digits)";
      return std::nullopt;
    }
    const int lo = digit(text[i + 1]);
    if (lo < 0) {
      *error = "'" + std::string(1, text[i + 1]) + "' at position " + std::to_string(i + 2) + " is not a hex digit";
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string hex_dump(std::span<const std::uint8_t> bytes, std::string_view indent) {
  std::string out;
  char cell[24];
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::snprintf(cell, sizeof cell, "%04zx ", at);
    out += indent;
    out += cell;
    for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
      if (i - at == 8) out += ' ';
      std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
      out += cell;
    }
    out += '\n';
  }
  return out;
}

}  // namespace zolt::tool
