// Hexadecimal text of byte strings, read and written in one place for every
// program: requests typed by a user, keys in files, answers printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::cardops {

using Bytes = std::vector<std::uint8_t>;

// -1 for a character that is not a hexadecimal digit; either case.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * out.size() digits, nothing between them, into `out`; false (and
// `out` partly written) on anything else. Allocates nothing, so a key read this
// way leaves no copy behind.
constexpr bool decode_hex(std::string_view digits, std::span<std::uint8_t> out) {
  if (digits.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Digits only, an even number of them; empty for anything else.
inline std::optional<Bytes> decode_hex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes out(digits.size() / 2);
  if (!decode_hex(digits, out)) return std::nullopt;
  return out;
}

// Pairs of digits; blanks, newlines and ':' between bytes are allowed so that a
// pasted dump reads. Empty with a reason in `error` on anything else.
inline std::optional<Bytes> parse_hex(std::string_view text, std::string* error) {
  const auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':'; };
  const auto not_digit = [&](std::size_t at) {
    *error = "'" + std::string(1, text[at]) + "' at position " + std::to_string(at + 1) + " is not a hex digit";
    return std::nullopt;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    if (hex_digit(text[i]) < 0) return not_digit(i);
    if (i + 1 >= text.size() || separator(text[i + 1])) {
      *error = "odd number of hex digits (a byte is two digits)";
      return std::nullopt;
    }
    if (hex_digit(text[i + 1]) < 0) return not_digit(i + 1);
    out.push_back(static_cast<std::uint8_t>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1])));
    i += 2;
  }
  return out;
}

enum class HexCase { lower, upper };

// Two digits a byte, no separators.
inline std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower) {
  const char* digits = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// 16 bytes a line, each line after `indent`: "0000  00 01 02 03 04 05 06 07  08 09 ...".
inline std::string hex_dump(std::span<const std::uint8_t> bytes, std::string_view indent = "") {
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

}  // namespace zolt::cardops
