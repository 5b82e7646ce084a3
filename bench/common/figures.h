// How the benchmarks report a figure: the median of repeated measurements
// with its spread (quartiles and extremes), and a ratio against its target
// that says plainly whether the target is met.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zolt::bench {

struct Spread {
  double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
  std::size_t samples = 0;

  static Spread of(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      const double pos = q * static_cast<double>(v.size() - 1);
      const auto lo = static_cast<std::size_t>(pos);
      const std::size_t hi = std::min(lo + 1, v.size() - 1);
      return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    };
    s.median = at(0.5), s.q1 = at(0.25), s.q3 = at(0.75), s.min = v.front(), s.max = v.back();
    s.samples = v.size();
    return s;
  }

  // With `digits` significant digits (fixed decimals when `fixed`).
  std::string text(int digits = 3, bool fixed = false) const {
    auto num = [&](double x) {
      char b[32];
      if (fixed)
        std::snprintf(b, sizeof b, "%.*f", digits, x);
      else
        std::snprintf(b, sizeof b, "%.*g", digits, x);
      return std::string(b);
    };
    return num(median) + " [" + num(q1) + ", " + num(q3) + "] (" + num(min) + " .. " + num(max) + ")";
  }
};

enum class Better { kLower, kHigher };

// One line: the ratio's median with its spread, then whether the median
// meets the target (at most it for kLower, at least it for kHigher); a
// target of 0 means the ratio has none.
inline void print_ratio(const char* label, const Spread& ratio, double target, Better better = Better::kLower) {
  std::printf("  %-44s %s", label, ratio.text(3, true).c_str());
  if (target > 0) {
    const bool met = better == Better::kLower ? ratio.median <= target : ratio.median >= target;
    std::printf("  target %s %.2f: %s", better == Better::kLower ? "<=" : ">=", target, met ? "met" : "NOT MET");
  }
  std::printf("\n");
}

}  // namespace zolt::bench
