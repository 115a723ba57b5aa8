// Feeds arbitrary bytes to the HTTP response parser, once whole, once in
// pieces whose sizes the input chooses, and once in those pieces with the
// body streamed (taken after every piece), and checks what must hold
// whatever a server sends:
//   - every way gives the same outcome: the same error, or the same response
//     taking the same number of bytes;
//   - a streamed body is never held longer than the piece it came in;
//   - the body never grows past its limit, and a complete sized body is
//     exactly as long as its declared length;
//   - every error is one non-empty line of printable ASCII that starts like
//     the parser's messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aws/awshttp/response_parser_internal.h"

namespace {

using sorvik::awshttp::HttpResponse;
using sorvik::awshttp::ResponseLimits;
using sorvik::awshttp::ResponseParser;

constexpr ResponseLimits kLimits{.max_line = 256, .max_head = 1024, .max_body = 4096};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Outcome {
  std::string error;
  bool complete = false;
  size_t used = 0;
  HttpResponse response;
};

void CheckError(const std::string& message) {
  Check(!message.empty(), "an error has a message");
  for (unsigned char c : message) Check(c >= 0x20 && c < 0x7f, "an error is one line of printable ASCII");
  bool known = message.starts_with("malformed HTTP response: ") || message.starts_with("the response body ") ||
               message.starts_with("the server closed the connection");
  Check(known, "an error starts like the parser's messages");
}

// `piece_sizes` picks the size of each piece in turn (1 to 16 bytes); empty
// means all at once.
Outcome Run(std::string_view method, std::string_view wire, std::string_view piece_sizes, bool stream = false) {
  ResponseLimits limits = kLimits;
  limits.stream_body = stream;
  ResponseParser parser(method, limits);
  Outcome out;
  std::string streamed;
  size_t turn = 0;
  while (out.used < wire.size() && !parser.complete()) {
    size_t size =
        piece_sizes.empty() ? wire.size() : 1 + (static_cast<uint8_t>(piece_sizes[turn++ % piece_sizes.size()]) & 15);
    std::string_view piece = wire.substr(out.used, size);
    auto used = parser.Feed(piece);
    Check(parser.body_size() <= kLimits.max_body, "the body stays within its limit");
    if (!used.ok()) {
      out.error = used.error().message();
      CheckError(out.error);
      Check(parser.failed(), "an error leaves the parser failed");
      return out;
    }
    Check(*used <= piece.size(), "the parser takes no more than it was given");
    if (stream) {
      size_t before = streamed.size();
      parser.TakeBody(&streamed);
      Check(streamed.size() - before <= piece.size(), "a streamed body holds no more than one piece");
      Check(parser.body_size() == streamed.size(), "the streamed body counts what was taken");
    }
    Check(*used == piece.size() || parser.complete(), "only a complete response leaves bytes over");
    out.used += *used;
    if (*used < piece.size()) break;
  }
  if (!parser.complete()) {
    sorvik::Error end = parser.FinishAtEnd();
    if (end) {
      out.error = end.message();
      CheckError(out.error);
      return out;
    }
  }
  out.complete = parser.complete();
  Check(out.complete, "without an error the response is complete at the end of the stream");
  if (stream) parser.TakeBody(&streamed);
  out.response = parser.TakeResponse();
  if (stream) {
    Check(out.response.body.empty(), "a streamed body is all taken");
    out.response.body = std::move(streamed);
  }
  if (auto length = out.response.GetHeader("content-length");
      length && !out.response.GetHeader("transfer-encoding") && method != "HEAD" && out.response.status_code >= 200 &&
      out.response.status_code != 204 && out.response.status_code != 304 && length->find(',') == std::string::npos) {
    Check(out.response.body.size() == std::strtoull(length->c_str(), nullptr, 10),
          "a sized body is exactly as long as declared");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the method and how many of the following bytes
  // choose piece sizes; the rest is what the server sent.
  std::string_view method = data[0] & 1 ? "HEAD" : "POST";
  size_t choosers = std::min<size_t>((data[0] >> 1) & 7, size - 1);
  std::string_view pieces(reinterpret_cast<const char*>(data) + 1, choosers);
  std::string_view wire(reinterpret_cast<const char*>(data) + 1 + choosers, size - 1 - choosers);

  Outcome whole = Run(method, wire, "");
  const std::string_view sizes = pieces.empty() ? std::string_view("\x00", 1) : pieces;
  for (bool stream : {false, true}) {
    Outcome split = Run(method, wire, sizes, stream);
    Check(whole.error == split.error, "pieces give the same error as the whole");
    Check(whole.complete == split.complete, "pieces complete as the whole does");
    if (whole.complete) {
      Check(whole.used == split.used, "pieces take as many bytes as the whole");
      Check(whole.response.status_code == split.response.status_code, "same status");
      Check(whole.response.headers == split.response.headers, "same header fields");
      Check(whole.response.body == split.response.body, "same body");
    }
  }
  return 0;
}
