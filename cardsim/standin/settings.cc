#include "zolt_cardsim/standin/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "zolt_cardsim/keystore/state_dir.h"

namespace zolt::ctl {
namespace {

// Settings are read with secure_getenv: a program that runs with more rights
// than its caller (set-user-ID) takes none of them from the caller.
std::string env_or(const char* name, const char* fallback) {
  const char* v = ::secure_getenv(name);
  return v && *v ? v : fallback;
}

// A number within [low, high], else the default.
std::uint32_t env_number(const char* name, std::uint32_t fallback, std::uint32_t low, std::uint32_t high) {
  const char* v = ::secure_getenv(name);
  if (!v || !*v) return fallback;
  std::uint32_t n = 0;
  const char* end = v + std::strlen(v);
  auto [p, ec] = std::from_chars(v, end, n);
  return ec == std::errc() && p == end && n >= low && n <= high ? n : fallback;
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

support::Result<std::string> state_dir() { return keystore::state_dir_path(); }

std::uint32_t max_login_failures() {
  return env_number("ZOLT_CTL_MAX_LOGIN_FAILURES", kMaxLoginFailuresDefault, 1, 1000);
}

std::uint32_t pbkdf2_iterations() {
  return env_number("ZOLT_CTL_PBKDF2_ITERATIONS", kPbkdf2IterationsDefault, 1000, 10000000);
}

const char* trace_path() {
  const char* v = ::secure_getenv("ZOLT_CTL_TRACE");
  return v && *v ? v : nullptr;
}

}  // namespace zolt::ctl
