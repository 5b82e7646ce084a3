// zoltcard's reader of the library's log: any text, line by line, gives
// exchanges whose lengths and dumps stay within what the log held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tool/trace_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolt::tool::TraceReader reader;
  while (!text.empty()) {
    const auto end = text.find('\n');
    reader.line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  for (const auto& ex : reader.finish())
    if (ex.request.size() > size || ex.answer.size() > size) std::abort();
  return 0;
}
