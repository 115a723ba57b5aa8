/*
 * Forks a Python child with its stdout on a pipe and takes the first line it prints as the port it
 * serves on. The object then owns the process, and destroying it ends the child.
 */
#include "aws/awstesting/standin.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

namespace sorvik::awstesting {

std::string StandinScriptPath(const std::string& name) {
  const char* src = std::getenv("SORVIK_SOURCE_DIR");
  return fmt::format("{}/scripts/standins/{}", src ? src : ".", name);
}

ErrorOr<std::unique_ptr<StandinProcess>> StandinProcess::Start(const std::string& script,
                                                               const std::vector<std::string>& args) {
  std::string path = StandinScriptPath(script);
  int fds[2];
  if (pipe(fds) != 0) return Error::New("stand-in: pipe failed");
  std::vector<std::string> argv_s = {"/usr/bin/python3", path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not change until execv has used them.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return Error::New("stand-in: fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers inherited from the test
    // program.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file and ends the
  // wait.
  close(fds[1]);
  std::unique_ptr<StandinProcess> p(new StandinProcess());
  // From here a failing return also stops and reaps the child.
  p->pid_ = pid;
  std::string line;
  // Python with botocore starts in well under a second; allow for a busy
  // machine.
  for (int waited = 0; waited < 30000 && line.find('\n') == std::string::npos;) {
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, 200);
    waited += 200;
    if (r <= 0) continue;
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // "8123\n" gives 8123; no output gives 0, reported as an error.
  p->port_ = std::atoi(line.c_str());
  if (p->port_ <= 0) return Errorf("stand-in {} did not report its port", script);
  return p;
}

StandinProcess::~StandinProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::string StandinProcess::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace sorvik::awstesting
