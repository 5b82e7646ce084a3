// The card's own answers where OpenSSL fails it: a random source that gives
// nothing is answered with a status of its own, not taken for a bad frame.
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include "child.h"
#include "zolt_cardsim/model/commands.h"

namespace zolt::cardsim {
namespace {

TEST(CardCommands, AFailingRandomSourceHasItsOwnStatus) {
  EXPECT_EQ(zolt::test::run_in_child([] {
              // Before this process's first random bytes: every later request fails.
              ZOLT_CHILD_EXPECT(RAND_set_DRBG_type(nullptr, "NO-SUCH-DRBG", nullptr, nullptr, nullptr) == 1);
              Bytes request(ZOLT_FRAME_HEADER_LEN + 16, 0), out;
              store_le32(request, ZOLT_FRAME_BODY_LEN_OFFSET, 16);
              answer_random(request, &out);
              ZOLT_CHILD_EXPECT(out.size() == ZOLT_FRAME_HEADER_LEN);
              ZOLT_CHILD_EXPECT(load_le32(out, ZOLT_FRAME_STATUS_OFFSET) == cardops::CARD_NO_RANDOM);
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace zolt::cardsim
