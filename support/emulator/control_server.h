// The control interface's Unix socket: one thread accepting, one per
// connection. Only the daemon's own user (or root) may connect.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "key_file.h"
#include "zolt/support/unique_fd.h"

namespace zolt::cardsim {
using zolt::support::UniqueFd;

class ControlServer {
 public:
  ControlServer(Card& card, KeyFile& keys) : card_(card), keys_(keys) {}
  ~ControlServer() { stop(); }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool start(const std::string& path, std::string* error);
  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  Card& card_;
  KeyFile& keys_;
  std::string path_;
  UniqueFd listen_fd_;
  UniqueFd stop_read_, stop_write_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace zolt::cardsim
