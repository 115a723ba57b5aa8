/*
 * Wraps fcntl, setsockopt and read so that callers get plain results; ReadFull is built on
 * ReadSome and so inherits its retry after a signal.
 */
#include "core/descriptors/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sorvik::descriptors {

bool SetNonBlocking(int fd) {
  // F_SETFL replaces the flags, so the old ones are read first and kept. A failed call gives -1,
  // which has every bit set, hence the sign test before the flag test.
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

bool SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && ((flags & FD_CLOEXEC) != 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

bool SuppressSigpipe([[maybe_unused]] int socket_fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  return setsockopt(socket_fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
#else
  return true;
#endif
}

ReadResult ReadSome(int fd, std::span<char> dst) {
  for (;;) {
    const ssize_t n = ::read(fd, dst.data(), dst.size());
    if (n >= 0) return {static_cast<size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

ReadResult ReadFull(int fd, std::span<char> dst) {
  ReadResult r;
  while (r.bytes < dst.size()) {
    const ReadResult some = ReadSome(fd, dst.subspan(r.bytes));
    r.bytes += some.bytes;
    r.error = some.error;
    // No bytes means the end or a failure; without the break the loop would spin at the end of
    // input.
    if (some.bytes == 0) break;
  }
  return r;
}

}  // namespace sorvik::descriptors
