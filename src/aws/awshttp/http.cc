#include "aws/awshttp/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aws/awshttp/connection.h"
#include "aws/awshttp/proxy.h"

namespace sorvik::awshttp {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Limits on what a response head may hold, so that a broken or hostile
// server cannot make the client buffer without end.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxHead = 1024 * 1024;
// A Content-Length larger than this is not reserved up front.
constexpr size_t kMaxReserve = 64 * 1024 * 1024;

Failure Malformed(std::string_view what) { return Failure{fmt::format("malformed HTTP response: {}", what)}; }

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Where a request goes: scheme, host name (no brackets) and port.
struct Target {
  std::string scheme;
  std::string name;
  int port = 0;
};

std::optional<Failure> ParseTarget(const HttpRequest& request, Target* t) {
  t->scheme = Lower(request.scheme);
  if (t->scheme != "http" && t->scheme != "https")
    return Failure{fmt::format("unsupported scheme {:?}", request.scheme), false};
  std::string_view host = request.host;
  if (host.empty() || host.find_first_of(" \t\r\n/@?#") != std::string_view::npos)
    return Failure{fmt::format("invalid host {:?}", request.host), false};
  std::string_view port_text;
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos || (close + 1 < host.size() && host[close + 1] != ':'))
      return Failure{fmt::format("invalid host {:?}", request.host), false};
    t->name = std::string(host.substr(1, close - 1));
    if (close + 1 < host.size()) port_text = host.substr(close + 2);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
      return Failure{fmt::format("invalid host {:?}: an IPv6 address needs brackets", request.host), false};
    t->name = std::string(host.substr(0, colon));
    if (colon != std::string_view::npos) port_text = host.substr(colon + 1);
  }
  t->port = t->scheme == "https" ? 443 : 80;
  if (!port_text.empty() || host.ends_with(":")) {
    int port = 0;
    for (char c : port_text) {
      port = c >= '0' && c <= '9' && port < 100000 ? port * 10 + (c - '0') : -1;
      if (port < 0) break;
    }
    if (port < 1 || port > 65535) return Failure{fmt::format("invalid port in host {:?}", request.host), false};
    t->port = port;
  }
  if (t->name.empty()) return Failure{fmt::format("invalid host {:?}", request.host), false};
  return std::nullopt;
}

// The Host header as SigV4 signs it: the default port is left out.
std::string HostHeader(const HttpRequest& request) {
  std::string_view host = request.host;
  if (EqualsIgnoreCase(request.scheme, "https") && host.ends_with(":443")) host.remove_suffix(4);
  if (EqualsIgnoreCase(request.scheme, "http") && host.ends_with(":80")) host.remove_suffix(3);
  return std::string(host);
}

bool HasBody(std::string_view method) { return method != "GET" && method != "HEAD"; }

// The request as it goes on the wire: the caller's headers in their order,
// with Host first unless the caller set one, and Content-Length for methods
// that carry a body. Nothing else is added.
std::optional<Failure> WriteHead(const HttpRequest& request, const std::optional<Proxy>& forward_proxy,
                                 std::string* out) {
  if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos)
    return Failure{fmt::format("invalid method {:?}", request.method), false};
  std::string path = request.path.empty() ? "/" : request.path;
  if ((path + request.query).find_first_of(" \t\r\n") != std::string::npos)
    return Failure{"the path or query holds blanks or line breaks", false};
  out->append(request.method).append(" ");
  // A forward proxy needs the absolute form of the target.
  if (forward_proxy) out->append("http://").append(request.host);
  out->append(path);
  if (!request.query.empty()) out->append("?").append(request.query);
  out->append(" HTTP/1.1\r\n");
  if (!request.GetHeader("host")) out->append("Host: ").append(HostHeader(request)).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "content-length")) continue;  // written below, from the body
    // A line break inside a header would end it early and smuggle the rest.
    if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return Failure{fmt::format("invalid header {:?}", name), false};
    out->append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
  }
  if (forward_proxy && !forward_proxy->user.empty() && !request.GetHeader("proxy-authorization"))
    out->append("Proxy-Authorization: ").append(forward_proxy->Authorization()).append("\r\n");
  if (HasBody(request.method)) out->append(fmt::format("Content-Length: {}\r\n", request.body.size()));
  out->append("\r\n");
  return std::nullopt;
}

