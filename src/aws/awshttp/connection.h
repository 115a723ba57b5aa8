// One client connection of the transport: TCP (non-blocking, with keep-alive
// probes), optionally TLS over OpenSSL, and buffered reads, all bounded by a
// deadline that the caller sets per phase.
#ifndef SORVIK_AWS_AWSHTTP_CONNECTION_H_
#define SORVIK_AWS_AWSHTTP_CONNECTION_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sorvik::awshttp {

// Why an operation failed, in words for the error message, and whether a
// later attempt can succeed.
struct Failure {
  std::string detail;
  bool retryable = true;
  bool timed_out = false;
};

using Clock = std::chrono::steady_clock;

// When the current phase must end; no time point means no limit. `limit`
// names the setting in messages ("total timeout of 5000 ms").
struct Deadline {
  std::optional<Clock::time_point> at;
  std::string limit;
};

// A TLS client context: verification on, the system trust store or a PEM
// bundle. Shared by the connections of one transport.
class TlsContext {
 public:
  // An empty `ca_bundle` means the system's trust store.
  static std::optional<Failure> New(const std::string& ca_bundle, std::shared_ptr<TlsContext>* out);
  ~TlsContext();
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class Connection {
 public:
  // What the TLS layer's socket callbacks need.
  struct Socket {
    int fd = -1;
    bool eof = false;
  };

  // Connects to host:port (a name or an IP literal without brackets), trying
  // each address in turn until `deadline`.
  static std::optional<Failure> Dial(const std::string& host, int port, const Deadline& deadline,
                                     std::unique_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the TLS handshake on the open connection, checking the peer's
  // certificate against `host` (a name or an IP literal). A certificate that
  // fails verification is not retryable.
  std::optional<Failure> StartTls(const TlsContext& tls, const std::string& host, const Deadline& deadline);

  std::optional<Failure> WriteAll(std::string_view data, const Deadline& deadline);

  // Buffered reading. A line ends at LF (a CR before it is dropped); lines
  // longer than `max` fail.
  std::optional<Failure> ReadLine(std::string* line, size_t max, const Deadline& deadline);
  // Appends exactly n bytes to `out`.
  std::optional<Failure> ReadExact(size_t n, std::string* out, const Deadline& deadline);
  // Appends everything up to the peer's end of stream.
  std::optional<Failure> ReadToEnd(std::string* out, const Deadline& deadline);

  // Bytes received so far on this connection.
  size_t bytes_read() const { return bytes_read_; }
  // Whether an idle connection can take another request: nothing unread is
  // waiting and the peer has not closed it.
  bool Reusable();

 private:
  Connection() = default;
  // Reads some bytes into the buffer; false at end of stream.
  std::optional<Failure> Fill(const Deadline& deadline, bool* eof);
  std::optional<Failure> Wait(short events, const Deadline& deadline);

  Socket sock_;
  SSL* ssl_ = nullptr;
  std::string buf_;
  size_t pos_ = 0;  // first unread byte of buf_
  size_t bytes_read_ = 0;
};

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_CONNECTION_H_
