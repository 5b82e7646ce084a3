#include "zolt_cardsim/fuse/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/control/control_server.h"
#include "zolt_cardsim/fuse/fuse_fs.h"
#include "zolt_cardsim/model/key_file.h"
#include "zolt_cardsim/fuse/mount_point.h"
#include "zolt_cardsim/fuse/node_access.h"
#include "zolt_cardsim/fuse/pid_file.h"
#include "zolt_cardsim/fuse/real_dev.h"
#include "zolt_cardops/signals_blocked.h"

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
    if (fd_.ok()) return tell("ready\n"), fd_.reset();
    std::printf("ready mount=%s control=%s pid=%d\n", o.mount.c_str(), o.control.c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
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
Session make_session(Card& card) {
  std::string opts = "fsname=zolt-cardsim,subtype=cardsim,default_permissions";
  if (::geteuid() == 0) opts += ",allow_other";
  const char* argv[] = {"zolt-cardsim", "-o", opts.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  Session se(fuse_session_new(&args, &card_fs_ops(), sizeof(fuse_lowlevel_ops), &card));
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

Status check_key_file(const DaemonOptions& o, KeyFile& keys) {
  auto exists = keys.load();
  if (!exists) return Error{"key file " + o.keys + ": " + exists.error()};
  if (!*exists && o.keys_must_exist)
    return Error{"key file " + o.keys + " does not exist (--empty-keys-ok starts with no keys)"};
  return {};
}

int loop(fuse_session* se) {
  fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(cfg, 32);
  fuse_loop_cfg_set_idle_threads(cfg, 8);
  int rc = fuse_session_loop_mt(se, cfg);
  fuse_loop_cfg_destroy(cfg);
  return rc;
}

}  // namespace

// Each step's owner undoes it when serve returns, in reverse order.
int serve(const DaemonOptions& options, int ready_fd) {
  Starter start(ready_fd);
  KeyFile keys(options.keys);
  if (auto done = check_key_file(options, keys); !done) return start.failed(done.error());
  std::unique_ptr<Card> card;
  std::unique_ptr<ControlServer> control;
  const Placement& place = options.settings.placement;
  const CpuList started_on = allowed_cpus();
  {
    // Threads started here do not take the stop signals, so that a signal
    // always lands where the FUSE loop notices it.
    const cardops::SignalsBlocked blocked(cardops::signal_set(kStopSignals));
    // The engines take the CPUs of the thread that starts them.
    if (auto done = pin_this_thread(place.engines, "the engines"); !done) return start.failed(done.error());
    card = std::make_unique<Card>(options.nodes, options.settings, &keys);
    if (auto done = pin_this_thread(started_on, "the daemon"); !done) return start.failed(done.error());
    control = std::make_unique<ControlServer>(*card, keys);
    if (auto done = control->start(options.control); !done) return start.failed(done.error());
  }
  set_node_access(NodeAccess{.uid = ::geteuid(), .gid = options.group, .mode = 0660});
  Session se = make_session(*card);
  if (!se) return start.failed("cannot set up the FUSE session");
  if (fuse_set_signal_handlers(se.get()) != 0) return start.failed("cannot set signal handlers");
  Undo handlers([&] { fuse_remove_signal_handlers(se.get()); });
  if (auto done = clear_dead_mount(options.mount); !done) return start.failed(done.error());
  if (fuse_session_mount(se.get(), options.mount.c_str()) != 0)
    return start.failed("cannot mount FUSE on " + options.mount + " (is /dev/fuse usable?)");
  Undo mount([&] { fuse_session_unmount(se.get()); });
  RealDevNodes real_dev;
  if (options.real_dev)
    if (auto done = real_dev.place(options.mount, options.nodes); !done) return start.failed(done.error());
  PidFile pid_file;
  if (!options.pid_file.empty())
    if (auto done = pid_file.write(options.pid_file); !done) return start.failed(done.error());
  // The FUSE loop's threads take this thread's CPUs.
  if (auto done = pin_this_thread(place.fuse, "the FUSE threads"); !done) return start.failed(done.error());
  start.ready(options);
  return loop(se.get()) < 0 ? 1 : 0;
}

}  // namespace zolt::cardsim
