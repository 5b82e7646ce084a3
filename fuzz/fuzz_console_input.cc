// The console's hexadecimal text, file and typed-input helpers on any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/hex_file.h"
#include "console/input.h"
#include "fuzz_support.h"

namespace {

// Runs each input through three independent checks: as hexadecimal text, as typed input and as
// file contents. The text and file checks abort when bytes do not come back unchanged, while the
// typed one only has to end normally or with InputClosed. stdin and one scratch path are shared by
// the whole process, so inputs must run one at a time.
void hex_round_trip(const std::string& text) {
  const std::string bin = String2Bin(text);
  std::uint32_t need = 0;
  const std::int32_t n = String2Bin(text, nullptr, &need);
  (void)n;
  // The spare byte keeps the buffer non-empty when the text decodes to nothing.
  std::string buf(bin.size() + 1, '\0');
  std::uint32_t cap = static_cast<std::uint32_t>(buf.size());
  String2Bin(text, reinterpret_cast<unsigned char*>(buf.data()), &cap);
  // Bytes written as text read back as the same bytes.
  if (String2Bin(Bin2String(bin, true)) != bin || String2Bin(Bin2String(bin, false)) != bin) std::abort();
}

void typed_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* typed = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (!typed) return;
  std::FILE* saved = stdin;
  // The readers take their bytes from stdin, so it is swapped for the input and put back before
  // typed is closed.
  stdin = typed;
  try {
    for (int i = 0; i < 8; ++i) {
      (void)zolt::console::ReadWord();
      (void)zolt::console::ReadInt();
      (void)zolt::console::ReadUint();
    }
  } catch (const zolt::console::InputClosed&) {
  }
  stdin = saved;
  std::fclose(typed);
}

void file_round_trip(const std::uint8_t* data, std::size_t size) {
  // Initialised once, so the process makes a single directory and reuses the path; the unlink
  // below makes every write start without an old file.
  static const std::string path = [] {
    char dir[] = "/tmp/zolt-fuzz-file-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    return std::string(dir) + "/devInfoList";
  }();
  ::unlink(path.c_str());
  if (WriteFileData(path.c_str(), data, static_cast<std::int32_t>(size)) != 0) std::abort();
  std::string back(size + 1, '\0');
  std::int32_t len = static_cast<std::int32_t>(back.size());
  if (ReadFileData(path.c_str(), reinterpret_cast<unsigned char*>(back.data()), &len) != 0) std::abort();
  if (static_cast<std::size_t>(len) != size || back.compare(0, size, std::string(data, data + size)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap also keeps the casts of size to int32_t in range.
  if (size > 4096) return 0;
  hex_round_trip(std::string(data, data + size));
  typed_input(data, size);
  file_round_trip(data, size);
  return 0;
}
