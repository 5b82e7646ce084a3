#include "settings.h"

#include <cstdlib>

#include "keystore.h"

namespace zolt::ctl {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

std::string default_password() { return env_or("ZOLT_CTL_DEFAULT_PASSWORD", kDefaultPasswordDefault); }

std::vector<std::string> card_names() {
  std::vector<std::string> names;
  std::string all = env_or("ZOLT_CTL_CARD_NAMES", kCardNamesDefault);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (comma > start) names.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::string state_dir() { return keystore::default_state_dir(); }

const char* trace_path() {
  const char* v = std::getenv("ZOLT_CTL_TRACE");
  return v && *v ? v : nullptr;
}

}  // namespace zolt::ctl
