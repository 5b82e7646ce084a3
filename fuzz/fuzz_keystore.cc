// The key store's text: parsing any bytes is safe, and what it accepts formats
// to a text that parses back to the same keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zolt_cardsim/keystore/keystore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto keys = zolt::keystore::parse(text, &error);
  if (!keys) return 0;
  const std::string again = zolt::keystore::format(*keys);
  const auto back = zolt::keystore::parse(again, &error);
  if (!back || back->size() != keys->size()) std::abort();
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const auto& a = (*keys)[i];
    const auto& b = (*back)[i];
    if (a.alg != b.alg || a.index != b.index || a.secret != b.secret || a.pub != b.pub) std::abort();
  }
  if (zolt::keystore::format(*back) != again) std::abort();
  return 0;
}
