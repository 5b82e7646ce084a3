#include "zolt_cardsim/fuse/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zolt_cardops/signals_blocked.h"
#include "zolt_cardsim/control/control_server.h"
#include "zolt_cardsim/fuse/fuse_fs.h"
#include "zolt_cardsim/fuse/mount_point.h"
#include "zolt_cardsim/fuse/node_access.h"
#include "zolt_cardsim/fuse/pid_file.h"
#include "zolt_cardsim/fuse/real_dev.h"
#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/card_set.h"
#include "zolt_cardsim/model/key_file.h"

namespace zolt::cardsim {
namespace {

constexpr int kStartFailed = 2;

// How the start ends: told to the runner through its pipe, or printed.
class Starter {
 public:
  explicit Starter(int ready_fd) : fd_(ready_fd) {}
  int failed(const std::string& message) {
    if (fd_.ok())
      tell(message + "\n");
    else
      std::fprintf(stderr, "zolt-cardsim: %s\n", message.c_str());
    return kStartFailed;
  }
  void ready(const DaemonOptions& o) {
    const auto [fd, text] = ready_message(o);
    (void)!::write(fd, text.data(), text.size());
    fd_.reset();
  }
  // What ready() says, and where: for the one that says it instead (the real /dev's keeper).
  std::pair<int, std::string> ready_message(const DaemonOptions& o) const {
    if (fd_.ok()) return {fd_.get(), "ready\n"};
    std::fflush(stdout);
    return {STDOUT_FILENO,
            "ready mount=" + o.mount + " control=" + o.control + " pid=" + std::to_string(::getpid()) + "\n"};
  }

