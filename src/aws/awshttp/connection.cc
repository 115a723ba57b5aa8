/*
 * Turns a host and port into a connected socket, optionally wraps it in TLS, and moves bytes over
 * it. Dial resolves the name and passes the addresses to Connect, which races them and leaves one
 * socket in a Connection; StartTls, when wanted, must run before the first WriteAll or ReadSome,
 * as these choose TLS or plain calls by whether ssl_ is set. Sockets never block: an operation is
 * tried first, and only when it cannot proceed does it poll until the deadline and try again. The
 * socket state in sock_ is shared with the BIO callbacks under OpenSSL, which record the peer's
 * end of stream there.
 */
#include "aws/awshttp/connection_internal.h"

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
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "aws/awshttp/address_internal.h"
#include "aws/awshttp/http.h"
#include "core/descriptors/descriptors.h"

namespace sorvik::awshttp {
namespace {

// Reports the oldest error in OpenSSL's per-thread queue, then errno, then a plain close. The I/O
// loops below clear both sources before each TLS call, so that the text belongs to that call and
// not to an earlier one.
std::string SslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return errno != 0 ? std::strerror(errno) : "connection closed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when
// the peer has gone; these callbacks use send() on a socket that does not
// signal, so a dropped connection is an error and not the end of the
// process.
int BioWrite(BIO* bio, const char* data, int len) {
  auto* sock = static_cast<Connection::Socket*>(BIO_get_data(bio));
  // SSL_get_error reads these flags to tell "wait and retry" from a real failure; one left over
  // from an earlier call would disguise a hard error as a wait.
  BIO_clear_retry_flags(bio);
  ssize_t n = send(sock->fd, data, static_cast<size_t>(len), descriptors::kSendNoSignal);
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
    // A return of 0 sets no errno, so the flag is what later tells ReadSome and BioCtrl that the
    // peer closed the TCP stream.
    sock->eof = true;
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return -1;
}

long BioCtrl(BIO* bio, int cmd, long, void*) {
  // OpenSSL flushes during the handshake and takes a result of 0 as failure. Nothing is buffered
  // at this level, so there is nothing to do but report success.
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return static_cast<Connection::Socket*>(BIO_get_data(bio))->eof ? 1 : 0;
  return 0;
}

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  // Built once on first use and kept for the life of the process, since the BIOs of all TLS
  // connections point to this one table.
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
      // The cast drops fractions of a millisecond, so less than 1 ms left counts as expired, and
      // the 1 added below keeps poll from waking early: 4.7 ms left becomes 4, then a wait of 5.
      if (left <= 0) return false;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
    }
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeout);
    if (r > 0) {
      *revents = p.revents;
      return true;
    }
    // An interrupted poll goes round again with the remaining time worked out afresh. Another
    // failure is reported as readiness, so that the caller's next socket call brings up the error.
    if (r < 0 && errno != EINTR) {
      *revents = POLLERR;
      return true;
    }
  }
}

// Gives, for example, "sending the request timed out (total timeout of 5000 ms)"; the mark lets
// callers recognise a timeout without reading the text.
Error TimeoutError(std::string_view what, const Deadline& deadline) {
  return Errorf("{} timed out ({})", what, deadline.limit).WithMark(TimedOut());
}