// Reads a status line and its header block; interim 1xx answers (100
// Continue and the like) are read past and leave nothing behind.
std::optional<Failure> ReadHead(Connection& conn, const Deadline& deadline, int* status, bool* http10,
                                std::vector<Header>* headers) {
  for (;;) {
    headers->clear();
    std::string line;
    if (auto f = conn.ReadLine(&line, kMaxLine, deadline)) return f;
    // HTTP/1.x SP 3DIGIT [SP reason]
    auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ' || !digit(7) || !digit(9) ||
        !digit(10) || !digit(11) ||
        (line.size() > 12 && line[12] != ' '))
      return Malformed(fmt::format("bad status line {:?}", line.substr(0, 80)));
    *http10 = line[7] == '0';
    *status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    size_t head_size = line.size();
    for (;;) {
      if (auto f = conn.ReadLine(&line, kMaxLine, deadline)) return f;
      if (line.empty()) break;
      head_size += line.size();
      if (head_size > kMaxHead) return Malformed("header block too large");
      if ((line[0] == ' ' || line[0] == '\t') && !headers->empty()) {
        // An obsolete folded continuation of the previous header.
        headers->back().second.append(" ").append(Trim(line));
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;  // not a header; ignored
      headers->emplace_back(Lower(Trim(std::string_view(line).substr(0, colon))),
                            std::string(Trim(std::string_view(line).substr(colon + 1))));
    }
    if (*status >= 100 && *status < 200 && *status != 101) continue;
    return std::nullopt;
  }
}

