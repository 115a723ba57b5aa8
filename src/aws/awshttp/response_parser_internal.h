// The HTTP/1.1 response parser of the transport, fed bytes as they arrive.
//
// It knows nothing of sockets: the transport reads what the connection
// offers and passes it to Feed until the response is complete, then asks
// whether the connection can carry another request. Everything a server
// sends is bounded: a line, the head (status line and header fields, and
// again the trailer) and the body each have a limit, so a broken or hostile
// server can make the client fail but never buffer without end.
//
//   ResponseParser parser("POST", limits);
//   while (!parser.complete()) {
//     ... read some bytes ...; at end of stream: error = parser.FinishAtEnd();
//     auto used = parser.Feed(bytes);  // an error names what was wrong
//   }
//   HttpResponse response = parser.TakeResponse();
//
// Interim 1xx answers (100 Continue and the like) are read past and leave
// nothing behind. Every error message is one line that starts with
// "malformed HTTP response: ", "the response body is larger than" or "the
// server closed the connection".
#ifndef SORVIK_AWS_AWSHTTP_RESPONSE_PARSER_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_RESPONSE_PARSER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "aws/awshttp/http.h"
#include "core/errors/errors.h"

namespace sorvik::awshttp {

struct ResponseLimits {
  // One line of the head, the trailer or a chunk-size line.
  size_t max_line = 64 * 1024;
  // The status line and header fields together; the trailer likewise.
  size_t max_head = 1024 * 1024;
  // A header field longer than max_line is read past and listed in
  // dropped_headers rather than failing the answer (a service may send a
  // large optional field, such as a log tail); these are all the bytes such
  // fields may take together.
  size_t max_dropped = 16 * 1024 * 1024;
  // The body as delivered (after de-chunking).
  size_t max_body = kDefaultMaxResponseBody;
  // The body is handed over in pieces rather than kept: after each Feed the
  // caller takes what arrived with TakeBody, so the parser holds no more
  // than the last piece it was fed.
  bool stream_body = false;
};

class ResponseParser {
 public:
  // `request_method` decides whether a body can follow: none after HEAD,
  // none after a 2xx answer to CONNECT.
  ResponseParser(std::string_view request_method, ResponseLimits limits);

  // Takes the next bytes of the stream and returns how many belong to this
  // response: all of them until it is complete, fewer when bytes beyond its
  // end arrived with it. After an error the parser takes nothing more.
  ErrorOr<size_t> Feed(std::string_view bytes);
  // The peer ended the stream: completes a body that runs to the end of the
  // connection; for any other unfinished response it is an error.
  Error FinishAtEnd();

  // Whether any byte of the current answer arrived (an interim answer
  // that was read past does not count).
  bool started() const { return started_; }
  // Whether the final status line and header fields have been read.
  bool head_complete() const;
  bool complete() const { return state_ == State::kDone; }
  // Whether the body is delimited by the end of the connection, so that
  // only the end of stream completes it.
  bool body_runs_to_end() const { return state_ == State::kBodyToEnd; }
  bool failed() const { return state_ == State::kFailed; }
  // Whether the connection can carry another request after this complete
  // response: the framing was known and the server did not ask to close.
  bool reusable() const { return complete() && keep_alive_ && !body_to_end_; }

  // Body bytes delivered so far (taken or not), as the body counts them.
  uint64_t body_size() const { return body_bytes_; }
  // With stream_body: appends the body bytes that arrived since the last
  // call to *out.
  void TakeBody(std::string* out) {
    out->append(response_.body);
    response_.body.clear();
  }
  // Valid once complete; header names in lower case, trailers appended.
  const HttpResponse& response() const { return response_; }
  HttpResponse TakeResponse() { return std::move(response_); }

 private:
  enum class State {
    kStatusLine,
    kHeaderLine,
    kSizedBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailerLine,
    kBodyToEnd,
    kDone,
    kFailed,
  };

  // Handles a complete line (without its line ending).
  Error OnLine(std::string_view line);
  Error OnStatusLine(std::string_view line);
  Error OnHeaderLine(std::string_view line);
  // Chooses how the body is framed once the head is complete.
  Error StartBody();
  Error OnChunkSize(std::string_view line);
  Error AddHeaderField(std::string_view line, size_t* block_bytes);
  Error AppendBody(std::string_view bytes);
  // Starts reading past an over-long header field whose first bytes are
  // line_ (at least max_line of them): fails when they name no field.
  Error StartDroppingField();
  Error Fail(Error error);

  std::string method_;
  ResponseLimits limits_;
  State state_ = State::kStatusLine;
  std::string line_;         // the unfinished line
  bool dropping_ = false;    // reading past an over-long header field
  bool dropped_cr_ = false;  // the last byte read past was a CR
  size_t dropped_bytes_ = 0;
  bool started_ = false;
  size_t head_bytes_ = 0;
  size_t trailer_bytes_ = 0;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool body_to_end_ = false;
  uint64_t remaining_ = 0;  // of the sized body or the current chunk
  uint64_t body_bytes_ = 0;
  HttpResponse response_;
  Error error_;
};

}  // namespace sorvik::awshttp

#endif  // SORVIK_AWS_AWSHTTP_RESPONSE_PARSER_INTERNAL_H_
