// Process-wide state of the library: the card that discovery chose.
#pragma once

#include <atomic>

#include "zolt_pcie_api.h"

namespace zolt {

struct CardInfo {
  char path[264];  // "/dev/<node>", at most 262 characters
  int kind;        // ZOLT_CARD_*; 0 before any discovery
};

// Written only by discovery under mutex_init, before g_init_flg is published.
extern CardInfo g_card_info;
// 1 once discovery succeeded in this process image; never reset.
extern std::atomic<int> g_init_flg;

inline int init_flag() { return g_init_flg.load(std::memory_order_acquire); }
inline bool card_discovered() { return init_flag() == 1; }
inline int card_kind() { return g_card_info.kind; }

// Loads the log settings from the environment for this process id.
void reload_log_settings();
// Loads them when they were loaded for another process id (first call, or after a fork).
void reload_log_settings_if_new_process();

}  // namespace zolt