void SetSocketOptions(int fd) {
  // Results are ignored throughout: the options only tune a connection that works without them.
  // TCP_NODELAY sends small writes at once instead of holding them back for an acknowledgement.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Keep-alive probes stop NAT gateways and load balancers from dropping a
  // connection that waits minutes for a long synchronous invocation.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // In seconds: the first probe goes out after 60 s of silence, further ones every 30 s.
  int idle = 60, interval = 30;
#ifdef TCP_KEEPIDLE
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#else
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);  // macOS's name for it
#endif
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// A non-blocking, close-on-exec TCP socket that does not raise SIGPIPE;
// -1 with errno set on failure.
int OpenStreamSocket(int family) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!descriptors::SetNonBlocking(fd) || !descriptors::SetCloseOnExec(fd) || !descriptors::SuppressSigpipe(fd)) {
    // close() may overwrite errno, which Connect turns into its error message.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

const Error& TimedOut() {
  static const Error kMark = Error::New("timed out");
  return kMark;
}

Error PermanentError(std::string detail) { return Error::New(std::move(detail)).WithMark(PermanentFailure()); }

ErrorOr<std::shared_ptr<TlsContext>> TlsContext::New(const std::string& ca_bundle) {
  ERR_clear_error();
  std::shared_ptr<TlsContext> tls(new TlsContext());
  tls->ctx_ = SSL_CTX_new(TLS_client_method());
  // On this and the later error returns the shared_ptr runs the destructor, which frees whatever
  // context exists.
  if (tls->ctx_ == nullptr) return PermanentError("cannot set up TLS: " + SslErrorText());
  SSL_CTX_set_min_proto_version(tls->ctx_, TLS1_2_VERSION);
  // With no callback, OpenSSL's own verdict stands: a certificate chain that does not verify ends
  // the handshake.
  SSL_CTX_set_verify(tls->ctx_, SSL_VERIFY_PEER, nullptr);
  // A given bundle takes the place of the system's store and is not added to it.
  if (!ca_bundle.empty()) {
    if (SSL_CTX_load_verify_locations(tls->ctx_, ca_bundle.c_str(), nullptr) != 1)
      return PermanentError(fmt::format("cannot load CA bundle {}: {}", ca_bundle, SslErrorText()));
  } else if (SSL_CTX_set_default_verify_paths(tls->ctx_) != 1) {
    return PermanentError("cannot load the system's trusted certificates: " + SslErrorText());
  }
  return tls;
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

std::optional<SocketAddress> SocketAddress::FromLiteral(const std::string& ip, int port) {
  SocketAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  // inet_pton takes numeric addresses only and never consults a resolver, so a host name fails
  // both attempts. The two pointers view the same storage; the family set on success says which
  // layout holds.
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    a.length = sizeof(sockaddr_in);
    return a;
  }
  if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

// Returns a reference to one of its arguments, so a result that must outlast a temporary argument
// has to be copied. On a tie `a` wins.
const Deadline& Deadline::Earlier(const Deadline& a, const Deadline& b) {
  if (!a.at) return b;
  if (!b.at) return a;
  return *b.at < *a.at ? b : a;
}

namespace {

// The state of one name lookup, shared with the thread that runs it: the
// lookup may outlive a caller that stopped waiting at its deadline.
struct Lookup {
  // Guards all the fields below; `done` is set last, under the same lock as the results, so a
  // waiter that sees it also sees them.
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  std::vector<SocketAddress> addresses;
};

// getaddrinfo cannot be given a time limit, so it runs on a thread of its
// own and the caller waits for it only until the deadline.
ErrorOr<std::vector<SocketAddress>> Resolve(const std::string& host, int port, const Deadline& deadline) {
  if (auto literal = SocketAddress::FromLiteral(host, port)) return std::vector<SocketAddress>{*literal};
  auto lookup = std::make_shared<Lookup>();
  // Names under "localhost." are this machine's (RFC 6761, section 6.3),
  // as curl and the browsers resolve them, whether or not the system's
  // resolver knows them: a virtual-hosted name such as
  // "bucket.localhost" reaches a local server.
  const std::string name = IsLocalhostName(host) ? std::string("localhost") : host;
  // Everything is captured by value: the thread is detached and may still be in getaddrinfo after
  // this function has returned, so references to the caller's variables would dangle. The
  // shared_ptr keeps the result's home alive until both sides let go.
  std::thread([lookup, host = name, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type, and Connect
    // would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    std::vector<SocketAddress> found;
    for (addrinfo* ai = rc == 0 ? list : nullptr; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      SocketAddress a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = ai->ai_addrlen;
      found.push_back(a);
    }
    if (list) freeaddrinfo(list);
    // Taken only now that the slow call is over, so a caller giving up at its deadline never waits
    // for the lock behind the resolver.
    std::lock_guard<std::mutex> lock(lookup->mu);
    lookup->rc = rc;
    lookup->addresses = std::move(found);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mu);
  auto finished = [&] { return lookup->done; };
  if (deadline.at) {
    // The predicate is tested once more when time runs out, so an answer that arrives just at the
    // deadline still counts.
    if (!lookup->done_cv.wait_until(lock, *deadline.at, finished))
      return TimeoutError(fmt::format("looking up host {}", host), deadline);
  } else {
    lookup->done_cv.wait(lock, finished);
  }
  if (lookup->rc != 0) return Errorf("could not resolve host {}: {}", host, gai_strerror(lookup->rc));
  if (lookup->addresses.empty()) return Errorf("could not resolve host {}: no address", host);
  return std::move(lookup->addresses);
}

// The order of attempts: the resolver's first family first, then the
// families taking turns (RFC 8305, section 4).
std::vector<SocketAddress> Interleave(const std::vector<SocketAddress>& addresses) {
  // Needed before addresses[0] is read below. For example, A6 B6 C6 A4 (the digit being the
  // family) comes out as A6 A4 B6 C6: once one family runs out, the rest of the other follows in
  // order.
  if (addresses.empty()) return {};
  std::vector<SocketAddress> first, other, out;
  for (const auto& a : addresses) (a.family() == addresses[0].family() ? first : other).push_back(a);
  for (size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

// How long an attempt runs alone before the next address is tried beside it.
constexpr std::chrono::milliseconds kNextAttemptDelay{250};

}  // namespace

ErrorOr<std::unique_ptr<Connection>> Connection::Dial(const std::string& host, int port, const Deadline& deadline) {
  auto addresses = Resolve(host, port, deadline);
  if (!addresses.ok()) return addresses.error();
  return Connect(*addresses, host, port, deadline);
}

ErrorOr<std::unique_ptr<Connection>> Connection::Connect(const std::vector<SocketAddress>& addresses,
                                                         const std::string& name, int port, const Deadline& deadline) {
  const std::vector<SocketAddress> order = Interleave(addresses);
  // These descriptors are owned here: each way out of the loop closes them all or leaves exactly
  // one, the connected socket, for the new Connection.
  std::vector<int> pending;  // sockets whose connection is in progress
  auto close_pending = [&] {
    for (int fd : pending) close(fd);
    pending.clear();
  };
  std::string last_error = "no address";
  size_t next = 0;
  Clock::time_point next_start = Clock::now();
  // Each turn either starts one attempt or waits for those in flight. With three silent addresses
  // the attempts start at about 0, 250 and 500 ms, and all stay open until one wins or the
  // deadline passes.
  for (;;) {
    Clock::time_point now = Clock::now();
    // Start the next attempt when its turn has come, or at once when
    // nothing else is in flight.
    if (next < order.size() && (pending.empty() || now >= next_start)) {
      const SocketAddress& a = order[next++];
      int fd = OpenStreamSocket(a.family());
      // When no socket could be opened, errno is still the one OpenStreamSocket left, so the error
      // branch below serves both failures.
      int rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
      if (rc == 0) {
        close_pending();
        pending.push_back(fd);
        break;
      }
      if (fd >= 0 && errno == EINPROGRESS) {
        pending.push_back(fd);
        next_start = now + kNextAttemptDelay;
      } else {
        // Read before close(), which may change errno. Setting next_start to `now` lets the next
        // address start on the very next turn.
        last_error = std::strerror(errno);
        if (fd >= 0) close(fd);
        next_start = now;
      }
      continue;
    }
    // Reached with nothing pending only when no address is left, since the branch above would
    // otherwise have started one. The message carries the latest failure, or "no address" for an
    // empty list.
    if (pending.empty()) return Errorf("failed to connect to {} port {}: {}", name, port, last_error);

    Deadline wait = deadline;
    // Wakes for the next attempt's turn if that comes before the deadline. The temporary Deadline
    // lives until the assignment has copied the result.
    if (next < order.size()) wait = Deadline::Earlier(deadline, Deadline{next_start, ""});
    std::vector<pollfd> polled;
    for (int fd : pending) polled.push_back({fd, POLLOUT, 0});
    int timeout = -1;
    if (wait.at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wait.at - now).count();
      timeout = left <= 0 ? 0 : left > INT_MAX - 1 ? INT_MAX : static_cast<int>(left) + 1;
    }
    int r = poll(polled.data(), polled.size(), timeout);
    // With `pending` emptied, the next turn starts another address or returns this error. After an
    // interruption, revents are still the zeros set above, so the loop below skips every entry.
    if (r < 0 && errno != EINTR) {
      last_error = std::strerror(errno);
      close_pending();
      continue;
    }
    int connected = -1;
    for (const pollfd& p : polled) {
      if (p.revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      // Readiness only says that the attempt has ended; SO_ERROR says how, with 0 meaning
      // connected.
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      // The first success in this round is kept. A second one falls through to the close below,
      // leaving last_error untouched because its own error is 0.
      if (err == 0 && connected < 0) {
        connected = p.fd;
        continue;
      }
      if (err != 0) last_error = std::strerror(err);
      close(p.fd);
      std::erase(pending, p.fd);
      next_start = Clock::now();  // a failed attempt hands over at once
    }
    if (connected >= 0) {
      std::erase(pending, connected);
      close_pending();
      pending.push_back(connected);
      break;
    }
    // Checked after the results, so a connection completed during the last wait is used even if
    // the deadline has passed meanwhile.
    if (deadline.at && Clock::now() >= *deadline.at) {
      close_pending();
      return TimeoutError(fmt::format("connection to {} port {}", name, port), deadline);
    }
  }
  SetSocketOptions(pending[0]);
  std::unique_ptr<Connection> conn(new Connection());
  conn->sock_.fd = pending[0];
  return conn;
}

Connection::~Connection() {
  // TLS goes first, because SSL_shutdown still writes through sock_. SSL_free also releases the
  // BIO, and only then is the descriptor closed.
  if (ssl_) {
    SSL_shutdown(ssl_);  // a courtesy close_notify; never waits
    SSL_free(ssl_);
  }
  if (sock_.fd >= 0) close(sock_.fd);
}

Error Connection::Wait(short events, const Deadline& deadline, std::string_view what) {
  short revents = 0;
  // The reported events are dropped: the caller repeats its read or write, which gives the precise
  // error if there is one.
  if (!PollUntil(sock_.fd, events, deadline, &revents)) return TimeoutError(what, deadline);
  return Error();
}

Error Connection::StartTls(const TlsContext& tls, const std::string& host, const Deadline& deadline) {
  ssl_ = SSL_new(tls.get());
  if (ssl_ == nullptr) return PermanentError("cannot set up TLS: " + SslErrorText());
  BIO* bio = BIO_new(SocketBioMethod());
  // The BIO only borrows sock_, which stays put because a Connection can be neither copied nor
  // moved.
  BIO_set_data(bio, &sock_);
  // Hands the BIO to ssl_, for both directions, so it is not freed separately.
  SSL_set_bio(ssl_, bio, bio);
  // SNI carries host names only, so an address is set as the IP to look for in the certificate and
  // no server name is sent.
  if (ipaddr::Addr addr; ParseIpLiteral(host, &addr)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; a stale entry would make an ordinary
    // wait look like a fatal error.
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(ssl_);
    if (r == 1) return Error();
    int e = SSL_get_error(ssl_, r);
    short revents = 0;
    // TLS decides the direction to wait for, whatever the operation: a handshake step may need
    // input before it can send.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!PollUntil(sock_.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, &revents))
        return TimeoutError(fmt::format("TLS handshake with {}", host), deadline);
      continue;
    }
    // Checked before the general failure, because a rejected certificate, including one for
    // another host name, gets the permanent mark, while other handshake errors stay unmarked.
    if (long v = SSL_get_verify_result(ssl_); v != X509_V_OK)
      return PermanentError(
          fmt::format("TLS certificate of {} not accepted: {}", host, X509_verify_cert_error_string(v)));
    return Errorf("TLS handshake with {} failed: {}", host, SslErrorText());
  }
}

Error Connection::WriteAll(std::string_view data, const std::function<Deadline()>& deadline) {
  constexpr std::string_view kWhat = "sending the request";
  while (!data.empty()) {
    // SSL_write takes an int length, so anything longer goes out over several rounds.
    int chunk = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_write(ssl_, data.data(), chunk);
      if (r > 0) {
        data.remove_prefix(static_cast<size_t>(r));
        bytes_written_ += static_cast<size_t>(r);
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (Error err = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline(), kWhat)) return err;
        // OpenSSL requires a write that had to wait to be repeated with the same data and length;
        // `data` has not moved, so the next round does just that.
        continue;
      }
      return Error::New("send failed: " + SslErrorText());
    }
    ssize_t n = send(sock_.fd, data.data(), static_cast<size_t>(chunk), descriptors::kSendNoSignal);
    // A short send is normal on a non-blocking socket: if 60 of 100 bytes are taken, the next
    // round offers the remaining 40.
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      bytes_written_ += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Error err = Wait(POLLOUT, deadline(), kWhat)) return err;
    } else if (errno != EINTR) {
      return Errorf("send failed: {}", std::strerror(errno));
    }
  }
  return Error();
}

