#include "core/descriptors/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  struct sigaction previous {
  }, deflt{};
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

// A pipe whose writer sends `pieces` one by one, a little apart, then
// closes its end.
struct Pipe {
  explicit Pipe(std::vector<std::string> pieces) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, pieces = std::move(pieces)] {
      for (const std::string& p : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(write(fds[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
      }
      close(fds[1]);
    });
  }
  ~Pipe() {
    writer.join();
    close(fds[0]);
  }
  int fds[2];
  std::thread writer;
};

TEST(Descriptors, ReadFullGathersPiecesUntilFullOrTheEnd) {
  Pipe p({"ab", "c", "defg", "hi"});
  char buf[6];
  ReadResult r = ReadFull(p.fds[0], buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.bytes), "abcdef");
  r = ReadFull(p.fds[0], buf);  // the input ends before the buffer is full
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.bytes), "ghi");
  r = ReadSome(p.fds[0], buf);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.error, 0);
}

TEST(Descriptors, ReadsFailWithTheSystemsReason) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(SetNonBlocking(fds[0]));
  int dir = open(".", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct Case {
    int fd;
    int want;
  };
  char buf[4];
  for (const Case& c : {Case{-1, EBADF}, Case{dir, EISDIR}, Case{fds[0], EAGAIN}}) {
    for (ReadResult r : {ReadSome(c.fd, buf), ReadFull(c.fd, buf)}) {
      EXPECT_EQ(r.bytes, 0u);
      EXPECT_EQ(r.error, c.want);
    }
  }
  // A failure after some bytes keeps them.
  ASSERT_EQ(write(fds[1], "xy", 2), 2);
  ReadResult r = ReadFull(fds[0], buf);
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_EQ(r.error, EAGAIN);
  close(dir);
  close(fds[0]);
  close(fds[1]);
}

void Ignore(int) {}

// A signal whose handler does not ask for restarted calls interrupts a read
// that waits; the read is made again and brings what comes after.
TEST(Descriptors, ReadsGoOnAfterASignal) {
  struct sigaction previous {
  }, handler{};
  handler.sa_handler = Ignore;  // no SA_RESTART: a bare read(2) fails with EINTR
  sigaction(SIGUSR1, &handler, &previous);
  for (bool full : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(write(fds[1], "data", 4), 4);
    });
    char buf[4];
    ReadResult r = full ? ReadFull(fds[0], buf) : ReadSome(fds[0], buf);
    writer.join();
    EXPECT_EQ(r.error, 0) << full;
    EXPECT_EQ(std::string(buf, r.bytes), "data") << full;
    close(fds[0]);
    close(fds[1]);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace sorvik::descriptors
