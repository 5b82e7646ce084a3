// The argument checks both counter-mode jobs make, in their fixed order.
#include "card_state.h"
#include "check.h"
#include "ctr_frames.h"

namespace zolt {

// The first failing test alone decides the result and the logged line, so reordering changes what
// a caller with two faults sees.
int check_ctr_arguments(const CtrCheckSites& s, const CtrArgs& a) {
  // A negative value is logged as its 32-bit pattern: -1 shows as 0xFFFFFFFF.
  const auto field = [](int v) { return static_cast<std::uint32_t>(v); };
  if (a.fd < 0) return check_failed(s.func, s.handle, field(a.fd), 0, ZOLT_ERR_RANGE);
  // With a non-zero key index a null key passes.
  if (a.key_index == 0 && a.key == nullptr) return check_failed(s.func, s.key, 0, 0, ZOLT_ERR_NULL_ARG);
  if (a.iv == nullptr) return check_failed(s.func, s.iv, 0, 0, ZOLT_ERR_NULL_ARG);
  if (a.in == nullptr) return check_failed(s.func, s.input, 0, 0, ZOLT_ERR_NULL_ARG);
  if (a.in_len > s.max_len) return check_failed(s.func, s.too_long, field(a.in_len), field(s.max_len), ZOLT_ERR_RANGE);
  if (a.in_len < 1) return check_failed(s.func, s.too_short, field(a.in_len), 1, ZOLT_ERR_RANGE);
  if (a.out == nullptr) return check_failed(s.func, s.output, 0, 0, ZOLT_ERR_NULL_ARG);
  if (a.out_len == nullptr) return check_failed(s.func, s.out_len, 0, 0, ZOLT_ERR_NULL_ARG);
  // Reads the capacity through out_len, so it must follow the null test above. Capacity 99 for 100
  // input bytes is refused.
  if (*a.out_len < a.in_len)
    return check_failed(s.func, s.capacity, field(*a.out_len), field(a.in_len), ZOLT_ERR_RANGE);
  if (!card_discovered()) return check_failed(s.func, s.init, field(init_flag()), 1, ZOLT_ERR_NOT_INIT);
  return 0;
}

}  // namespace zolt
