#include "core/descriptors/descriptors.h"

#include <fcntl.h>

namespace sorvik::descriptors {

bool SetNonBlocking(int fd) {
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

}  // namespace sorvik::descriptors
