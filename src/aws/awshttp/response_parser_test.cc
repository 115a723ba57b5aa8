/*
 * Checks the response parser on literal byte strings, without sockets. Parse drives a parser as
 * the transport would: it feeds pieces until the response completes, fails or leaves bytes over,
 * then ends the stream if asked, and gathers what the parser reports in an Outcome. The table
 * tests run each wire text whole and in small pieces and expect the same result, since where the
 * network splits the bytes must not matter. One test calls the parser directly to look at its
 * state between two Feeds.
 */
#include "aws/awshttp/response_parser_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::awshttp {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// What one run of Parse left behind. A response that is merely unfinished has complete false and
// an empty error, so a test that expects a failure must look at error and not only at complete.
struct Outcome {
  bool complete = false;
  bool reusable = false;
  std::string error;
  HttpResponse response;
  size_t used = 0;
};

// Feeds `wire` in pieces of `piece` bytes (0: all at once), then the end of
// the stream when `eof`.
Outcome Parse(std::string_view wire, size_t piece, bool eof, std::string_view method = "GET",
              ResponseLimits limits = {}) {
  ResponseParser parser(method, limits);
  Outcome out;
  // One byte more than the wire makes the first substr take all of it.
  if (piece == 0) piece = wire.size() + 1;
  while (out.used < wire.size() && !parser.complete() && !parser.failed()) {
    std::string_view next = wire.substr(out.used, piece);
    auto used = parser.Feed(next);
    if (!used.ok()) break;
    out.used += *used;
    // Fewer bytes taken than offered means the response ended inside this piece; the rest belongs
    // to whatever follows on the connection.
    if (*used < next.size()) break;
  }
  // The returned error can be dropped because the parser keeps it: the failed() branch below reads
  // it back for Feed and FinishAtEnd alike.
  if (eof && !parser.complete() && !parser.failed()) (void)parser.FinishAtEnd();
  out.complete = parser.complete();
  out.reusable = parser.reusable();
  if (parser.failed()) out.error = parser.Feed("x").error().message();  // the same error again
  // TakeResponse moves the response out of the parser, so it comes last.
  out.response = parser.TakeResponse();
  return out;
}

TEST(ResponseParser, EveryFramingReadWholeOrByteByByte) {
  struct Case {
    const char* name;
    std::string wire;
    // Needed only where neither a length nor chunks frame the body; the other cases must complete
    // on their own bytes.
    bool eof;
    int status;
    std::vector<Header> headers;
    std::string body;
    bool reusable;
  };
  // Chunk sizes are hexadecimal: B announces the 11 bytes of ", chunked!!", which after the 5 of
  // "hello" make a body of 16. The extension ;x=1 leaves no trace, and the trailer field is listed
  // after the header fields. A folded line joins its field with one space, and the length "3, 3"
  // is accepted because both values agree, while the header keeps the text as sent.
  const Case cases[] = {
      {"sized",
       "HTTP/1.1 200 OK\r\nX-Amz-Function-Error: Unhandled\r\nContent-Length: 5\r\n\r\nhello",
       false,
       200,
       {{"x-amz-function-error", "Unhandled"}, {"content-length", "5"}},
       "hello",
       true},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nB\r\n, chunked!!\r\n0\r\nX-T: t\r\n\r\n",
       false,
       200,
       {{"transfer-encoding", "chunked"}, {"x-t", "t"}},
       "hello, chunked!!",
       true},
      {"interim answers leave nothing behind",
       "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 202 Accepted\r\n"
       "Content-Length: 2\r\n\r\nok",
       false,
       202,
       {{"content-length", "2"}},
       "ok",
       true},
      {"to the end of the stream", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, 200, {}, "until the end", false},
      {"bare LF, folded field, equal repeated lengths",
       "HTTP/1.1 200 OK\nX-Fold: a\n  b\nContent-Length: 3, 3\n\nabc",
       false,
       200,
       {{"x-fold", "a b"}, {"content-length", "3, 3"}},
       "abc",
       true},
      {"server asks to close",
       "HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       false,
       503,
       {{"connection", "close"}, {"content-length", "0"}},
       "",
       false},
      {"HTTP/1.0 closes unless kept alive",
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
       false,
       200,
       {{"content-length", "1"}},
       "x",
       false},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, {}, "", true},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      Outcome o = Parse(c.wire, piece, c.eof);
      ASSERT_TRUE(o.complete) << o.error;
      EXPECT_EQ(o.response.status_code, c.status);
      EXPECT_EQ(o.response.headers, c.headers);
      EXPECT_EQ(o.response.body, c.body);
      EXPECT_EQ(o.reusable, c.reusable);
    }
  }
}

TEST(ResponseParser, TakesOnlyItsOwnBytesAndKnowsWhenNoBodyFollows) {
  const std::string two = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n";
  Outcome o = Parse(two, 0, false);
  EXPECT_TRUE(o.complete);
  // The head is 17 + 19 + 2 = 38 bytes and the body 2, so 40 are used and the second status line
  // is not taken.
  EXPECT_EQ(o.used, two.find("okHTTP") + 2);

  // A length announces a body that HEAD and a tunnel's answer do not carry.
  for (const char* method : {"HEAD", "CONNECT"}) {
    // No end of stream is given, so the response has to be complete at the blank line; after a GET
    // the parser would wait for ten more bytes.
    Outcome none = Parse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0, false, method);
    EXPECT_TRUE(none.complete) << method;
    EXPECT_EQ(none.response.body, "");
  }
}

