// The control interface's Unix socket: one thread accepting, one per open
// connection (at most `max_connections`; finished ones are joined as new ones
// come). Only the daemon's own user (or root) may connect.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "zolt_cardops/unique_fd.h"
#include "zolt_cardsim/model/card_set.h"
#include "zolt_cardsim/result.h"

namespace zolt::cardsim {
using zolt::cardops::UniqueFd;
using zolt::support::Error;
using zolt::support::Status;

struct ControlLimits {
  std::size_t max_connections = 16;               // one more is answered "err" and closed
  std::size_t max_line = std::size_t{64} * 1024;  // a longer line is answered "err" and its connection closed
};

class ControlServer {
 public:
  explicit ControlServer(CardSet cards, ControlLimits limits = {}) : cards_(std::move(cards)), limits_(limits) {}
  ControlServer(Card& card, KeyFile& keys, ControlLimits limits = {}) : ControlServer(CardSet(card, keys), limits) {}
  ~ControlServer() { stop(); }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  Status start(const std::string& path);
  void stop();

 private:
  struct Connection {
    UniqueFd fd;
    std::thread thread;
    bool done = false;
  };
  void accept_loop();
  void admit(UniqueFd fd);
  void serve(Connection& connection);
  bool serve_lines(int fd, std::string& pending, std::size_t* scanned);

  const CardSet cards_;
  const ControlLimits limits_;
  std::string path_;
  UniqueFd listen_fd_;
  UniqueFd stop_read_, stop_write_;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Connection> connections_;  // stable addresses: each thread holds its own
  bool stopped_ = false;
};

}  // namespace zolt::cardsim
