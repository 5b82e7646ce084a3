// The log settings, the log file and the one lock that serialises it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "log_internal.h"
#include "log_settings.h"

int g_logLevel = 1;
int g_logFileSize = 104857600;
char g_logFullPath[256] = "./log_zolt_api_";

namespace {

// Held from the size check to the close of every line, and while settings are installed.
pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;

// A fork taken while another thread writes a line would leave the child's copy
// of log_mutex locked for good; the fork waits for the line instead.
void lock_for_fork() { pthread_mutex_lock(&log_mutex); }
void unlock_after_fork() { pthread_mutex_unlock(&log_mutex); }
[[maybe_unused]] const int fork_guard = pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~MutexLock() { pthread_mutex_unlock(&m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t& m_;
};

// REQUIRES: log_mutex held.
void rotate_if_full() {
  struct stat st {};
  if (::stat(g_logFullPath, &st) != 0) return;
  if (static_cast<long long>(st.st_size) < static_cast<long long>(g_logFileSize)) return;
  std::array<char, 264> backup{};
  std::snprintf(backup.data(), backup.size(), "%s_bak", g_logFullPath);
  ::rename(g_logFullPath, backup.data());  // on failure the next line tries again
}

// The file we append to must be our own: a regular file of the effective user
// with no other name, readable by nobody else. Anything else at the log's
// name (a planted link, FIFO, hard link or someone else's file) is not written.
// 0, or the errno the refusal is reported with.
int check_own_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_uid != ::geteuid() || st.st_nlink != 1) return EPERM;
  // Level-3 traces carry frames: a file left wider by whoever made it is narrowed.
  if ((st.st_mode & 07777 & ~0600u) != 0 && ::fchmod(fd, 0600) != 0) return errno;
  return 0;
}

// Owner-only, created 0600; O_NOFOLLOW refuses a link planted at the name.
std::FILE* open_for_append(const char* path) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  int err = check_own_file(fd);
  std::FILE* stream = err == 0 ? ::fdopen(fd, "a") : nullptr;
  if (stream == nullptr) {
    if (err == 0) err = errno;
    ::close(fd);
    errno = err;
  }
  return stream;
}

// REQUIRES: log_mutex held.
void _log_fp(std::FILE** stream) {
  rotate_if_full();
  if (*stream != nullptr) return;
  *stream = open_for_append(g_logFullPath);
  if (*stream == nullptr) {
    syslog(LOG_ERR, "thread [%lu] open log file [%s] failed, errno is [%d]", static_cast<unsigned long>(pthread_self()),
           g_logFullPath, errno);
  }
}

}  // namespace

namespace zolt::log {

LogLine::LogLine() : saved_errno_(errno) {
  pthread_mutex_lock(&log_mutex);
  _log_fp(&stream_);
}

LogLine::~LogLine() {
  if (stream_ != nullptr) std::fclose(stream_);
  errno = saved_errno_;
  pthread_mutex_unlock(&log_mutex);
}

void install_settings(int level, int size_limit, const char* full_path) {
  std::array<char, kFullPathSize> path{};
  std::memcpy(path.data(), full_path, ::strnlen(full_path, path.size() - 1));
  MutexLock lock(log_mutex);
  std::copy(path.begin(), path.end(), g_logFullPath);
  g_logFileSize = size_limit;
  // Inside the lock: a writer that sees the new level then takes the lock
  // after this install, so it also sees the new path.
  std::atomic_ref<int>(g_logLevel).store(level, std::memory_order_relaxed);
}

}  // namespace zolt::log
