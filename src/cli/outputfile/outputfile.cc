#include "cli/outputfile/outputfile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace sorvik::outputfile {
namespace {

// The temporary files that an interrupt removes. A slot is free, being
// filled (its thread blocks the signals meanwhile, so a handler on another
// thread waits for it), or holds the name of a live temporary file.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot g_slots[kMaxOpen];

}  // namespace

void RemoveTemporaryFiles() {
  for (Slot& s : g_slots) {
    int state;
    while ((state = s.state.load(std::memory_order_acquire)) == kFilling) {
    }
    if (state == kLive) ::unlink(s.path);
  }
}

namespace {

void OnSignal(int) {
  RemoveTemporaryFiles();
  _exit(kInterruptedStatus);
}

// Blocks SIGINT and SIGTERM on this thread for its lifetime, so that a
// temporary file is never created or renamed without the table knowing.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// The mode of a new file: what open(2) would give, mkstemp's 0600 aside.
mode_t FileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

Error CannotWrite(const std::string& path, int error) {
  return Errorf("cannot write {}: {}", path, std::strerror(error != 0 ? error : EIO));
}

Error SyncFolder(const std::string& path) {
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return CannotWrite(path, errno);
  // Some file systems cannot sync a folder; the rename is done all the same.
  int rc = ::fsync(dir);
  int error = errno;
  ::close(dir);
  if (rc != 0 && error != EINVAL && error != ENOTSUP) return CannotWrite(path, error);
  return Error();
}

}  // namespace

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

ErrorOr<std::unique_ptr<OutputFile>> OutputFile::Create(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (name.empty()) return CannotWrite(path, EISDIR);
  std::string temp = fmt::format("{}/.{}.tmp-XXXXXX", folder, name);
  if (temp.size() >= PATH_MAX) return CannotWrite(path, ENAMETOOLONG);

  BlockSignals blocked;
  int slot = -1;
  for (int i = 0; i < kMaxOpen && slot < 0; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) slot = i;
  }
  if (slot < 0) return CannotWrite(path, EMFILE);
  Slot& s = g_slots[slot];
  std::memcpy(s.path, temp.c_str(), temp.size() + 1);
  int fd = ::mkostemp(s.path, O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    s.state.store(kFree, std::memory_order_release);
    return CannotWrite(path, error);
  }
  s.state.store(kLive, std::memory_order_release);
  if (::fchmod(fd, FileMode()) != 0) {
    int error = errno;
    std::unique_ptr<OutputFile> f(new OutputFile(path, fd, slot));
    return f->Fail(error);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(path, fd, slot));
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (slot_ >= 0) {
    Slot& s = g_slots[slot_];
    ::unlink(s.path);
    s.state.store(kFree, std::memory_order_release);
    slot_ = -1;
  }
}

Error OutputFile::Fail(int error) {
  Abandon();
  return CannotWrite(path_, error);
}

Error OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) return CannotWrite(path_, EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error OutputFile::Commit() {
  if (fd_ < 0 || slot_ < 0) return CannotWrite(path_, EBADF);
  if (::fsync(fd_) != 0) return Fail(errno);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Fail(errno);
  {
    BlockSignals blocked;
    Slot& s = g_slots[slot_];
    if (::rename(s.path, path_.c_str()) != 0) return Fail(errno);
    s.state.store(kFree, std::memory_order_release);
    slot_ = -1;
  }
  return SyncFolder(path_);
}

void RemoveOnInterrupt() {
  struct sigaction on_signal {};
  on_signal.sa_handler = OnSignal;
  sigemptyset(&on_signal.sa_mask);
  sigaddset(&on_signal.sa_mask, SIGINT);
  sigaddset(&on_signal.sa_mask, SIGTERM);
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  // An ignored SIGINT (a background job) stays ignored.
  if (current.sa_handler != SIG_IGN) sigaction(SIGINT, &on_signal, nullptr);
  sigaction(SIGTERM, &on_signal, nullptr);
}

}  // namespace sorvik::outputfile
