#include "zolt_cardsim/client/cardsim_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "zolt_cardops/hex.h"
#include "zolt_cardsim/result.h"

namespace zolt::cardsim {
namespace {

std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;)
    if (auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

std::uint64_t num(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 0);
}

long snum(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 0);
}

// Key material goes to, and answers come from, only an emulator of this user
// or of root: any user may bind a socket at a path in a shared folder.
support::Status check_peer(int fd, const std::string& socket_path) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
    return support::sys_error(socket_path + " (its peer's credentials)", errno);
  if (peer.uid != 0 && peer.uid != ::geteuid())
    return support::Error{"control socket " + socket_path + ": served by user " + std::to_string(peer.uid) + " (pid " +
                          std::to_string(peer.pid) + "), neither root nor this user; nothing sent"};
  return {};
}

// " node=NAME" for a command about one card, else nothing.
std::string on(const std::string& card) { return card.empty() ? "" : " node=" + card; }

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string w; std::getline(in, w, ',');) out.push_back(w);
  return out;
}

}  // namespace

std::optional<Client> Client::connect(const std::string& socket_path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) {
    if (error) *error = "bad control socket path \"" + socket_path + "\"";
    return std::nullopt;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  cardops::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = support::sys_error(socket_path, errno).message;
    return std::nullopt;
  }
  if (auto trusted = check_peer(fd.get(), socket_path); !trusted) {
    if (error) *error = trusted.error();
    return std::nullopt;
  }
  return Client(std::move(fd));
}

std::optional<Client> Client::from_env(std::string* error) {
  const char* path = std::getenv("ZOLT_CARDSIM_CONTROL");
  if (!path || !*path) {
    if (error) *error = "ZOLT_CARDSIM_CONTROL is not set (run under zolt-cardsim run)";
    return std::nullopt;
  }
  return connect(path, error);
}

Reply Client::command(const std::string& line) {
  Reply reply;
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line).push_back('\n');
  const bool sent = ::send(fd_.get(), out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  const int err = errno;
  ::explicit_bzero(out.data(), out.size());  // the line may hold a key's secret
  if (!sent) {
    // A server that turned the connection away said why before it closed.
    char buf[512];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    std::string said(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (said.rfind("err ", 0) == 0 && said.find('\n') != std::string::npos)
      reply.error = last_error_ = said.substr(4, said.find('\n') - 4);
    else
      reply.error = last_error_ = support::sys_error("control socket", err).message;
    return reply;
  }
  for (;;) {
    auto nl = buffered_.find('\n');
    if (nl == std::string::npos) {
      char buf[65536];
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reply.error = last_error_ = "control socket closed";
        return reply;
      }
      buffered_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    std::string got = buffered_.substr(0, nl);
    buffered_.erase(0, nl + 1);
    if (got == "ok") return reply.ok = true, reply;
    if (got.rfind("err ", 0) == 0) {
      reply.error = last_error_ = got.substr(4);
      return reply;
    }
    reply.lines.push_back(std::move(got));
  }
}

bool Client::ok(const std::string& line) { return command(line).ok; }

std::optional<std::uint64_t> Client::handle_id(int fd) {
  std::uint64_t id = 0;
  if (::ioctl(fd, kIoctlHandleId, &id) != 0) return std::nullopt;
  return id;
}

std::vector<HandleEntry> Client::handles(const std::string& node, int pid) {
  std::string line = "handles";
  if (!node.empty()) line += " node=" + node;
  if (pid) line += " pid=" + std::to_string(pid);
  std::vector<HandleEntry> out;
  for (const auto& l : command(line).lines) {
    if (l.rfind("handle ", 0) != 0) continue;  // the count of closed handles dropped from the listing
    auto f = fields(l);
    out.push_back(HandleEntry{num(f, "id"), f["node"], num(f, "seq"), static_cast<int>(num(f, "pid")),
                              static_cast<int>(num(f, "tid")), f["open"] == "1"});
  }
  return out;
}

bool Client::fault(const std::string& what, const Target& t, const std::string& action, int count, int after) {
  return ok("fault " + what + " " + t.scope + " " + action + " count=" + std::to_string(count) +
            " after=" + std::to_string(after));
}

bool Client::fail_writes(const Target& t, int err, int count, int after) {
  return fault("write", t, "errno=" + std::to_string(err), count, after);
}
bool Client::short_writes(const Target& t, long taken, int count, int after) {
  return fault("write", t, "short=" + std::to_string(taken), count, after);
}
bool Client::fail_reads(const Target& t, int err, int count, int after) {
  return fault("read", t, "errno=" + std::to_string(err), count, after);
}
bool Client::fail_opens(const std::string& node, int err, int count, int after) {
  return fault("open", Target::node(node), "errno=" + std::to_string(err), count, after);
}
bool Client::delay_answers(const Target& t, std::chrono::microseconds delay, int count, int after) {
  return fault("answer", t, "delay_us=" + std::to_string(delay.count()), count, after);
}
bool Client::withhold_answers(const Target& t, int count, int after) {
  return fault("answer", t, "never", count, after);
}
bool Client::answer_status(const Target& t, std::uint32_t status, int count, int after) {
  return fault("answer", t, "status=" + std::to_string(status), count, after);
}
bool Client::cut_answers(const Target& t, std::size_t length, int count, int after) {
  return fault("answer", t, "cut=" + std::to_string(length), count, after);
}
bool Client::clear_faults(const std::string& card) { return ok("clear faults" + on(card)); }
bool Client::clear_records(const std::string& card) { return ok("clear records" + on(card)); }
bool Client::reset(const std::string& card) { return ok("reset" + on(card)); }

std::vector<std::string> Client::nodes() {
  std::vector<std::string> out;
  for (const auto& l : command("nodes").lines)
    if (l.rfind("node ", 0) == 0) out.push_back(l.substr(5));
  return out;
}

std::vector<CardEntry> Client::cards() {
  std::vector<CardEntry> out;
  for (const auto& l : command("cards").lines) {
    auto f = fields(l);
    const auto keys = l.find(" keys=");  // last: the path may hold blanks
    out.push_back(
        CardEntry{f["name"], split(f["nodes"]), f["engine_cpus"], keys == std::string::npos ? "" : l.substr(keys + 6)});
  }
  return out;
}

std::vector<FrameEntry> Client::frames(const Target& t, std::uint64_t since) {
  std::vector<FrameEntry> out;
  for (const auto& l : command("frames " + t.scope + " since=" + std::to_string(since)).lines) {
    auto f = fields(l);
    auto bytes = cardops::decode_hex(f["hex"]).value_or(std::vector<std::uint8_t>{});
    out.push_back(FrameEntry{num(f, "seq"), num(f, "handle"), f["node"], snum(f, "result"), std::move(bytes)});
  }
  return out;
}

std::vector<IoctlEntry> Client::ioctls(const Target& t, std::uint64_t since) {
  std::vector<IoctlEntry> out;
  for (const auto& l : command("ioctls " + t.scope + " since=" + std::to_string(since)).lines) {
    auto f = fields(l);
    out.push_back(IoctlEntry{num(f, "seq"), num(f, "handle"), f["node"], static_cast<unsigned>(num(f, "cmd")),
                             num(f, "arg"), static_cast<int>(snum(f, "result"))});
  }
  return out;
}

std::map<std::string, std::uint64_t> Client::counters(const Target& t) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& l : command("counters " + t.scope).lines) {
    std::istringstream in(l);
    std::string word, name;
    std::uint64_t v = 0;
    if (in >> word >> name >> v) out[name] = v;
  }
  return out;
}

