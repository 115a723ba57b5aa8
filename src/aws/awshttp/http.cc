#include "aws/awshttp/http.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aws/awshttp/address_internal.h"
#include "aws/awshttp/ascii_internal.h"
#include "aws/awshttp/connection_internal.h"
#include "aws/awshttp/proxy_internal.h"
#include "aws/awshttp/response_parser_internal.h"
#include "core/strings/strings.h"
#include "net/urls/urls.h"

namespace sorvik::awshttp {
namespace {

using strings::EqualsIgnoreCase;

// Where a request goes: scheme, host name (no brackets) and port.
struct Target {
  std::string scheme;
  std::string name;
  int port = 0;
};

ErrorOr<Target> ParseTarget(const HttpRequest& request) {
  Target t;
  t.scheme = strings::AsciiStrToLower(request.scheme);
  if (t.scheme != "http" && t.scheme != "https")
    return PermanentError(fmt::format("unsupported scheme {:?}", request.scheme));
  std::string_view host = request.host;
  if (host.empty() || host.find_first_of(" \t\r\n/@?#") != std::string_view::npos)
    return PermanentError(fmt::format("invalid host {:?}", request.host));
  std::string_view port_text;
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos || (close + 1 < host.size() && host[close + 1] != ':'))
      return PermanentError(fmt::format("invalid host {:?}", request.host));
    t.name = std::string(host.substr(1, close - 1));
    if (close + 1 < host.size()) port_text = host.substr(close + 2);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
      return PermanentError(fmt::format("invalid host {:?}: an IPv6 address needs brackets", request.host));
    t.name = std::string(host.substr(0, colon));
    if (colon != std::string_view::npos) port_text = host.substr(colon + 1);
  }
  t.port = t.scheme == "https" ? 443 : 80;
  if (!port_text.empty() || host.ends_with(":")) {
    int port = 0;
    for (char c : port_text) {
      port = c >= '0' && c <= '9' && port < 100000 ? port * 10 + (c - '0') : -1;
      if (port < 0) break;
    }
    if (port < 1 || port > 65535) return PermanentError(fmt::format("invalid port in host {:?}", request.host));
    t.port = port;
  }
  if (t.name.empty()) return PermanentError(fmt::format("invalid host {:?}", request.host));
  return t;
}

// The Host header as SigV4 signs it: the default port is left out.
// GET, HEAD, OPTIONS, TRACE, PUT and DELETE: requests that can be repeated
// without changing the outcome.
bool IsIdempotentMethod(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
    if (method == m) return true;
  return false;
}

bool HasBody(std::string_view method) { return method != "GET" && method != "HEAD"; }

// The request as it goes on the wire: the caller's headers in their order,
// with Host first unless the caller set one, and Content-Length for methods
// that carry a body. Nothing else is added.
ErrorOr<std::string> WriteHead(const HttpRequest& request, const std::optional<Proxy>& forward_proxy) {
  if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos)
    return PermanentError(fmt::format("invalid method {:?}", request.method));
  std::string path = request.path.empty() ? "/" : request.path;
  if ((path + request.query).find_first_of(" \t\r\n") != std::string::npos)
    return PermanentError("the path or query holds blanks or line breaks");
  std::string head;
  std::string* out = &head;
  out->append(request.method).append(" ");
  // A forward proxy needs the absolute form of the target.
  if (forward_proxy) out->append("http://").append(request.host);
  out->append(path);
  if (!request.query.empty()) out->append("?").append(request.query);
  out->append(" HTTP/1.1\r\n");
  if (!request.GetHeader("host")) out->append("Host: ").append(request.HostHeader()).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "content-length")) continue;  // written below, from the body
    // A line break inside a header would end it early and smuggle the rest.
    if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return PermanentError(fmt::format("invalid header {:?}", name));
    out->append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
  }
  if (forward_proxy && !forward_proxy->user.empty() && !request.GetHeader("proxy-authorization"))
    out->append("Proxy-Authorization: ").append(forward_proxy->Authorization()).append("\r\n");
  if (HasBody(request.method)) out->append(fmt::format("Content-Length: {}\r\n", request.body.size()));
  out->append("\r\n");
  return head;
}

