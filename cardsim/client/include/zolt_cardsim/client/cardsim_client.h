// Client of the card emulator's control socket, for tests (any process that
// runs under `zolt-cardsim run` finds the socket in $ZOLT_CARDSIM_CONTROL).
//
// Naming a handle: Client::handle_id(fd) asks the node itself (a control
// request of the emulator's own) for the id of the handle behind an fd this
// process holds. Handles opened elsewhere (the counter-mode job's extra
// handles) are listed by handles(): per node, in order of opening (seq 1, 2,
// ...), with the opening process's pid.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/cardsim_ioctl.h"

namespace zolt::cardsim {

// Where a fault or an inspection applies: the whole card, or every card of
// several (inspections only), one node, or one handle. With several cards
// (zolt-cardsim --cards N) each node is a card of its own.
struct Target {
  std::string scope;  // "", "node=NAME" or "handle=ID"
  static Target card() { return {""}; }
  static Target node(const std::string& name) { return {"node=" + name}; }
  static Target handle(std::uint64_t id) { return {"handle=" + std::to_string(id)}; }
};

struct HandleEntry {
  std::uint64_t id = 0;
  std::string node;
  std::uint64_t seq = 0;  // order of opening on its node, from 1
  int pid = 0;
  int tid = 0;
  bool open = false;
};

struct FrameEntry {
  std::uint64_t seq = 0;  // one sequence for frames and control requests, in arrival order
  std::uint64_t handle = 0;
  std::string node;
  long result = 0;  // what the write returned: the count, or -errno
  std::vector<std::uint8_t> bytes;
};

struct IoctlEntry {
  std::uint64_t seq = 0;
  std::uint64_t handle = 0;
  std::string node;
  unsigned cmd = 0;
  std::uint64_t arg = 0;
  int result = 0;  // 0 or -errno
};

// One card of the emulator (`cards`): its name (its first node), its nodes,
// its engines' CPUs ("-": not placed) and its key file.
struct CardEntry {
  std::string name;
  std::vector<std::string> nodes;
  std::string engine_cpus;
  std::string keys;
};

struct Reply {
  bool ok = false;
  std::string error;               // after "err "
  std::vector<std::string> lines;  // data lines before "ok"
};

// Every count/after below: the fault lets `after` matching operations pass,
// then acts on the next `count`. A `card` argument names a node of the card
// meant (with several cards: the card's node); empty means every card for
// the commands that change or clear something, and the shared key file for
// the key file's commands.
class Client {
 public:
  // Refuses a socket served by a process of a user other than root and this
  // one (its credentials as the kernel tells them), before anything is sent.
  static std::optional<Client> connect(const std::string& socket_path, std::string* error);
  static std::optional<Client> from_env(std::string* error);  // $ZOLT_CARDSIM_CONTROL
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  Reply command(const std::string& line);
  const std::string& last_error() const { return last_error_; }

  static std::optional<std::uint64_t> handle_id(int fd);
  std::vector<HandleEntry> handles(const std::string& node = "", int pid = 0);

  bool fail_writes(const Target& t, int err, int count = 1, int after = 0);
  bool short_writes(const Target& t, long taken, int count = 1, int after = 0);
  bool fail_reads(const Target& t, int err, int count = 1, int after = 0);
  bool fail_opens(const std::string& node, int err, int count = 1, int after = 0);
  bool delay_answers(const Target& t, std::chrono::microseconds delay, int count = 1, int after = 0);
  bool withhold_answers(const Target& t, int count = 1, int after = 0);
  bool answer_status(const Target& t, std::uint32_t status, int count = 1, int after = 0);
  bool cut_answers(const Target& t, std::size_t length, int count = 1, int after = 0);
  bool clear_faults(const std::string& card = "");
  bool clear_records(const std::string& card = "");
  bool reset(const std::string& card = "");  // faults, records, loaded keys and settings as at start

  std::vector<std::string> nodes();  // in listing order
  std::vector<CardEntry> cards();

  std::vector<FrameEntry> frames(const Target& t = Target::card(), std::uint64_t since = 0);
  std::vector<IoctlEntry> ioctls(const Target& t = Target::card(), std::uint64_t since = 0);
  std::map<std::string, std::uint64_t> counters(const Target& t = Target::card());

  // In the key file of `card` (the shared one unless it has one of its own).
  bool set_key(int alg, int index, const std::vector<std::uint8_t>& secret, const std::string& label = "-",
               const std::string& card = "");
  bool delete_key(int alg, int index, const std::string& card = "");
  bool unload_keys(const std::string& card = "");
  // (type, index); without `card`, of every card.
  std::vector<std::pair<int, int>> loaded_keys(const std::string& card = "");

  bool set_queue_depth(int depth, const std::string& card = "");
  bool set_service(std::chrono::microseconds us, std::optional<std::uint16_t> code = std::nullopt,
                   const std::string& card = "");
  // "setting NAME VALUE" lines as NAME -> VALUE (codes' own service times as
  // "service 0xCODE"). Give `card` when there are several: without, the
  // lines of every card come in one map.
  std::map<std::string, std::string> settings(const std::string& card = "");

 private:
  explicit Client(cardops::UniqueFd fd) : fd_(std::move(fd)) {}
  bool ok(const std::string& line);
  bool fault(const std::string& what, const Target& t, const std::string& action, int count, int after);

  cardops::UniqueFd fd_;
  std::string buffered_;
  std::string last_error_;
};

}  // namespace zolt::cardsim
