// Flags of file descriptors and sockets, set with the POSIX calls that Linux
// and macOS share (fcntl, setsockopt), so the same code runs on both; and
// reads that a signal does not cut short.
//
// Each flag function returns false when the system refused, with errno set;
// the descriptor is then unchanged.
#ifndef SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_
#define SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_

#include <sys/socket.h>

#include <cstddef>
#include <span>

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

// What a read brought: `bytes` placed at the front of the buffer, and the
// errno of the failure that stopped it (0 when none). A failure after some
// bytes keeps them counted.
struct ReadResult {
  size_t bytes = 0;
  int error = 0;
};

// One read(2) into `dst`, made again when a signal interrupts it before any
// byte arrived (EINTR), so a caller never sees that as a failure. `bytes` is
// 0 only at the end of the input (or for an empty `dst`) or on a failure. A
// non-blocking descriptor with nothing to read fails with EAGAIN.
ReadResult ReadSome(int fd, std::span<char> dst);

// Reads until `dst` is full, the input ends or a read fails: `bytes` is
// short of dst.size() only at the end of the input or with `error` set.
ReadResult ReadFull(int fd, std::span<char> dst);

}  // namespace sorvik::descriptors

#endif  // SORVIK_CORE_DESCRIPTORS_DESCRIPTORS_H_