// The limits of one read of a response: `total` bounds everything; once
// the answer has begun, its head must be complete `head_timeout` after its
// first byte, and the body may pause at most `idle_timeout` (zero: no
// limit) between bytes.
struct ReadLimits {
  Deadline total;
  std::chrono::milliseconds head_timeout{0};
  std::chrono::milliseconds idle_timeout{0};
};

// How long the next read of an answer may wait: the total limit, and once
// the head is complete the idle limit, or before it the head limit counted
// from the answer's first byte.
Deadline NextWait(const ResponseParser& parser, const ReadLimits& limits,
                  const std::optional<Clock::time_point>& first_byte) {
  if (parser.head_complete()) {
    if (limits.idle_timeout.count() > 0)
      return Deadline::Earlier(limits.total, {Clock::now() + limits.idle_timeout,
                                              fmt::format("idle timeout of {} ms", limits.idle_timeout.count())});
  } else if (first_byte && limits.head_timeout.count() > 0) {
    return Deadline::Earlier(limits.total,
                             {*first_byte + limits.head_timeout,
                              fmt::format("response head timeout of {} ms", limits.head_timeout.count())});
  }
  return limits.total;
}

// Reads one piece from the connection into the parser. At the end of the
// stream, completes a body that runs to it or fails. Sets *overran when
// bytes beyond the answer arrived, which leaves the connection unfit for
// reuse.
Error ReadPiece(Connection& conn, ResponseParser& parser, const Deadline& wait, bool* overran) {
  auto bytes = conn.ReadSome(wait);
  if (!bytes.ok()) return bytes.error();
  if (bytes->empty()) {
    if (parser.body_runs_to_end() && !conn.EndConfirmed())
      return Error::New(
          "the server closed the connection without a TLS close_notify, so the body that runs to the "
          "connection's end may be cut short");
    if (Error err = parser.FinishAtEnd()) return err;
    return Error();
  }
  auto used = parser.Feed(*bytes);
  if (!used.ok()) return used.error();
  if (*used < bytes->size()) *overran = true;
  return Error();
}

// Reads one response into `parser`, whole or (with head_only) up to the end
// of its head. The value tells whether bytes beyond it arrived.
ErrorOr<bool> ReadResponse(Connection& conn, ResponseParser& parser, const ReadLimits& limits, bool head_only = false) {
  bool overran = false;
  std::optional<Clock::time_point> first_byte;
  while (!(head_only ? parser.head_complete() : parser.complete())) {
    if (Error err = ReadPiece(conn, parser, NextWait(parser, limits, first_byte), &overran)) return err;
    // An interim answer that was read past starts the wait afresh.
    if (!parser.started()) {
      first_byte.reset();
    } else if (!first_byte) {
      first_byte = Clock::now();
    }
  }
  return overran;
}

// Opens a tunnel to the target through the proxy with CONNECT. The proxy's
// answer is consumed here, so none of its headers reach the response.
Error ConnectTunnel(Connection& conn, const Proxy& proxy, const Target& target, const Deadline& deadline) {
  std::string authority = (target.name.find(':') != std::string::npos ? "[" + target.name + "]" : target.name) + ":" +
                          std::to_string(target.port);
  std::string head = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
  if (!proxy.user.empty()) head += "Proxy-Authorization: " + proxy.Authorization() + "\r\n";
  head += "\r\n";
  if (Error err = conn.WriteAll(head, [&] { return deadline; })) return err;
  // The proxy's answer is small; a refusal may carry a page of text.
  ResponseParser parser("CONNECT", ResponseLimits{.max_body = 1024 * 1024});
  auto overran = ReadResponse(conn, parser, ReadLimits{.total = deadline});
  if (!overran.ok()) return overran.error();
  int status = parser.response().status_code;
  if (status < 200 || status > 299)
    return Errorf("the proxy refused the tunnel to {}: HTTP status {}", authority, status);
  if (*overran) return Error::New("the proxy sent data before the tunnel was open");
  return Error();
}

std::string Millis(std::chrono::milliseconds ms) { return fmt::format("{} ms", ms.count()); }

// The deadlines of one send: the connect phase ends at the connect timeout
// or the total one, whichever comes first.
struct Deadlines {
  Deadline connect;
  Deadline total;
};

