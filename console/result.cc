/*
 * Prints the outcome of a named step and hands its code back, so callers can test it inline, and
 * runs numbered menus that call the chosen action until 0 is read.
 */
#include "result.h"

#include <cstdio>

#include "input.h"

namespace zolt::console {

void ReportFailure(const char* name, int rt) {
  std::printf("Function [%s] run failed, rt = [%d | %#010X]\n", name, rt, static_cast<unsigned>(rt));
}

int Report(const char* name, int rt) {
  if (rt == 0)
    std::printf("Function [%s] run success\n", name);
  else
    ReportFailure(name, rt);
  return rt;
}

void RunMenu(std::span<const MenuItem> items) {
  for (;;) {
    int counter = 1;
    for (const auto& item : items) std::printf("[%d] %s\n", counter++, item.label);
    std::printf("[0] 退出\n");
    auto choice = ReadInt();
    if (!choice) continue;  // the refusal is printed
    if (*choice == 0) return;
    // Negative numbers are ruled out before the cast, which would turn them into huge ones. Choice
    // 1 runs items[0].
    if (*choice > 0 && static_cast<std::size_t>(*choice) <= items.size())
      items[static_cast<std::size_t>(*choice) - 1].action();
    else
      std::printf("输入错误！");
  }
}

}  // namespace zolt::console
