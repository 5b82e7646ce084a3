#include "zolt_cardsim/control/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zolt_cardsim/control/control.h"

namespace zolt::cardsim {
namespace {

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

// A socket left at the path by a daemon that died refuses connections and is
// removed; one that takes a connection (or has its queue full) is a live
// daemon's. Anything else there is left alone and refused.
Status clear_stale_socket(const sockaddr_un& addr, const std::string& what) {
  struct stat st {};
  if (::lstat(addr.sun_path, &st) != 0) {
    const int err = errno;
    return err == ENOENT ? Status{} : support::sys_error(what, err);
  }
  if (!S_ISSOCK(st.st_mode)) return Error{what + ": something that is not a socket is there"};
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.ok()) return support::sys_error(what, errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
    return Error{what + ": another emulator is serving there (it accepts connections)"};
  const int err = errno;
  if (err == EAGAIN) return Error{what + ": another emulator is serving there (its queue is full)"};
  if (err != ECONNREFUSED) return support::sys_error(what, err);
  if (::unlink(addr.sun_path) != 0 && errno != ENOENT)
    return support::sys_error(what + " (left by a daemon that ended)", errno);
  return {};
}

}  // namespace

Status ControlServer::start(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Error{"control socket path too long: " + path};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const std::string what = "control socket " + path;
  listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_fd_.ok()) return support::sys_error(what, errno);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return support::sys_error(what, errno);
  stop_read_.reset(pipefd[0]);
  stop_write_.reset(pipefd[1]);
  if (auto cleared = clear_stale_socket(addr, what); !cleared) return cleared;
  mode_t old = ::umask(0177);  // the socket is 0600: it can change the card's keys
  int rc = ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_err = errno;
  ::umask(old);
  if (rc != 0) return support::sys_error(what, bind_err);
  if (::listen(listen_fd_.get(), 64) != 0) return support::sys_error(what, errno);
  path_ = path;
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

void ControlServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !acceptor_.joinable()) return;
    stopped_ = true;
    for (auto& c : connections_)
      if (!c.done) ::shutdown(c.fd.get(), SHUT_RDWR);
  }
  for (std::size_t i = 0; i < cards_.size(); ++i)
    cards_.keys(i).stop_waiting();  // key changes waiting for a lock give up
  char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  acceptor_.join();
  for (auto& c : connections_) c.thread.join();  // no thread adds one now
  connections_.clear();
  ::unlink(path_.c_str());
}

void ControlServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.ok()) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS) ::poll(nullptr, 0, 10);  // no busy loop
      continue;
    }
    if (!peer_allowed(fd.get())) {
      write_all(fd.get(), "err not allowed\n");
      continue;
    }
    admit(std::move(fd));
  }
}

// Joins the finished connections, then serves this one when there is room.
void ControlServer::admit(UniqueFd fd) {
  std::list<Connection> finished;
  std::unique_lock lock(mu_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), connections_, it);
    it = next;
  }
  if (stopped_) return;
  if (connections_.size() >= limits_.max_connections) {
    lock.unlock();
    write_all(fd.get(), "err too many control connections (" + std::to_string(limits_.max_connections) + " open)\n");
  } else {
    Connection& c = connections_.emplace_back();
    c.fd = std::move(fd);
    c.thread = std::thread([this, &c] { serve(c); });
    lock.unlock();
  }
  for (auto& f : finished) f.thread.join();
}

// Runs every whole line of `pending` past what was answered; *scanned is how
// far it was searched for a line end, so that each byte is looked at once.
bool ControlServer::serve_lines(int fd, std::string& pending, std::size_t* scanned) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending.find('\n', *scanned)) != std::string::npos; *scanned = start) {
    std::string_view line(pending.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;
    if (!run_control_command(cards_, line, [fd](std::string_view part) { return write_all(fd, part); })) return false;
  }
  pending.erase(0, start);
  *scanned = pending.size();
  if (pending.size() <= limits_.max_line) return true;
  write_all(fd, "err control line longer than " + std::to_string(limits_.max_line) + " bytes\n");
  return false;
}

void ControlServer::serve(Connection& connection) {
  const int fd = connection.fd.get();
  std::string pending;
  std::size_t scanned = 0;
  std::vector<char> buf(16384);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    if (!serve_lines(fd, pending, &scanned)) break;
  }
  // Closed under the lock, so that stop() never shuts down a descriptor
  // number that something else has taken since; the thread is joined later.
  std::lock_guard lock(mu_);
  connection.fd.reset();
  connection.done = true;
}

}  // namespace zolt::cardsim