Deadlines MakeDeadlines(const TransportOptions& options) {
  Deadlines d;
  auto now = Clock::now();
  if (options.total_timeout.count() > 0) {
    d.total = {now + options.total_timeout, "total timeout of " + Millis(options.total_timeout)};
  }
  d.connect = d.total;
  if (options.connect_timeout.count() > 0) {
    auto at = now + options.connect_timeout;
    if (!d.total.at || at < *d.total.at) d.connect = {at, "connect timeout of " + Millis(options.connect_timeout)};
  }
  return d;
}

// Opens a connection for the target: directly or through the proxy, then
// TLS for https.
ErrorOr<std::unique_ptr<Connection>> Open(const Target& target, const std::optional<Proxy>& proxy,
                                          const TlsContext* tls, const Deadline& deadline) {
  auto conn = proxy ? Connection::Dial(proxy->host, proxy->port, deadline)
                    : Connection::Dial(target.name, target.port, deadline);
  if (proxy) {
    const std::string context = "proxy " + proxy->Display();
    if (!conn.ok()) return Error::Wrap(conn.error(), context);
    if (target.scheme == "https") {
      if (Error err = ConnectTunnel(**conn, *proxy, target, deadline)) return Error::Wrap(err, context);
    }
  }
  if (!conn.ok()) return conn.error();
  if (tls) {
    if (Error err = (*conn)->StartTls(*tls, target.name, deadline)) return err;
  }
  return std::move(*conn);
}

}  // namespace

std::string HttpRequest::HostHeader() const {
  std::string_view h = host;
  if (EqualsIgnoreCase(scheme, "https") && h.ends_with(":443")) h.remove_suffix(4);
  if (EqualsIgnoreCase(scheme, "http") && h.ends_with(":80")) h.remove_suffix(3);
  return std::string(h);
}

std::string HttpRequest::Url() const {
  std::string url = scheme + "://" + host + (path.empty() ? "/" : path);
  if (!query.empty()) url += "?" + query;
  return url;
}

std::optional<std::string> HttpRequest::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  RemoveHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoreCase(h.first, name); });
}

