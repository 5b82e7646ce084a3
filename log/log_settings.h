// Internal to zolt_pcie_api: how the library's per-process settings reload
// hands new log settings to the log unit. Not installed, not exported.
#pragma once

#include <array>
#include <cstddef>

namespace zolt::log {

inline constexpr std::size_t kFullPathSize = 256;  // size of g_logFullPath
inline constexpr std::size_t kComposeLimit = 251;  // so at most 250 characters remain

// "<dir><stem><pid>.log", cut to 250 characters; the rest of the array is zero.
std::array<char, kFullPathSize> compose_log_path(const char* dir, const char* stem, unsigned pid);

// Switches the log to new settings in one step for every writer: a line being
// written meanwhile goes whole to either the old or the new file, never to a
// half-copied name. Takes log_mutex briefly, so it must not be called while
// holding it; the writers never take any other lock. full_path must not be
// null; at most 255 characters of it are kept.
void install_settings(int level, int size_limit, const char* full_path);

}  // namespace zolt::log
