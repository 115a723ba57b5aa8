#include "core/descriptors/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sorvik::descriptors {
namespace {

TEST(Descriptors, FlagsAreAddedToWhatIsSetAndABadDescriptorFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_APPEND), 0);
  EXPECT_TRUE(SetNonBlocking(fds[0]));
  EXPECT_TRUE(SetCloseOnExec(fds[0]));
  EXPECT_TRUE(SetNonBlocking(fds[0]));  // a second call changes nothing
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  // Only the descriptor asked for changes.
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fds[0]);
  close(fds[1]);

  EXPECT_FALSE(SetNonBlocking(-1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(SetCloseOnExec(-1));
  EXPECT_EQ(errno, EBADF);
}

TEST(Descriptors, SendToAClosedPeerFailsWithoutSigpipe) {
  // The default action of SIGPIPE would end this test program.
  struct sigaction previous {}, deflt {};
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &deflt, &previous);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(SuppressSigpipe(pair[0]));
  close(pair[1]);
  EXPECT_EQ(send(pair[0], "x", 1, kSendNoSignal), -1);
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace sorvik::descriptors
