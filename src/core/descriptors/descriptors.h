// Flags of file descriptors and sockets, set with the POSIX calls that Linux
// and macOS share (fcntl, setsockopt), so the same code runs on both.
//
// Each function returns false when the system refused, with errno set;
// the descriptor is then unchanged.
#ifndef SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_
#define SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_

#include <sys/socket.h>

namespace sorvik::descriptors {

// Reads and writes return at once instead of waiting (O_NONBLOCK).
bool SetNonBlocking(int fd);
// The descriptor does not outlive an exec into another program (FD_CLOEXEC).
bool SetCloseOnExec(int fd);

// A send to a peer that has gone must fail with EPIPE, not raise SIGPIPE.
// Where the system has SO_NOSIGPIPE the socket is told so once, here;
// elsewhere this does nothing and every send carries kSendNoSignal.
bool SuppressSigpipe(int socket_fd);
#ifdef SO_NOSIGPIPE
inline constexpr int kSendNoSignal = 0;
#else
inline constexpr int kSendNoSignal = MSG_NOSIGNAL;
#endif

}  // namespace sorvik::descriptors

#endif  // SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_
