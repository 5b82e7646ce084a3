// The lines that report each step, and the menu loop.
#pragma once

#include <functional>
#include <span>

namespace zolt::console {

// Prints the step's success or failure line and gives back rt.
int Report(const char* name, int rt);
// The failure line alone.
void ReportFailure(const char* name, int rt);

struct MenuItem {
  const char* label;  // printed as "[n] label"
  std::function<void()> action;
};
// Shows the items until the operator chooses 0.
void RunMenu(std::span<const MenuItem> items);

}  // namespace zolt::console
