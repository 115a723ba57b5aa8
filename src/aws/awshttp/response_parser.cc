#include "aws/awshttp/response_parser_internal.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "aws/awshttp/ascii_internal.h"
#include "core/strings/strings.h"

namespace sorvik::awshttp {
namespace {

Error Malformed(std::string_view what) { return Errorf("malformed HTTP response: {}", what); }

Error BodyTooLarge(size_t limit) { return Errorf("the response body is larger than the limit of {} bytes", limit); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ResponseParser::ResponseParser(std::string_view request_method, ResponseLimits limits)
    : method_(request_method), limits_(limits) {}

bool ResponseParser::head_complete() const {
  return state_ != State::kStatusLine && state_ != State::kHeaderLine && state_ != State::kFailed;
}

Error ResponseParser::Fail(Error error) {
  state_ = State::kFailed;
  error_ = std::move(error);
  return error_;
}

ErrorOr<size_t> ResponseParser::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return error_;
  size_t used = 0;
  while (used < bytes.size() && state_ != State::kDone) {
    std::string_view rest = bytes.substr(used);
    started_ = true;
    switch (state_) {
      case State::kSizedBody:
      case State::kChunkData: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
        if (Error err = AppendBody(rest.substr(0, take))) return Fail(err);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = state_ == State::kSizedBody ? State::kDone : State::kChunkDataEnd;
        break;
      }
      case State::kBodyToEnd:
        if (Error err = AppendBody(rest)) return Fail(err);
        used += rest.size();
        break;
      default: {  // a state that reads lines
        size_t newline = rest.find('\n');
        size_t piece = newline == std::string_view::npos ? rest.size() : newline;
        if (dropping_) {
          size_t& size = response_.dropped_headers.back().size;
          dropped_bytes_ += piece;
          size += piece;
          if (dropped_bytes_ > limits_.max_dropped) return Fail(Malformed("header block too large"));
          if (piece != 0) dropped_cr_ = rest[piece - 1] == '\r';
          used += piece;
          if (newline == std::string_view::npos) break;
          ++used;
          if (dropped_cr_) --size;  // the line's ending, not the field's
          dropping_ = false;
          break;
        }
        // One more byte than the limit may be a CR that ends the line.
        if (line_.size() + piece > limits_.max_line + 1) {
          if (state_ != State::kHeaderLine) return Fail(Malformed("line too long"));
          size_t keep = limits_.max_line + 1 - line_.size();
          line_.append(rest.substr(0, keep));
          used += keep;
          if (Error err = StartDroppingField()) return Fail(err);
          break;
        }
        line_.append(rest.substr(0, piece));
        used += piece;
        if (newline == std::string_view::npos) break;
        ++used;
        std::string line = std::move(line_);
        line_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > limits_.max_line) return Fail(Malformed("line too long"));
        if (Error err = OnLine(line)) return Fail(err);
        break;
      }
    }
  }
  return used;
}

Error ResponseParser::FinishAtEnd() {
  switch (state_) {
    case State::kDone: return Error();
    case State::kFailed: return error_;
    case State::kBodyToEnd: state_ = State::kDone; return Error();
    case State::kStatusLine:
    case State::kHeaderLine:
      return Fail(Error::New(started() ? "the server closed the connection before the response was complete"
                                       : "the server closed the connection without answering"));
    default: return Fail(Error::New("the server closed the connection before the whole body arrived"));
  }
}

Error ResponseParser::OnLine(std::string_view line) {
  switch (state_) {
    case State::kStatusLine: return OnStatusLine(line);
    case State::kHeaderLine: return OnHeaderLine(line);
    case State::kChunkSize: return OnChunkSize(line);
    case State::kChunkDataEnd:
      if (!line.empty()) return Malformed("chunk longer than its size");
      state_ = State::kChunkSize;
      return Error();
    case State::kTrailerLine:
      if (line.empty()) {
        state_ = State::kDone;
        return Error();
      }
      // Trailer fields join the header fields, as they arrive.
      return AddHeaderField(line, &trailer_bytes_);
    default: return Malformed("unexpected line");  // not reached: the other states read bytes
  }
}

Error ResponseParser::OnStatusLine(std::string_view line) {
  // HTTP/1.x SP 3DIGIT [SP reason]
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !IsDigit(line[7]) || line[8] != ' ' || !IsDigit(line[9]) ||
      !IsDigit(line[10]) || !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
    return Malformed(fmt::format("bad status line \"{}\"", ascii::Printable(line)));
  http10_ = line[7] == '0';
  response_.status_code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  response_.headers.clear();
  response_.dropped_headers.clear();
  head_bytes_ = line.size();
  state_ = State::kHeaderLine;
  return Error();
}

