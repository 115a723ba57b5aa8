/*
 * Turns one JSON line into one validated, stamped result. Each call makes a new event, points the
 * shared reader at the line, decodes, lets go of the line, validates, and only then fills the
 * result through the builder, so a failure at an earlier step leaves no half-filled result.
 * ParseLog and ParseLogInto share that path; the latter can reuse a result the caller already
 * holds. Reader, line source and builder persist between lines, so a parser serves one call at a
 * time. A process-wide validator checks events when the factory sets no function of its own.
 */
#include "logmodel/rows/parser.h"

#include <algorithm>
#include <cstring>

#include "core/text/text.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"

namespace sorvik::rows {

using sorviklog::Result;
using sorviklog::ResultBuilder;

namespace {

// The text reader a parser points at each line in turn.
struct LineSource {
  std::string_view rest;

  // Copies at most n bytes and drops them from rest, so repeated calls walk through the line: with
  // 1300 bytes left and n at 512, the calls return 512, 512, 276 and then 0.
  static std::ptrdiff_t Read(void* ctx, char* dst, size_t n) {
    auto* self = static_cast<LineSource*>(ctx);
    const size_t k = std::min(n, self->rest.size());
    std::memcpy(dst, self->rest.data(), k);
    self->rest.remove_prefix(k);
    return static_cast<std::ptrdiff_t>(k);
  }
};

class SimpleJSONParser final : public LogParser {
 public:
  SimpleJSONParser(const JSONParserFactory& f)
      : log_type_(f.LogType),
        version_(f.Version),
        new_event_(f.NewEvent),
        codec_(f.JSON != nullptr ? f.JSON : &JSON()),
        validate_(f.Validate),
        buffer_size_(static_cast<size_t>(std::max(f.ReadBufferSize, JSONParserFactory::kMinReadBufferSize))) {
    builder_.NextRowID = f.NextRowID;
    builder_.Now = f.Now;
    reader_.set_codec(codec_);
    reader_.set_max_depth(codec_->options().max_depth);
  }

  ErrorOr<std::vector<Result>> ParseLog(std::string_view line) override {
    std::vector<Result> out;
    if (Error err = ParseLogInto(line, out)) return err;
    return out;
  }

  Error ParseLogInto(std::string_view line, std::vector<Result>& out) override {
    // One result per line: the first one the list holds is reused.
    if (out.size() > 1) out.resize(1);
    Error err = ParseEvent(line, out);
    if (err) out.clear();
    return err;
  }

 private:
  // Leaves the line's result in out[0], reusing the result there if any.
  Error ParseEvent(std::string_view line, std::vector<Result>& out) {
    if (!new_event_) {
      return Errorf("failed to read {} JSON event: no event function", text::Quote(log_type_));
    }
    Any event = new_event_();
    // The smallest buffer is 512 bytes, so by default a 512-byte line is decoded in place while a
    // 513-byte one goes through the stream.
    if (line.size() <= buffer_size_) {
      // What the read buffer would hold whole is read where it lies.
      reader_.ResetLine(line);
    } else {
      source_.rest = line;
      reader_.ResetStream(&LineSource::Read, &source_, buffer_size_);
    }
    codec_->Decode(reader_, event.ref());
    if (reader_.failed()) {
      // The message is built before Release, which points the reader away from the line it failed
      // on.
      Error err = Error::Wrap(reader_.error(), fmt::format("failed to read {} JSON event", text::Quote(log_type_)));
      Release();
      return err;
    }
    Release();
    Error invalid = validate_ ? validate_(event) : ValidateStruct(event);
    if (invalid) {
      return Error::Wrap(invalid, fmt::format("log event {} validation failed", text::Quote(log_type_)));
    }
    if (out.empty()) out.emplace_back();
    builder_.FillResult(out.front(), log_type_, version_, std::move(event));
    return Error();
  }

  // The line is the caller's: forget it once read.
  void Release() {
    source_.rest = {};
    reader_.ResetBytes(std::string_view());
  }

  std::string log_type_;
  Int version_;
  std::function<Any()> new_event_;
  const json::JsonCodec* codec_;
  std::function<Error(const Any&)> validate_;
  size_t buffer_size_;
  ResultBuilder builder_;
  LineSource source_;
  jsonio::JsonReader reader_;
};

}  // namespace

Error LogParser::ParseLogInto(std::string_view line, std::vector<Result>& out) {
  out.clear();
  ErrorOr<std::vector<Result>> results = ParseLog(line);
  if (!results.ok()) return results.error();
  out = std::move(*results);
  return Error();
}

ErrorOr<std::unique_ptr<LogParser>> JSONParserFactory::NewParser(const Any&) const {
  return std::unique_ptr<LogParser>(std::make_unique<SimpleJSONParser>(*this));
}

std::unique_ptr<validate::Validator> NewValidator() {
  auto v = std::make_unique<validate::Validator>();
  null::RegisterValidators(*v);
  return v;
}

const validate::Validator& PackageValidator() {
  // Built once, on the first call, and never destroyed, so references to it stay valid through
  // program exit.
  static const validate::Validator* v = NewValidator().release();
  return *v;
}

void InitValidator() { (void)PackageValidator(); }

Error ValidateStruct(const Any& event) { return PackageValidator().Struct(event.ref()); }

}  // namespace sorvik::rows
