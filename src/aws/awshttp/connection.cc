#include "aws/awshttp/connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace sorvik::awshttp {
namespace {

std::string SslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return errno != 0 ? std::strerror(errno) : "connection closed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when
// the peer has gone; these callbacks use send(MSG_NOSIGNAL) instead, so a
// dropped connection is an error and not the end of the process.
int BioWrite(BIO* bio, const char* data, int len) {
  auto* sock = static_cast<Connection::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = send(sock->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return -1;
}

int BioRead(BIO* bio, char* data, int len) {
  auto* sock = static_cast<Connection::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = recv(sock->fd, data, static_cast<size_t>(len), 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    sock->eof = true;
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return -1;
}

long BioCtrl(BIO* bio, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return static_cast<Connection::Socket*>(BIO_get_data(bio))->eof ? 1 : 0;
  return 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sorvik socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// Waits for `events` on fd until the deadline; false when time ran out.
bool PollUntil(int fd, short events, const Deadline& deadline, short* revents) {
  for (;;) {
    int timeout = -1;
    if (deadline.at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline.at - Clock::now()).count();
      if (left <= 0) return false;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
    }
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeout);
    if (r > 0) {
      *revents = p.revents;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      *revents = POLLERR;
      return true;
    }
  }
}

Failure TimedOut(std::string_view what, const Deadline& deadline) {
  return Failure{fmt::format("{} timed out ({})", what, deadline.limit), true, true};
}

void SetSocketOptions(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Keep-alive probes stop NAT gateways and load balancers from dropping a
  // connection that waits minutes for a long synchronous invocation.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = 60, interval = 30;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

std::optional<Failure> TlsContext::New(const std::string& ca_bundle, std::shared_ptr<TlsContext>* out) {
  ERR_clear_error();
  std::shared_ptr<TlsContext> tls(new TlsContext());
  tls->ctx_ = SSL_CTX_new(TLS_client_method());
  if (tls->ctx_ == nullptr) return Failure{"cannot set up TLS: " + SslErrorText(), false};
  SSL_CTX_set_min_proto_version(tls->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls->ctx_, SSL_VERIFY_PEER, nullptr);
  // Many servers end a close-delimited body without a TLS close_notify.
  SSL_CTX_set_options(tls->ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!ca_bundle.empty()) {
    if (SSL_CTX_load_verify_locations(tls->ctx_, ca_bundle.c_str(), nullptr) != 1)
      return Failure{fmt::format("cannot load CA bundle {}: {}", ca_bundle, SslErrorText()), false};
  } else if (SSL_CTX_set_default_verify_paths(tls->ctx_) != 1) {
    return Failure{"cannot load the system's trusted certificates: " + SslErrorText(), false};
  }
  *out = std::move(tls);
  return std::nullopt;
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

std::optional<Failure> Connection::Dial(const std::string& host, int port, const Deadline& deadline,
                                        std::unique_ptr<Connection>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addrs = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addrs); rc != 0)
    return Failure{fmt::format("could not resolve host {}: {}", host, gai_strerror(rc))};
  std::string last_error = "no address";
  std::optional<Failure> failure;
  for (addrinfo* ai = addrs; ai != nullptr && !*out; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      short revents = 0;
      if (!PollUntil(fd, POLLOUT, deadline, &revents)) {
        close(fd);
        failure = TimedOut(fmt::format("connection to {} port {}", host, port), deadline);
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc != 0) {
      last_error = std::strerror(errno);
      close(fd);
      continue;
    }
    SetSocketOptions(fd);
    out->reset(new Connection());
    (*out)->sock_.fd = fd;
  }
  freeaddrinfo(addrs);
  if (*out) return std::nullopt;
  if (failure) return failure;
  return Failure{fmt::format("failed to connect to {} port {}: {}", host, port, last_error)};
}

Connection::~Connection() {
  if (ssl_) {
    SSL_shutdown(ssl_);  // a courtesy close_notify; never waits
    SSL_free(ssl_);
  }
  if (sock_.fd >= 0) close(sock_.fd);
}

std::optional<Failure> Connection::Wait(short events, const Deadline& deadline) {
  short revents = 0;
  if (!PollUntil(sock_.fd, events, deadline, &revents)) return TimedOut("the request", deadline);
  return std::nullopt;
}

std::optional<Failure> Connection::StartTls(const TlsContext& tls, const std::string& host,
                                            const Deadline& deadline) {
  ssl_ = SSL_new(tls.get());
  if (ssl_ == nullptr) return Failure{"cannot set up TLS: " + SslErrorText(), false};
  BIO* bio = BIO_new(SocketBioMethod());
  BIO_set_data(bio, &sock_);
  SSL_set_bio(ssl_, bio, bio);
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(ssl_);
    if (r == 1) return std::nullopt;
    int e = SSL_get_error(ssl_, r);
    short revents = 0;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!PollUntil(sock_.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, &revents))
        return TimedOut(fmt::format("TLS handshake with {}", host), deadline);
      continue;
    }
    if (long v = SSL_get_verify_result(ssl_); v != X509_V_OK)
      return Failure{fmt::format("TLS certificate of {} not accepted: {}", host, X509_verify_cert_error_string(v)),
                     false};
    return Failure{fmt::format("TLS handshake with {} failed: {}", host, SslErrorText())};
  }
}

