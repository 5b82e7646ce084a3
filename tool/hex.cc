/*
 * Formats bytes as text rows of up to 16, each with its hex offset and a wider gap after the
 * eighth byte; empty input gives an empty string.
 */
#include "hex.h"

#include <cstdio>

namespace zolt::tool {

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