 private:
  void tell(const std::string& text) { (void)!::write(fd_.get(), text.data(), text.size()); }
  cardops::UniqueFd fd_;
};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct SessionDeleter {
  void operator()(fuse_session* se) const { fuse_session_destroy(se); }
};
using Session = std::unique_ptr<fuse_session, SessionDeleter>;

// The kernel checks each open against the nodes' owner, group and mode
// (0660). Root lets other users through to that check; others keep FUSE's
// default of the mounting user only.
Session make_session(CardSet& cards) {
  std::string opts = "fsname=zolt-cardsim,subtype=cardsim,default_permissions";
  if (::geteuid() == 0) opts += ",allow_other";
  const char* argv[] = {"zolt-cardsim", "-o", opts.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  Session se(fuse_session_new(&args, &card_fs_ops(), sizeof(fuse_lowlevel_ops), &cards));
  fuse_opt_free_args(&args);
  return se;
}

// Undoes one step of the start when the daemon ends.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() { undo_(); }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

Status check_key_file(KeyFile& keys, bool must_exist) {
  auto exists = keys.load();
  if (!exists) return Error{"key file " + keys.path() + ": " + exists.error()};
  if (!*exists && must_exist)
    return Error{"key file " + keys.path() + " does not exist (--empty-keys-ok starts with no keys)"};
  return {};
}

// libfuse starts a thread whenever a request finds none idle and ends one
// whenever more than max_idle are idle: with a lower idle limit, a burst of
// jobs around it starts and ends hundreds of threads a second. Every thread
// stays once started, up to the limit (each is a stack and little else).
constexpr unsigned kFuseThreads = 32;

// The cards and their key files: one file shared by the cards without one of
// their own (--card-keys), one object per file.
class Cards {
 public:
  Status make(const DaemonOptions& o) {
    files_.push_back(std::make_unique<KeyFile>(o.keys));
    if (auto done = check_key_file(*files_.back(), o.keys_must_exist); !done) return done;
    std::map<std::string, KeyFile*> by_path{{o.keys, files_.back().get()}};
    const auto nodes = card_nodes(o);
    std::vector<CardSet::Member> members;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      KeyFile* keys = files_.front().get();
      for (const auto& n : nodes[i])
        if (auto own = o.card_keys.find(n); own != o.card_keys.end()) {
          auto [at, fresh] = by_path.emplace(own->second, nullptr);
          if (fresh) {
            files_.push_back(std::make_unique<KeyFile>(own->second));
            if (auto done = check_key_file(*files_.back(), !o.empty_keys_ok); !done) return done;
            at->second = files_.back().get();
          }
          keys = at->second;
        }
      // Each card's engines take their share of the engines' CPUs, from the thread that starts them.
      Settings settings = o.settings;
      const CpuList& engines = o.settings.placement.engines;
      settings.placement.engines = engine_share(engines, i, nodes.size());
      // As many of its engines may spin as its share has CPUs of their own;
      // a CPU shared by cards (fewer CPUs than cards) is spun on by its first.
      if (own_engine_cpus(o.settings.placement) > 0)
        settings.spin_engines = i < engines.size() ? own_engine_cpus(settings.placement) : 0;
      if (auto done = pin_this_thread(settings.placement.engines, "the engines"); !done) return done;
      cards_.push_back(std::make_unique<Card>(nodes[i], settings, keys, &numbering_));
      members.push_back({cards_.back().get(), keys});
    }
    set_ = std::make_unique<CardSet>(std::move(members), files_.front().get());
    return {};
  }
  CardSet& set() { return *set_; }

 private:
  std::vector<std::unique_ptr<KeyFile>> files_;
  Numbering numbering_;
  std::vector<std::unique_ptr<Card>> cards_;
  std::unique_ptr<CardSet> set_;
};

int loop(fuse_session* se) {
  fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(cfg, kFuseThreads);
  fuse_loop_cfg_set_idle_threads(cfg, kFuseThreads);
  int rc = fuse_session_loop_mt(se, cfg);
  fuse_loop_cfg_destroy(cfg);
  return rc;
}

}  // namespace

// Each step's owner undoes it when serve returns, in reverse order.
int serve(const DaemonOptions& options, int ready_fd) {
  Starter start(ready_fd);
  Cards cards;
  std::unique_ptr<ControlServer> control;
  const Placement& place = options.settings.placement;
  const CpuList started_on = allowed_cpus();
  {
    // Threads started here do not take the stop signals, so that a signal
    // always lands where the FUSE loop notices it.
    const cardops::SignalsBlocked blocked(cardops::signal_set(kStopSignals));
    if (auto done = cards.make(options); !done) return start.failed(done.error());
    if (auto done = pin_this_thread(started_on, "the daemon"); !done) return start.failed(done.error());
    control = std::make_unique<ControlServer>(cards.set());
    if (auto done = control->start(options.control); !done) return start.failed(done.error());
  }
  set_node_access(NodeAccess{.uid = ::geteuid(), .gid = options.group, .mode = 0660});
  Session se = make_session(cards.set());
  if (!se) return start.failed("cannot set up the FUSE session");
  if (fuse_set_signal_handlers(se.get()) != 0) return start.failed("cannot set signal handlers");
  Undo handlers([&] { fuse_remove_signal_handlers(se.get()); });
  auto mount_point = MountPoint::open(options.mount);
  if (!mount_point) return start.failed(mount_point.error());
  RealDevNodes real_dev;
  if (options.real_dev)
    if (auto done = real_dev.prepare(options.nodes); !done) return start.failed(done.error());
  if (fuse_session_mount(se.get(), mount_point->target().c_str()) != 0)
    return start.failed("cannot mount FUSE on " + options.mount + " (is /dev/fuse usable?)");
  Undo mount([&] { fuse_session_unmount(se.get()); });
  PidFile pid_file;
  if (!options.pid_file.empty())
    if (auto done = pid_file.write(options.pid_file); !done) return start.failed(done.error());
  // The FUSE loop's threads take this thread's CPUs.
  if (auto done = pin_this_thread(place.fuse, "the FUSE threads"); !done) return start.failed(done.error());
  if (options.real_dev) {
    const auto [fd, text] = start.ready_message(options);
    if (auto done = real_dev.start(mount_point->target(), {mount_point->folder_fd()}, fd, text); !done)
      return start.failed(done.error());
  } else {
    start.ready(options);
  }
  const int rc = loop(se.get());
  if (!real_dev.end()) return kStartFailed;  // it said why
  return rc < 0 ? 1 : 0;
}

}  // namespace zolt::cardsim