ErrorOr<std::string_view> Connection::ReadSome(const Deadline& deadline) {
  constexpr std::string_view kWhat = "receiving the response";
  constexpr size_t kChunk = 1 << 16;
  // Allocates on the first call only; afterwards the size is already right and the same memory is
  // overwritten.
  buf_.resize(kChunk);
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_read(ssl_, buf_.data(), static_cast<int>(kChunk));
      if (r > 0) return std::string_view(buf_.data(), static_cast<size_t>(r));
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (Error err = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, kWhat)) return err;
        continue;
      }
      // The peer's close_notify arrived, which is what confirms the end under TLS.
      if (e == SSL_ERROR_ZERO_RETURN) {
        end_confirmed_ = true;
        return std::string_view();
      }
      // A bare TCP FIN: the end of stream, but nothing proves that the
      // peer meant it to be there.
      const bool unexpected_eof =
          e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
      // Depending on its version, OpenSSL reports such an end as an error with its own reason or
      // as a system error, for which the flag set by BioRead decides. Both give an empty view,
      // with end_confirmed_ left false for the caller to judge.
      if (unexpected_eof || (e == SSL_ERROR_SYSCALL && sock_.eof)) {
        sock_.eof = true;
        return std::string_view();
      }
      return Error::New("receive failed: " + SslErrorText());
    }
    ssize_t n = recv(sock_.fd, buf_.data(), kChunk, 0);
    if (n > 0) return std::string_view(buf_.data(), static_cast<size_t>(n));
    if (n == 0) {
      sock_.eof = true;
      end_confirmed_ = true;  // plain TCP has nothing more to confirm it
      return std::string_view();
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Error err = Wait(POLLIN, deadline, kWhat)) return err;
    } else if (errno != EINTR) {
      return Errorf("receive failed: {}", std::strerror(errno));
    }
  }
}

bool Connection::Reusable() {
  if (sock_.eof) return false;
  // Bytes that OpenSSL has already taken off the socket and decrypted are invisible to the poll
  // below.
  if (ssl_ && SSL_pending(ssl_) > 0) return false;
  pollfd p{sock_.fd, POLLIN, 0};
  // A zero timeout makes this a check, not a wait. Waiting data, a close or a reset all make the
  // socket ready, and a failing poll returns -1, so only a quiet connection gives 0.
  return poll(&p, 1, 0) == 0;
}

}  // namespace sorvik::awshttp
