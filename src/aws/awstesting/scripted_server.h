// An in-process loopback HTTP/1.1 server for tests that answers each request
// with the raw bytes the test scripts, so that framing, interim answers and
// broken or hostile replies can be produced exactly: a close or a reset
// after the request, a short body, a head that drips byte by byte. With a
// TLS context it serves https. It counts connections and keeps every
// request it read.
#ifndef SORVIK_AWS_AWSTESTING_SCRIPTED_SERVER_H_
#define SORVIK_AWS_AWSTESTING_SCRIPTED_SERVER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sorvik::awstesting {

class ScriptedServer {
 public:
  struct Reply {
    std::string bytes;
    bool close = false;  // close the connection after writing
    bool reset = false;  // close it with a TCP reset instead (implies close)
    int delay_ms = 0;    // wait before answering
    int linger_ms = 0;   // wait between answering and closing
    // When set, only the first `drip_from` bytes go at once; the rest
    // follow one byte every `drip_ms` milliseconds.
    size_t drip_from = std::string::npos;
    int drip_ms = 0;
    // Over TLS, close with a bare TCP FIN, without the close_notify alert.
    bool no_close_notify = false;
  };
  using Responder = std::function<Reply(const std::string& request)>;

  // Listens on 127.0.0.1 at a port of the system's choice. With `listening`
  // false the port is only reserved: connections are refused until
  // StartListening.
  explicit ScriptedServer(Responder respond, SSL_CTX* tls = nullptr, bool listening = true);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  void StartListening();

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string host() const;
  std::vector<std::string> requests();
  int connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Finish(int fd, SSL* ssl, bool reset, bool close_notify = true);

  Responder respond_;
  SSL_CTX* tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<std::string> requests_;
};

// The raw bytes of a 200 answer with a Content-Length body.
ScriptedServer::Reply OkReply(std::string body);

}  // namespace sorvik::awstesting

#endif  // SORVIK_AWS_AWSTESTING_SCRIPTED_SERVER_H_