bool Client::set_key(int alg, int index, const std::vector<std::uint8_t>& secret, const std::string& label,
                     const std::string& card) {
  return ok("key set " + std::to_string(alg) + " " + std::to_string(index) + " " +
            (secret.empty() ? "-" : cardops::to_hex(secret, cardops::HexCase::upper)) + " - " +
            (label.empty() ? "-" : label) + on(card));
}
bool Client::delete_key(int alg, int index, const std::string& card) {
  return ok("key delete " + std::to_string(alg) + " " + std::to_string(index) + on(card));
}
bool Client::unload_keys(const std::string& card) { return ok("key unload" + on(card)); }

std::vector<std::pair<int, int>> Client::loaded_keys(const std::string& card) {
  std::vector<std::pair<int, int>> out;
  for (const auto& l : command("key loaded" + on(card)).lines) {
    auto f = fields(l);
    out.emplace_back(static_cast<int>(snum(f, "type")), static_cast<int>(snum(f, "index")));
  }
  return out;
}

bool Client::set_queue_depth(int depth, const std::string& card) {
  return ok("set queue-depth " + std::to_string(depth) + on(card));
}
bool Client::set_service(std::chrono::microseconds us, std::optional<std::uint16_t> code, const std::string& card) {
  return ok("set service " + (code ? "code=" + std::to_string(*code) + " " : std::string()) +
            std::to_string(us.count()) + on(card));
}

std::map<std::string, std::string> Client::settings(const std::string& card) {
  std::map<std::string, std::string> out;
  for (const auto& l : command("settings" + on(card)).lines) {
    if (l.rfind("setting ", 0) != 0) continue;  // "card NAME" heads each card's lines
    const std::string rest = l.substr(8);
    const auto last = rest.rfind(' ');
    if (last != std::string::npos) out[rest.substr(0, last)] = rest.substr(last + 1);
  }
  return out;
}

}  // namespace zolt::cardsim
