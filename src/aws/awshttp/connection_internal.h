// One client connection of the transport: TCP (non-blocking, with keep-alive
// probes), optionally TLS over OpenSSL, all bounded by deadlines that the
// caller sets per phase. It moves bytes only; the HTTP framing of answers
// is the response parser's (response_parser_internal.h).
#ifndef SORVIK_AWS_AWSHTTP_CONNECTION_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_CONNECTION_INTERNAL_H_

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sorvik::awshttp {

// Errors of this file are plain messages for the transport to wrap; they
// carry PermanentFailure() (http.h) when another attempt would only repeat
// them, and TimedOut() when a deadline passed. Whether the request may be
// sent again is the transport's decision: it also depends on what was
// already written.

// The mark of an error after which a deadline passed.
const Error& TimedOut();
// An error with that detail and the PermanentFailure() mark.
Error PermanentError(std::string detail);

using Clock = std::chrono::steady_clock;

// When the current phase must end; no time point means no limit. `limit`
// names the setting in messages ("total timeout of 5000 ms").
struct Deadline {
  std::optional<Clock::time_point> at;
  std::string limit;

  // The earlier of the two.
  static const Deadline& Earlier(const Deadline& a, const Deadline& b);
};

// A TLS client context: verification on, the system trust store or a PEM
// bundle. Shared by the connections of one transport.
class TlsContext {
 public:
  // An empty `ca_bundle` means the system's trust store.
  static ErrorOr<std::shared_ptr<TlsContext>> New(const std::string& ca_bundle);
  ~TlsContext();
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

// A resolved socket address (with its port).
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // From an IP literal (no brackets) and a port; nullopt for anything else.
  static std::optional<SocketAddress> FromLiteral(const std::string& ip, int port);
};

class Connection {
 public:
  // What the TLS layer's socket callbacks need.
  struct Socket {
    int fd = -1;
    bool eof = false;
  };

  // Resolves host:port (a name or an IP literal without brackets) and
  // connects to one of its addresses, all before `deadline`. A lookup that
  // hangs is abandoned at the deadline.
  static ErrorOr<std::unique_ptr<Connection>> Dial(const std::string& host, int port, const Deadline& deadline);
  // Connects to the first address that answers. Families alternate, and
  // each attempt that has not succeeded after a short delay is joined by
  // the next one (Happy Eyeballs, RFC 8305), so an address that swallows
  // connection attempts costs a moment, not the whole budget. `name` and
  // `port` are for messages.
  static ErrorOr<std::unique_ptr<Connection>> Connect(const std::vector<SocketAddress>& addresses,
                                                      const std::string& name, int port, const Deadline& deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the TLS handshake on the open connection, checking the peer's
  // certificate against `host` (a name or an IP literal). A certificate that
  // fails verification is not retryable.
  Error StartTls(const TlsContext& tls, const std::string& host, const Deadline& deadline);

  // Writes all of `data`. `deadline` is asked again after every write that
  // made progress, so it can express a limit on stalls.
  Error WriteAll(std::string_view data, const std::function<Deadline()>& deadline);

  // Receives what has arrived, waiting for something until `deadline`. The
  // bytes point into the connection's buffer until the next call; they are
  // empty at the peer's end of stream.
  ErrorOr<std::string_view> ReadSome(const Deadline& deadline);
  // After ReadSome returned the end of stream: whether the peer announced
  // it. Over TLS that takes a close_notify alert; a bare TCP FIN could be an
  // attacker's or a middlebox's cut. Plain TCP has nothing more than the FIN.
  bool EndConfirmed() const { return end_confirmed_; }

  // Bytes of the caller's data written on this connection (the TLS
  // handshake does not count): once this is not zero, the peer may have
  // received a request.
  size_t bytes_written() const { return bytes_written_; }
  // Whether an idle connection can take another request: nothing unread is
  // waiting and the peer has not closed it.
  bool Reusable();

 private:
  Connection() = default;
  Error Wait(short events, const Deadline& deadline, std::string_view what);

  Socket sock_;
  SSL* ssl_ = nullptr;
  std::string buf_;
  size_t bytes_written_ = 0;
  bool end_confirmed_ = false;
};

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_CONNECTION_INTERNAL_H_
