// SM2 reordering: any frame and index is handled within the frame, and for the
// commands reordered both ways the answer-side rule undoes the request-side one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/sm2_reorder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zolt::fuzz::Input in(data, size);
  const std::uint32_t index = in.byte() % 96;
  const auto rest = in.rest();
  const std::vector<std::uint8_t> original(rest.begin(), rest.end());
  std::vector<std::uint8_t> frame = original;
  zolt::sm2_trans_input(index, frame);
  const bool both_ways =
      zolt::sm2_input_offset(index) != 0 && zolt::sm2_input_offset(index) == zolt::sm2_output_offset(index);
  zolt::sm2_trans_output(index, frame);
  if (both_ways && frame != original) std::abort();
  return 0;
}
