/*
 * Accepts loopback connections on one thread and serves each on a worker thread of its own, which
 * reads a request, passes it to the responder and writes the reply until the connection ends. The
 * responder therefore runs on worker threads, possibly several at once. The mutex guards the lists
 * of requests, workers and open descriptors that these threads share. Teardown ends accepting
 * first, then wakes the workers and joins them.
 */
#include "aws/awstesting/scripted_server.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "core/descriptors/descriptors.h"

namespace sorvik::awstesting {

ScriptedServer::ScriptedServer(Responder respond, SSL_CTX* tls, bool listening)
    : respond_(std::move(respond)), tls_(tls) {
  // OpenSSL's server side writes with write(): a client that has gone must
  // not end the test program.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  descriptors::SetCloseOnExec(listen_fd_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the number the system picked has to be read back here.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (listening) StartListening();
}

void ScriptedServer::StartListening() {
  // A joinable acceptor means accepting has begun, so a second call does nothing.
  if (acceptor_.joinable()) return;
  listen(listen_fd_, 16);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor is joined no worker can be added, so the lists below are final apart from
  // what Finish erases.
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting the sockets wakes workers blocked in a read. The lock is dropped before the joins
    // because Finish takes it too, and holding it would deadlock.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
}

std::string ScriptedServer::host() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<std::string> ScriptedServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ScriptedServer::AcceptLoop() {
  while (!stop_) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    descriptors::SetCloseOnExec(fd);
    descriptors::SuppressSigpipe(fd);
    ++connections_;
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return Finish(fd, ssl, false);
  }
  auto read = [&](char* buf, int n) -> int {
    return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(recv(fd, buf, static_cast<size_t>(n), 0));
  };
  auto write = [&](std::string_view s) -> bool {
    // An empty reply counts as written, so a scripted close without any answer still reaches the
    // closing step.
    if (s.empty()) return true;
    if (ssl) return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
    return send(fd, s.data(), s.size(), descriptors::kSendNoSignal) == static_cast<ssize_t>(s.size());
  };
  std::string data;
  for (;;) {
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      char buf[65536];
      int n = read(buf, sizeof buf);
      if (n <= 0) return Finish(fd, ssl, false);
      data.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    std::string head = data.substr(0, end);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search runs on a lower-cased copy of equal length, so its offsets fit the original head.
    // The 17 skips the CRLF and "content-length:"; without the header the body length stays 0.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(head.substr(at + 17));
    while (data.size() < end + 4 + length) {
      char buf[65536];
      int n = read(buf, sizeof buf);
      if (n <= 0) return Finish(fd, ssl, false);
      data.append(buf, static_cast<size_t>(n));
    }
    std::string request = data.substr(0, end + 4 + length);
    // Bytes past this request stay in the buffer and begin the next one.
    data.erase(0, request.size());
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    Reply reply = respond_(request);
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    std::string_view bytes = reply.bytes;
    // With 20 bytes and drip_from 5, five go at once and fifteen singly; the default npos sends
    // the lot.
    size_t at_once = std::min(reply.drip_from, bytes.size());
    bool ok = write(bytes.substr(0, at_once));
    for (size_t i = at_once; ok && i < bytes.size() && !stop_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.drip_ms));
      ok = write(bytes.substr(i, 1));
    }
    if (!ok) return Finish(fd, ssl, false);
    if (reply.close || reply.reset) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.linger_ms));
      return Finish(fd, ssl, reply.reset, !reply.no_close_notify);
    }
  }
}

void ScriptedServer::Finish(int fd, SSL* ssl, bool reset, bool close_notify) {
  if (reset) {
    // A zero linger time makes close() send a reset.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    if (ssl && close_notify) SSL_shutdown(ssl);
    shutdown(fd, SHUT_RDWR);
  }
  if (ssl) SSL_free(ssl);
  std::lock_guard<std::mutex> lock(mu_);
  // Erased and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has been reused.
  std::erase(open_fds_, fd);
  close(fd);
}

ScriptedServer::Reply OkReply(std::string body) {
  return {fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body)};
}

}  // namespace sorvik::awstesting