std::optional<Failure> ReadChunked(Connection& conn, const Deadline& deadline, HttpResponse* response) {
  for (;;) {
    std::string line;
    if (auto f = conn.ReadLine(&line, kMaxLine, deadline)) return f;
    std::string_view size_text = Trim(std::string_view(line).substr(0, line.find(';')));
    if (size_text.empty() || size_text.size() > 15) return Malformed("bad chunk size");
    size_t size = 0;
    for (char c : size_text) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return Malformed("bad chunk size");
      size = size * 16 + static_cast<size_t>(d);
    }
    if (size == 0) break;
    if (auto f = conn.ReadExact(size, &response->body, deadline)) return f;
    if (auto f = conn.ReadLine(&line, kMaxLine, deadline)) return f;
    if (!line.empty()) return Malformed("chunk longer than its size");
  }
  // Trailer fields join the headers, as they arrive.
  for (size_t head_size = 0;;) {
    std::string line;
    if (auto f = conn.ReadLine(&line, kMaxLine, deadline)) return f;
    if (line.empty()) return std::nullopt;
    head_size += line.size();
    if (head_size > kMaxHead) return Malformed("trailer too large");
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    response->headers.emplace_back(Lower(Trim(std::string_view(line).substr(0, colon))),
                                   std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
}

// Reads one response; `reusable` tells whether the connection can carry
// another request afterwards.
std::optional<Failure> ReadResponse(Connection& conn, const HttpRequest& request, const Deadline& deadline,
                                    HttpResponse* response, bool* reusable) {
  bool http10 = false;
  if (auto f = ReadHead(conn, deadline, &response->status_code, &http10, &response->headers)) return f;
  std::optional<std::string> connection_header = response->GetHeader("connection");
  *reusable = http10 ? connection_header && HasToken(*connection_header, "keep-alive")
                     : !(connection_header && HasToken(*connection_header, "close"));
  int status = response->status_code;
  if (request.method == "HEAD" || status == 204 || status == 304 || status < 200) return std::nullopt;

  std::optional<std::string> transfer_encoding = response->GetHeader("transfer-encoding");
  if (transfer_encoding) {
    std::string_view te = Trim(*transfer_encoding);
    size_t comma = te.rfind(',');
    if (EqualsIgnoreCase(Trim(comma == std::string_view::npos ? te : te.substr(comma + 1)), "chunked"))
      return ReadChunked(conn, deadline, response);
  } else {
    std::optional<size_t> length;
    for (const auto& [name, value] : response->headers) {
      if (name != "content-length") continue;
      std::string_view rest = value;
      while (true) {
        size_t comma = rest.find(',');
        std::string_view one = Trim(rest.substr(0, comma));
        if (one.empty() || one.size() > 18 ||
            !std::all_of(one.begin(), one.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return Malformed("bad Content-Length");
        size_t n = std::stoull(std::string(one));
        if (length && *length != n) return Malformed("conflicting Content-Length values");
        length = n;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    if (length) {
      response->body.reserve(std::min(*length, kMaxReserve));
      return conn.ReadExact(*length, &response->body, deadline);
    }
  }
  // No length given: the body runs to the end of the connection.
  *reusable = false;
  return conn.ReadToEnd(&response->body, deadline);
}

// Opens a tunnel to the target through the proxy with CONNECT. The proxy's
// answer is consumed here, so none of its headers reach the response.
std::optional<Failure> ConnectTunnel(Connection& conn, const Proxy& proxy, const Target& target,
                                     const Deadline& deadline) {
  std::string authority =
      (target.name.find(':') != std::string::npos ? "[" + target.name + "]" : target.name) + ":" +
      std::to_string(target.port);
  std::string head = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
  if (!proxy.user.empty()) head += "Proxy-Authorization: " + proxy.Authorization() + "\r\n";
  head += "\r\n";
  if (auto f = conn.WriteAll(head, deadline)) return f;
  int status = 0;
  bool http10 = false;
  std::vector<Header> headers;
  if (auto f = ReadHead(conn, deadline, &status, &http10, &headers)) return f;
  if (status < 200 || status > 299)
    return Failure{fmt::format("the proxy refused the tunnel to {}: HTTP status {}", authority, status)};
  return std::nullopt;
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
    if (!d.total.at || at < *d.total.at)
      d.connect = {at, "connect timeout of " + Millis(options.connect_timeout)};
  }
  return d;
}

// Opens a connection for the target: directly or through the proxy, then
// TLS for https.
std::optional<Failure> Open(const Target& target, const std::optional<Proxy>& proxy, const TlsContext* tls,
                            const Deadline& deadline, std::unique_ptr<Connection>* out) {
  std::unique_ptr<Connection> conn;
  if (proxy) {
    if (auto f = Connection::Dial(proxy->host, proxy->port, deadline, &conn)) {
      f->detail = fmt::format("proxy {}: {}", proxy->Display(), f->detail);
      return f;
    }
    if (target.scheme == "https") {
      if (auto f = ConnectTunnel(*conn, *proxy, target, deadline)) {
        f->detail = fmt::format("proxy {}: {}", proxy->Display(), f->detail);
        return f;
      }
    }
  } else if (auto f = Connection::Dial(target.name, target.port, deadline, &conn)) {
    return f;
  }
  if (tls) {
    if (auto f = conn->StartTls(*tls, target.name, deadline)) return f;
  }
  *out = std::move(conn);
  return std::nullopt;
}

}  // namespace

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

ErrorOr<Url> ParseUrl(std::string_view text) {
  // A URL with user information may carry a password: messages show it
  // with that part masked.
  std::string shown(text);
  if (size_t at = shown.find('@'), sep = shown.find("://");
      at != std::string::npos && sep != std::string::npos && sep < at)
    shown.replace(sep + 3, at - sep - 3, "***");
  Url url;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Errorf("invalid endpoint URL {:?}: no scheme", shown);
  url.scheme = Lower(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https")
    return Errorf("invalid endpoint URL {:?}: scheme must be http or https", shown);
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find_first_of("/?#");
  url.host = std::string(rest.substr(0, slash));
  if (url.host.empty() || url.host.find_first_of(" @\t\r\n") != std::string::npos)
    return Errorf("invalid endpoint URL {:?}: bad host", shown);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (path.find_first_of("?#") != std::string_view::npos)
    return Errorf("invalid endpoint URL {:?}: query and fragment are not allowed", shown);
  url.path = path.empty() ? "/" : std::string(path);
  return url;
}

std::string HostName(std::string_view host) {
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  size_t colon = host.rfind(':');
  return std::string(colon == std::string_view::npos ? host : host.substr(0, colon));
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = Lower(HostName(host));
  if (name == "localhost") return true;
  // Addresses only: a name such as 127.example.com may point anywhere.
  unsigned char addr[16];
  if (inet_pton(AF_INET, name.c_str(), addr) == 1) return addr[0] == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UriDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Transport::Transport() = default;
Transport::~Transport() = default;

std::optional<TransportError> Transport::Send(const HttpRequest& request,
                                              const TransportOptions& options,
                                              HttpResponse& response) {
  response = HttpResponse{};
  auto fail = [&](const Failure& f) {
    response = HttpResponse{};
    return TransportError{Errorf("send request failed: {} {}: {}", request.method, request.Url(), f.detail),
                          f.retryable};
  };
  Target target;
  if (auto f = ParseTarget(request, &target)) return fail(*f);
  auto proxy = ProxyFor(target.scheme, target.name, target.port);
  if (!proxy.ok()) return fail(Failure{proxy.error().message(), false});
  std::optional<Proxy> forward_proxy;
  if (*proxy && target.scheme == "http") forward_proxy = **proxy;

  std::string head;
  if (auto f = WriteHead(request, forward_proxy, &head)) return fail(*f);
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
      if (auto f = TlsContext::New(options.ca_bundle, &tls_)) return fail(*f);
      tls_ca_bundle_ = options.ca_bundle;
    }
    tls = tls_.get();
  }
  std::string key = fmt::format("{}|{}|{}|{}|{}", target.scheme, target.name, target.port,
                                *proxy ? (*proxy)->Display() + (*proxy)->password : "", tls ? options.ca_bundle : "");

  Deadlines deadlines = MakeDeadlines(options);
  for (bool first = true;; first = false) {
    bool reused = conn_ && conn_key_ == key && conn_->Reusable();
    if (!reused) {
      conn_.reset();
      if (auto f = Open(target, *proxy, tls, deadlines.connect, &conn_)) return fail(*f);
      conn_key_ = key;
    }
    size_t read_before = conn_->bytes_read();
    bool reusable = false;
    std::optional<Failure> f = conn_->WriteAll(head, deadlines.total);
    if (!f && !body.empty()) f = conn_->WriteAll(body, deadlines.total);
    if (!f) f = ReadResponse(*conn_, request, deadlines.total, &response, &reusable);
    if (!f) {
      if (!reusable) conn_.reset();
      return std::nullopt;
    }
    bool stale = reused && first && !f->timed_out && conn_->bytes_read() == read_before;
    conn_.reset();
    // A kept connection that the server closed meanwhile fails before any
    // answer arrives; the request goes once more on a fresh connection.
    if (!stale) return fail(*f);
    response = HttpResponse{};
  }
}

std::optional<TransportError> TransportPool::Send(const HttpRequest& request, const TransportOptions& options,
                                                  HttpResponse& response) {
  std::unique_ptr<Transport> transport;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      transport = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!transport) transport = std::make_unique<Transport>();
  auto result = transport->Send(request, options, response);
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(transport));
  return result;
}

}  // namespace sorvik::awshttp
