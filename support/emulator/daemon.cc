#include "daemon.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "card.h"
#include "control_server.h"
#include "fuse_fs.h"
#include "key_file.h"
#include "real_dev.h"

namespace zolt::cardsim {
namespace {

void tell(int ready_fd, const std::string& text) {
  if (ready_fd >= 0) (void)!::write(ready_fd, text.data(), text.size());
}

int start_failed(int ready_fd, const std::string& message) {
  std::fprintf(stderr, "zolt-cardsim: %s\n", message.c_str());
  tell(ready_fd, message + "\n");
  return 2;
}

struct SessionDeleter {
  void operator()(fuse_session* se) const { fuse_session_destroy(se); }
};
using Session = std::unique_ptr<fuse_session, SessionDeleter>;

Session make_session(Card& card) {
  // Root lets every user reach the nodes (their mode says 0666); others keep
  // FUSE's default of the mounting user only.
  std::string opts = "fsname=zolt-cardsim,subtype=cardsim";
  if (::geteuid() == 0) opts += ",allow_other";
  const char* argv[] = {"zolt-cardsim", "-o", opts.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  Session se(fuse_session_new(&args, &card_fs_ops(), sizeof(fuse_lowlevel_ops), &card));
  fuse_opt_free_args(&args);
  return se;
}

// Threads started while this is alive do not take the stop signals, so that
// a signal always lands where the FUSE loop notices it.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

int loop(fuse_session* se) {
  fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(cfg, 32);
  fuse_loop_cfg_set_idle_threads(cfg, 8);
  int rc = fuse_session_loop_mt(se, cfg);
  fuse_loop_cfg_destroy(cfg);
  return rc;
}

}  // namespace

int serve(const DaemonOptions& options, int ready_fd) {
  KeyFile keys(options.keys);
  std::string error;
  if (!keys.load(&error)) return start_failed(ready_fd, "key file " + options.keys + ": " + error);
  std::unique_ptr<Card> card;
  std::unique_ptr<ControlServer> control;
  {
    StopSignalsBlocked blocked;
    card = std::make_unique<Card>(options.nodes, options.settings, &keys);
    control = std::make_unique<ControlServer>(*card, keys);
    if (!control->start(options.control, &error)) return start_failed(ready_fd, error);
  }
  Session se = make_session(*card);
  if (!se) return start_failed(ready_fd, "cannot set up the FUSE session");
  if (fuse_set_signal_handlers(se.get()) != 0) return start_failed(ready_fd, "cannot set signal handlers");
  if (fuse_session_mount(se.get(), options.mount.c_str()) != 0) {
    fuse_remove_signal_handlers(se.get());
    return start_failed(ready_fd, "cannot mount FUSE on " + options.mount + " (is /dev/fuse usable?)");
  }
  RealDevNodes real_dev;
  if (options.real_dev && !real_dev.place(options.mount, options.nodes, &error)) {
    fuse_session_unmount(se.get());
    fuse_remove_signal_handlers(se.get());
    return start_failed(ready_fd, error);
  }
  tell(ready_fd, "ready\n");
  if (ready_fd >= 0) ::close(ready_fd);
  int rc = loop(se.get());
  real_dev.remove();
  fuse_session_unmount(se.get());
  fuse_remove_signal_handlers(se.get());
  control->stop();
  return rc < 0 ? 1 : 0;
}

}  // namespace zolt::cardsim