std::optional<std::string> HttpResponse::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::string Url::BasePath() const {
  std::string_view base = path;
  if (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string Url::Text() const {
  std::string text = scheme + "://" + host;
  if (path != "/") text += path;
  return text;
}

ErrorOr<Url> ParseUrl(std::string_view text) {
  // A URL with user information may carry a password: messages show it
  // with that part masked.
  std::string shown(text);
  if (size_t at = shown.find('@'), sep = shown.find("://");
      at != std::string::npos && sep != std::string::npos && sep < at)
    shown.replace(sep + 3, at - sep - 3, "***");
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Errorf("invalid endpoint URL {:?}: no scheme", shown);
  std::string scheme = strings::AsciiStrToLower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return Errorf("invalid endpoint URL {:?}: scheme must be http or https", shown);
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of(" @\t\r\n") != std::string_view::npos)
    return Errorf("invalid endpoint URL {:?}: bad host", shown);
  if (rest.find_first_of("?#") != std::string_view::npos)
    return Errorf("invalid endpoint URL {:?}: query and fragment are not allowed", shown);
  // The parser's own message is not shown: it would repeat the URL.
  auto parsed = urls::Parse(text);
  if (!parsed.ok()) return Errorf("invalid endpoint URL {:?}: not a URL (a bad port, escape or character)", shown);
  std::string path = parsed->EscapedPath();
  // The host as written: the parser decodes escapes, the wire wants them.
  return Url{std::move(scheme), std::string(authority), path.empty() ? "/" : std::move(path)};
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = strings::AsciiStrToLower(urls::Hostname(host));
  if (IsLocalhostName(name)) return true;
  // Addresses only: a name such as 127.example.com may point anywhere.
  ipaddr::Addr addr;
  if (!ParseIpLiteral(name, &addr)) return false;
  if (addr.Is4()) return addr.As4()[0] == 127;
  std::array<uint8_t, 16> ipv6_loopback{};
  ipv6_loopback[15] = 1;
  return addr.As16() == ipv6_loopback;
}

Transport::Transport() = default;
Transport::~Transport() = default;

const Error& PermanentFailure() {
  static const Error kMark = Error::New("the failure would repeat");
  return kMark;
}

const Error& RequestWritten() {
  static const Error kMark = Error::New("the request was written");
  return kMark;
}

bool MayResend(const HttpRequest& request, const Error& failure) {
  return !failure.Is(PermanentFailure()) && (!failure.Is(RequestWritten()) || IsIdempotentMethod(request.method));
}

// What a streamed body needs: the connection and the parser it left, the
// body bytes already read and not yet taken, and where the connection goes
// when the body is done with it.
struct ResponseBody::State {
  std::unique_ptr<Connection> conn;
  std::unique_ptr<ResponseParser> parser;
  ReadLimits limits;
  std::string request_line;  // "GET https://...", for messages
  std::string pending;
  size_t pending_at = 0;
  bool overran = false;
  uint64_t bytes_read = 0;
  Error error;
  // Called once, when the body goes away, with the connection if it can
  // carry another request (else null).
  std::function<void(std::unique_ptr<Connection>)> release;
};

ResponseBody::ResponseBody(std::unique_ptr<State> state) : state_(std::move(state)) {}

ResponseBody::~ResponseBody() {
  State& s = *state_;
  const bool reusable = !s.error && s.parser->complete() && s.parser->reusable() && !s.overran;
  if (!reusable) s.conn.reset();
  if (s.release) s.release(std::move(s.conn));
}

bool ResponseBody::done() const { return state_->parser->complete() && state_->pending_at == state_->pending.size(); }

uint64_t ResponseBody::bytes_read() const { return state_->bytes_read; }

ErrorOr<size_t> ResponseBody::Read(char* buf, size_t n) {
  State& s = *state_;
  if (s.error) return s.error;
  if (n == 0) return size_t{0};
  while (s.pending_at == s.pending.size()) {
    s.pending.clear();
    s.pending_at = 0;
    if (s.parser->complete()) return size_t{0};
    Error err = ReadPiece(*s.conn, *s.parser, NextWait(*s.parser, s.limits, std::nullopt), &s.overran);
    if (!err) {
      s.parser->TakeBody(&s.pending);
      continue;
    }
    s.conn.reset();
    s.error = Error::Wrap(
        err, fmt::format("reading the response body of {} after {} bytes failed", s.request_line, s.bytes_read));
    return s.error;
  }
  size_t take = std::min(n, s.pending.size() - s.pending_at);
  std::memcpy(buf, s.pending.data() + s.pending_at, take);
  s.pending_at += take;
  s.bytes_read += take;
  return take;
}

ErrorOr<HttpResponse> Transport::Send(const HttpRequest& request, const TransportOptions& options) {
  return Exchange(request, options, nullptr);
}

ErrorOr<StreamedResponse> Transport::SendStreamed(const HttpRequest& request, const TransportOptions& options) {
  StreamedResponse out;
  auto head = Exchange(request, options, &out.body);
  if (!head.ok()) return head.error();
  out.head = std::move(*head);
  return out;
}

ErrorOr<HttpResponse> Transport::Exchange(const HttpRequest& request, const TransportOptions& options,
                                          std::unique_ptr<ResponseBody>* streamed) {
  bool written = false;  // by any attempt of this call
  auto fail = [&](const Error& detail) {
    Error failure = Error::Wrap(detail, fmt::format("send request failed: {} {}", request.method, request.Url()));
    return written ? failure.WithMark(RequestWritten()) : failure;
  };
  auto target_or = ParseTarget(request);
  if (!target_or.ok()) return fail(target_or.error());
  const Target& target = *target_or;
  auto proxy = ProxyFor(target.scheme, target.name, target.port);
  if (!proxy.ok()) return fail(proxy.error().WithMark(PermanentFailure()));
  std::optional<Proxy> forward_proxy;
  if (*proxy && target.scheme == "http") forward_proxy = **proxy;

  auto head_or = WriteHead(request, forward_proxy);
  if (!head_or.ok()) return fail(head_or.error());
  std::string& head = *head_or;
  std::string_view body = HasBody(request.method) ? std::string_view(request.body) : std::string_view();
  // Small bodies go out in the same write as the head.
  if (body.size() <= 64 * 1024) {
    head.append(body);
    body = {};
  }

  const TlsContext* tls = nullptr;
  if (target.scheme == "https") {
    if (!tls_ || tls_ca_bundle_ != options.ca_bundle) {
      tls_.reset();
      auto tls_or = TlsContext::New(options.ca_bundle);
      if (!tls_or.ok()) return fail(tls_or.error());
      tls_ = std::move(*tls_or);
      tls_ca_bundle_ = options.ca_bundle;
    }
    tls = tls_.get();
  }
  std::string key = fmt::format("{}|{}|{}|{}|{}", target.scheme, target.name, target.port,
                                *proxy ? (*proxy)->Display() + (*proxy)->password : "", tls ? options.ca_bundle : "");

  Deadlines deadlines = MakeDeadlines(options);
  auto write_deadline = [&] {
    if (options.idle_timeout.count() <= 0) return deadlines.total;
    return Deadline::Earlier(deadlines.total,
                             {Clock::now() + options.idle_timeout, "idle timeout of " + Millis(options.idle_timeout)});
  };
  const ReadLimits read_limits{deadlines.total, options.response_head_timeout, options.idle_timeout};
  const ResponseLimits response_limits =
      streamed ? ResponseLimits{.max_body = std::numeric_limits<size_t>::max(), .stream_body = true}
               : ResponseLimits{.max_body = options.max_response_body};
  bool announced = false;
  for (bool first = true;; first = false) {
    bool reused = conn_ && conn_key_ == key && conn_->Reusable();
    if (!reused) {
      conn_.reset();
      auto opened = Open(target, *proxy, tls, deadlines.connect);
      if (!opened.ok()) return fail(opened.error());
      conn_ = std::move(*opened);
      conn_key_ = key;
    }
    if (!announced && options.on_request_write) options.on_request_write();
    announced = true;
    const size_t written_before = conn_->bytes_written();
    Error err = conn_->WriteAll(head, write_deadline);
    if (!err && !body.empty()) err = conn_->WriteAll(body, write_deadline);
    const bool wrote = conn_->bytes_written() > written_before;
    written = written || wrote;
    auto parser_owner = std::make_unique<ResponseParser>(request.method, response_limits);
    ResponseParser& parser = *parser_owner;
    if (!err) {
      auto overran = ReadResponse(*conn_, parser, read_limits, streamed != nullptr);
      if (overran.ok() && streamed) {
        auto state = std::make_unique<ResponseBody::State>();
        parser.TakeBody(&state->pending);
        state->overran = *overran;
        state->conn = std::move(conn_);
        state->limits = read_limits;
        state->request_line = request.method + " " + request.Url();
        state->release = [this, key](std::unique_ptr<Connection> conn) {
          conn_ = std::move(conn);
          conn_key_ = key;
        };
        HttpResponse head = parser.TakeResponse();
        state->parser = std::move(parser_owner);
        streamed->reset(new ResponseBody(std::move(state)));
        return head;
      }
      if (overran.ok()) {
        if (!parser.reusable() || *overran) conn_.reset();
        return parser.TakeResponse();
      }
      err = overran.error();
    }
    conn_.reset();
    // A kept connection that the server closed while it was idle fails
    // before any answer. The request goes once more on a new connection
    // only when the server cannot have acted on it: nothing was written, or
    // repeating it changes nothing.
    bool stale = reused && first && !err.Is(TimedOut()) && !parser.started();
    if (stale && (!wrote || IsIdempotentMethod(request.method))) continue;
    return fail(err);
  }
}

ErrorOr<StreamedResponse> TransportPool::SendStreamed(const HttpRequest& request, const TransportOptions& options) {
  std::unique_ptr<Transport> transport;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      transport = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!transport) transport = std::make_unique<Transport>();
  auto result = transport->SendStreamed(request, options);
  if (!result.ok()) {
    GiveBack(std::move(transport));
    return result;
  }
  // The transport travels with the body and comes back with its connection.
  auto& release = result->body->state_->release;
  release = [inner = std::move(release), this, raw = transport.release()](std::unique_ptr<Connection> conn) {
    inner(std::move(conn));
    GiveBack(std::unique_ptr<Transport>(raw));
  };
  return result;
}

void TransportPool::GiveBack(std::unique_ptr<Transport> transport) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(transport));
}

ErrorOr<HttpResponse> TransportPool::Send(const HttpRequest& request, const TransportOptions& options) {
  std::unique_ptr<Transport> transport;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      transport = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!transport) transport = std::make_unique<Transport>();
  auto result = transport->Send(request, options);
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(transport));
  return result;
}

}  // namespace sorvik::awshttp
