#include "control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "control.h"

namespace zolt::cardsim {
namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return; otherwise SIGPIPE could end the process.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Accepts root and the daemon's own effective user, as the kernel reports them for the peer. If
// that cannot be read, the peer is refused.
bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

}  // namespace

bool ControlServer::start(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int pipefd[2];
  if (!listen_fd_.ok() || ::pipe2(pipefd, O_CLOEXEC) != 0) {
    *error = std::string("control socket: ") + std::strerror(errno);
    return false;
  }
  stop_read_.reset(pipefd[0]);
  stop_write_.reset(pipefd[1]);
  mode_t old = ::umask(0177);  // the socket is 0600: it can change the card's keys
  int rc = ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(listen_fd_.get(), 16) != 0) {
    *error = "control socket " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void ControlServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !acceptor_.joinable()) return;
    stopped_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  acceptor_.join();
  for (auto& t : workers_) t.join();
  ::unlink(path_.c_str());
}

void ControlServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!peer_allowed(fd)) {
      write_all(fd, "err not allowed\n");
      ::close(fd);
      continue;
    }
    std::lock_guard lock(mu_);
    if (stopped_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ControlServer::serve(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    bool ok = true;
    while (ok && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ok = write_all(fd, run_control_command(card_, keys_, line));
    }
    if (!ok) break;
  }
  std::lock_guard lock(mu_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  ::close(fd);
}

}  // namespace zolt::cardsim