std::optional<Failure> Connection::WriteAll(std::string_view data, const Deadline& deadline) {
  while (!data.empty()) {
    int chunk = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_write(ssl_, data.data(), chunk);
      if (r > 0) {
        data.remove_prefix(static_cast<size_t>(r));
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (auto f = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return f;
        continue;
      }
      return Failure{"send failed: " + SslErrorText()};
    }
    ssize_t n = send(sock_.fd, data.data(), static_cast<size_t>(chunk), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto f = Wait(POLLOUT, deadline)) return f;
    } else if (errno != EINTR) {
      return Failure{fmt::format("send failed: {}", std::strerror(errno))};
    }
  }
  return std::nullopt;
}

std::optional<Failure> Connection::Fill(const Deadline& deadline, bool* eof) {
  *eof = false;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (1 << 16)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  constexpr size_t kChunk = 1 << 16;
  size_t old = buf_.size();
  buf_.resize(old + kChunk);
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_read(ssl_, buf_.data() + old, static_cast<int>(kChunk));
      if (r > 0) {
        buf_.resize(old + static_cast<size_t>(r));
        bytes_read_ += static_cast<size_t>(r);
        return std::nullopt;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (auto f = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
          buf_.resize(old);
          return f;
        }
        continue;
      }
      buf_.resize(old);
      if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && sock_.eof)) {
        *eof = true;
        return std::nullopt;
      }
      return Failure{"receive failed: " + SslErrorText()};
    }
    ssize_t n = recv(sock_.fd, buf_.data() + old, kChunk, 0);
    if (n > 0) {
      buf_.resize(old + static_cast<size_t>(n));
      bytes_read_ += static_cast<size_t>(n);
      return std::nullopt;
    }
    if (n == 0) {
      buf_.resize(old);
      *eof = true;
      return std::nullopt;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto f = Wait(POLLIN, deadline)) {
        buf_.resize(old);
        return f;
      }
    } else if (errno != EINTR) {
      buf_.resize(old);
      return Failure{fmt::format("receive failed: {}", std::strerror(errno))};
    }
  }
}

std::optional<Failure> Connection::ReadLine(std::string* line, size_t max, const Deadline& deadline) {
  size_t scanned = pos_;
  for (;;) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t end = nl > pos_ && buf_[nl - 1] == '\r' ? nl - 1 : nl;
      if (end - pos_ > max) return Failure{"malformed HTTP response: line too long"};
      line->assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      return std::nullopt;
    }
    if (buf_.size() - pos_ > max) return Failure{"malformed HTTP response: line too long"};
    size_t unread = buf_.size() - pos_;
    bool eof = false;
    if (auto f = Fill(deadline, &eof)) return f;
    if (eof) return Failure{"the server closed the connection before the response was complete"};
    scanned = pos_ + unread;  // Fill may have moved the unread bytes
  }
}

std::optional<Failure> Connection::ReadExact(size_t n, std::string* out, const Deadline& deadline) {
  for (;;) {
    size_t take = std::min(n, buf_.size() - pos_);
    out->append(buf_, pos_, take);
    pos_ += take;
    n -= take;
    if (n == 0) return std::nullopt;
    bool eof = false;
    if (auto f = Fill(deadline, &eof)) return f;
    if (eof) return Failure{"the server closed the connection before the whole body arrived"};
  }
}

std::optional<Failure> Connection::ReadToEnd(std::string* out, const Deadline& deadline) {
  for (;;) {
    out->append(buf_, pos_, std::string::npos);
    pos_ = buf_.size();
    bool eof = false;
    if (auto f = Fill(deadline, &eof)) return f;
    if (eof) return std::nullopt;
  }
}

bool Connection::Reusable() {
  if (pos_ != buf_.size() || sock_.eof) return false;
  if (ssl_ && SSL_pending(ssl_) > 0) return false;
  pollfd p{sock_.fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

}  // namespace sorvik::awshttp
