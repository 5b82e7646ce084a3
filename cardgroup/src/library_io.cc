// The cards through the library: the counter-mode engine with every lane on
// the card's own node, and the random command on a handle of that node.
#include <cerrno>
#include <vector>

#include "api/ctr_engine.h"
#include "card_io.h"
#include "zolt_cardops/card_handle.h"
#include "zolt_cardops/random.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup {
namespace {

// The engine's lines go under the group's own name; its check numbers are
// the pipelined job's, since they name the same two write sites.
constexpr CtrJobSites kSites{
    .func = "zolt_cardgroup_sm4_ctr", .short_write_filling = 1436, .short_write_draining = 1551};

int open_node(void* ctx, int* fd) { return zolt_pcie_open_fd_mul(static_cast<const std::string*>(ctx)->c_str(), fd); }

class LibraryIo final : public CardIo {
 public:
  IoEnd sm4_ctr(const std::string& node, const CtrShare& s) override {
    int out_len = static_cast<int>(s.length);
    const CtrArgs a{.fd = -1,
                    .timeout_ms = s.timeout_ms,
                    .key_index = s.key_index,
                    .key = s.key,
                    .iv = s.iv.data(),
                    .in = s.in,
                    .in_len = static_cast<int>(s.length),
                    .out = s.out,
                    .out_len = &out_len};
    std::string path = node;
    const CtrJobEnd end = run_pipelined_ctr(kSites, a, {.first_fd = -1, .open = open_node, .ctx = &path});
    switch (end.failure) {
      case CtrFailure::None: return {};
      case CtrFailure::Answer: return {end.rc, Outcome::Answer};
      case CtrFailure::Transport: return {end.rc, Outcome::Transport};
      case CtrFailure::Host: return {end.rc, Outcome::Host};
    }
    return {end.rc, Outcome::Transport};
  }

  IoEnd random(const std::string& node, int timeout_ms, std::span<std::uint8_t> out) override {
    cardops::CardHandle card;
    if (int rc = card.open(node.c_str())) return {rc, Outcome::Transport};
    const cardops::RandomOutcome r = cardops::random_bytes(card.fd(), out, static_cast<unsigned>(timeout_ms));
    using Kind = cardops::RandomOutcome::Kind;
    switch (r.kind) {
      case Kind::ok: return {};
      case Kind::card_status: return {ZOLT_ERR_CTR_STATUS, Outcome::Answer};
      case Kind::library: return {r.result, Outcome::Transport};
      case Kind::short_answer: return {ZOLT_ERR_FRAME_LEN, Outcome::Transport};
    }
    return {EIO, Outcome::Transport};
  }
};

}  // namespace

std::unique_ptr<CardIo> library_card_io() { return std::make_unique<LibraryIo>(); }

}  // namespace zolt::cardgroup