Error ResponseParser::OnHeaderLine(std::string_view line) {
  if (!line.empty()) return AddHeaderField(line, &head_bytes_);
  int status = response_.status_code;
  if (status >= 100 && status < 200 && status != 101) {
    // An interim answer; the final one follows.
    started_ = false;
    response_.headers.clear();
    response_.dropped_headers.clear();
    head_bytes_ = 0;
    state_ = State::kStatusLine;
    return Error();
  }
  return StartBody();
}

Error ResponseParser::AddHeaderField(std::string_view line, size_t* block_bytes) {
  *block_bytes += line.size();
  if (*block_bytes > limits_.max_head)
    return Malformed(state_ == State::kTrailerLine ? "trailer too large" : "header block too large");
  auto& headers = response_.headers;
  if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
    // An obsolete folded continuation of the previous field.
    headers.back().second.append(" ").append(ascii::Trim(line));
    return Error();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Error();  // not a field; ignored
  headers.emplace_back(strings::AsciiStrToLower(ascii::Trim(line.substr(0, colon))),
                       std::string(ascii::Trim(line.substr(colon + 1))));
  return Error();
}

Error ResponseParser::StartDroppingField() {
  size_t colon = line_.find(':');
  std::string_view name =
      colon == std::string::npos ? std::string_view() : ascii::Trim(std::string_view(line_).substr(0, colon));
  if (name.empty() || line_[0] == ' ' || line_[0] == '\t') return Malformed("line too long");
  response_.dropped_headers.push_back({strings::AsciiStrToLower(name), line_.size()});
  dropped_bytes_ += line_.size();
  dropped_cr_ = line_.back() == '\r';
  line_.clear();
  dropping_ = true;
  if (dropped_bytes_ > limits_.max_dropped) return Malformed("header block too large");
  return Error();
}

Error ResponseParser::StartBody() {
  const int status = response_.status_code;
  std::optional<std::string> connection = response_.GetHeader("connection");
  keep_alive_ = http10_ ? connection && ascii::HasToken(*connection, "keep-alive")
                        : !(connection && ascii::HasToken(*connection, "close"));
  if (status == 101) keep_alive_ = false;  // the connection now speaks something else
  if (method_ == "HEAD" || status == 204 || status == 304 || status < 200 || (method_ == "CONNECT" && status < 300)) {
    state_ = State::kDone;
    return Error();
  }

  if (std::optional<std::string> transfer_encoding = response_.GetHeader("transfer-encoding")) {
    std::string_view codings = ascii::Trim(*transfer_encoding);
    size_t comma = codings.rfind(',');
    std::string_view last = ascii::Trim(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
    if (strings::EqualsIgnoreCase(last, "chunked")) {
      state_ = State::kChunkSize;
      return Error();
    }
    // Another final coding: the body runs to the end of the connection.
    body_to_end_ = true;
    state_ = State::kBodyToEnd;
    return Error();
  }

  std::optional<uint64_t> length;
  for (const auto& [name, value] : response_.headers) {
    if (name != "content-length") continue;
    // "n" or a list of equal values "n, n", as some proxies merge them.
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view one = ascii::Trim(rest.substr(0, comma));
      if (one.empty() || one.size() > 18 || !std::all_of(one.begin(), one.end(), IsDigit))
        return Malformed(fmt::format("bad Content-Length \"{}\"", ascii::Printable(value)));
      uint64_t n = 0;
      for (char c : one) n = n * 10 + static_cast<uint64_t>(c - '0');
      if (length && *length != n) return Malformed("conflicting Content-Length values");
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!length) {
    body_to_end_ = true;
    state_ = State::kBodyToEnd;
    return Error();
  }
  if (*length > limits_.max_body)
    return Errorf("the response body of {} bytes is larger than the limit of {} bytes", *length, limits_.max_body);
  if (*length == 0) {
    state_ = State::kDone;
    return Error();
  }
  if (!limits_.stream_body) response_.body.reserve(static_cast<size_t>(*length));
  remaining_ = *length;
  state_ = State::kSizedBody;
  return Error();
}

Error ResponseParser::OnChunkSize(std::string_view line) {
  std::string_view size_text = ascii::Trim(line.substr(0, line.find(';')));
  if (size_text.empty() || size_text.size() > 15) return Malformed("bad chunk size");
  uint64_t size = 0;
  for (char c : size_text) {
    int digit = strings::HexDigitValue(c);
    if (digit < 0) return Malformed("bad chunk size");
    size = size * 16 + static_cast<uint64_t>(digit);
  }
  if (size == 0) {
    state_ = State::kTrailerLine;
    return Error();
  }
  if (size > limits_.max_body - body_bytes_) return BodyTooLarge(limits_.max_body);
  remaining_ = size;
  state_ = State::kChunkData;
  return Error();
}

Error ResponseParser::AppendBody(std::string_view bytes) {
  if (bytes.size() > limits_.max_body - body_bytes_) return BodyTooLarge(limits_.max_body);
  response_.body.append(bytes);
  body_bytes_ += bytes.size();
  return Error();
}

}  // namespace sorvik::awshttp