TEST(ResponseParser, PhasesThatTheDeadlinesFollow) {
  ResponseParser p("GET", {});
  EXPECT_FALSE(p.started());
  ASSERT_TRUE(p.Feed("HTTP/1.1 100 Continue\r\n").ok());
  EXPECT_TRUE(p.started());
  ASSERT_TRUE(p.Feed("\r\n").ok());
  EXPECT_FALSE(p.started()) << "after an interim answer the wait starts afresh";
  ASSERT_TRUE(p.Feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n").ok());
  EXPECT_TRUE(p.started());
  EXPECT_FALSE(p.head_complete());
  ASSERT_TRUE(p.Feed("\r\na").ok());
  EXPECT_TRUE(p.head_complete());
  EXPECT_FALSE(p.complete());
  EXPECT_EQ(p.FinishAtEnd().message(), "the server closed the connection before the whole body arrived");
}

// A field too long for a header line is read past, not kept, and the answer
// stands: a large optional field (Lambda's log tail) must not cost the
// answer it came with.
TEST(ResponseParser, OverlongFieldsAreReadPastAndListed) {
  // The long fields have 18 + 60 = 78 and 7 + 30 = 37 bytes, together 115 and just within
  // max_dropped. The first alone exceeds max_head, so the test also shows that dropped bytes do
  // not count towards the head.
  const ResponseLimits small{.max_line = 32, .max_head = 64, .max_dropped = 120, .max_body = 8};
  const std::string wire = "HTTP/1.1 200 OK\r\nX-Amz-Log-Result: " + std::string(60, 'A') +
                           "\r\nContent-Length: 2\r\nX-Big: " + std::string(30, 'b') + "\n\r\nok";
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(piece);
    Outcome out = Parse(wire, piece, false, "GET", small);
    ASSERT_EQ(out.error, "");
    EXPECT_TRUE(out.complete);
    EXPECT_EQ(out.response.body, "ok");
    EXPECT_THAT(out.response.headers, ElementsAre(Pair("content-length", "2")));
    ASSERT_EQ(out.response.dropped_headers.size(), 2u);
    EXPECT_EQ(out.response.dropped_headers[0].name, "x-amz-log-result");
    EXPECT_EQ(out.response.dropped_headers[0].size, 78u);  // without the line's CR LF
    EXPECT_EQ(out.response.dropped_headers[1].name, "x-big");
    EXPECT_EQ(out.response.dropped_headers[1].size, 37u);
  }
}

TEST(ResponseParser, LimitsAndBrokenInput) {
  const ResponseLimits small{.max_line = 32, .max_head = 64, .max_dropped = 100, .max_body = 8};
  struct Case {
    std::string wire;
    bool eof;
    std::string want;
  };
  // The wanted text shows which limit is hit first. Forty filler bytes that name no field, or that
  // continue an earlier one, fail at max_line. X, Y and Z are named fields of 43 bytes each, read
  // past until their sum of 129 exceeds max_dropped. A, B and C are short enough singly, but with
  // the 15-byte status line they come to 78, over max_head. In the chunked body 5 + 4 = 9 exceeds
  // max_body, so the second size line fails before any of its data arrives.
  const Case cases[] = {
      {"", true, "the server closed the connection without answering"},
      {"HTTP/1.1 200 OK\r\nX-A", true, "the server closed the connection before the response was complete"},
      {"HTTP/1.1 200 OK" + std::string(40, ' '), false, "malformed HTTP response: line too long"},
      {"HTTP/1.1 200 OK\r\n" + std::string(40, 'a'), false, "malformed HTTP response: line too long"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n " + std::string(40, 'a'), false, "malformed HTTP response: line too long"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(40, ';'), false,
       "malformed HTTP response: line too long"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(40, 'a') + "\r\nY: " + std::string(40, 'a') +
           "\r\nZ: " + std::string(40, 'a') + "\r\n",
       false, "malformed HTTP response: header block too large"},
      {"HTTP/1.1 200 OK\r\nA: 1234567890123456789012\r\nB: 1234567890123456789012\r\nC: 1234567890\r\n", false,
       "malformed HTTP response: header block too large"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", false,
       "the response body of 9 bytes is larger than the limit of 8 bytes"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n4\r\n", false,
       "the response body is larger than the limit of 8 bytes"},
      {"HTTP/1.1 200 OK\r\n\r\n123456789", false, "the response body is larger than the limit of 8 bytes"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", false, "malformed HTTP response: bad Content-Length \"1e3\""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", false, "malformed HTTP response: bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", false,
       "malformed HTTP response: chunk longer than its size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(25, 't') +
           "\r\nU: " + std::string(25, 'u') + "\r\nV: " + std::string(25, 'v') + "\r\n",
       false, "malformed HTTP response: trailer too large"},
      {"\x16\x03\x01\x02\x7f\n", false, "malformed HTTP response: bad status line \"\\x16\\x03\\x01\\x02\\x7f\""},
      {"HTTP/1.1 2000 OK\r\n", false, "malformed HTTP response: bad status line \"HTTP/1.1 2000 OK\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.substr(0, 40));
    EXPECT_EQ(Parse(c.wire, 0, c.eof, "GET", small).error, c.want);
    // Byte by byte the parser sees the offending line only in parts, yet must end with the same
    // message.
    EXPECT_EQ(Parse(c.wire, 1, c.eof, "GET", small).error, c.want);
  }
}

}  // namespace
}  // namespace sorvik::awshttp
