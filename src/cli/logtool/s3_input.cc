#include "cli/logtool/s3_input_internal.h"

#include <utility>

#include <fmt/format.h>

#include "aws/awssession/awssession.h"
#include "core/log/log.h"

namespace sorvik::logtool {
namespace {

// An object's body under the decoders: one call of the reader per read of
// the stream, which resumes a lost connection below them.
class ObjectSource final : public inputstream::Source {
 public:
  explicit ObjectSource(std::unique_ptr<s3::ObjectReader> reader) : reader_(std::move(reader)) {}
  size_t Read(char* dst, size_t n) override { return reader_->Read(dst, n); }
  const Error& error() const override { return reader_->error(); }

 private:
  const std::unique_ptr<s3::ObjectReader> reader_;
};

}  // namespace

bool IsS3Argument(std::string_view argument) { return argument.starts_with("s3://"); }

ErrorOr<std::unique_ptr<inputstream::Source>> S3Run::OpenNext() {
  if (sequence_ == nullptr) sequence_ = std::make_unique<s3::ObjectSequence>(client_, bucket_, objects_);
  ErrorOr<std::unique_ptr<s3::ObjectReader>> reader = sequence_->Next();
  // The last object's reader is out: the sequence holds nothing more.
  if (++opened_ == objects_.size()) sequence_.reset();
  if (!reader.ok()) return reader.error();
  if (*reader == nullptr) return Error::New("no object left to open");  // never expected
  return std::unique_ptr<inputstream::Source>(std::make_unique<ObjectSource>(std::move(*reader)));
}

S3Inputs::S3Inputs(const std::string& region) {
  ErrorOr<awsclient::Session> session = awssession::New();
  if (!session.ok()) {
    session_error_ = session.error();
    return;
  }
  session_ = std::move(*session);
  // After the session is made, so that it wins over the environment and
  // the profile, as compact's -region does.
  if (!region.empty()) session_->config().region = region;
  client_ = std::make_unique<s3::Client>(*session_);
}

void S3Inputs::Expand(const std::string& argument, std::vector<Input>& inputs) {
  auto fail = [&](const Error& error) {
    inputs.push_back({.path = argument, .display = argument, .problem = log::TerminalSafe(error.message())});
  };
  if (session_error_) return fail(Error::Wrap(session_error_, argument));
  ErrorOr<s3::Location> location = s3::ParseUri(argument);
  if (!location.ok()) return fail(location.error());
  ErrorOr<std::vector<s3::Object>> objects = client_->Resolve(*location);
  if (!objects.ok()) return fail(objects.error());
  // Objects of the bucket that the inputs just before named join their
  // run, so they too are requested ahead.
  if (inputs.empty() || inputs.back().s3 == nullptr || inputs.back().s3->bucket() != location->bucket) {
    runs_.push_back(std::make_unique<S3Run>(*client_, location->bucket));
  }
  S3Run* run = runs_.back().get();
  for (s3::Object& object : *objects) {
    std::string uri = s3::Uri(location->bucket, object.key);
    inputs.push_back({.path = uri, .display = uri, .s3 = run, .size = object.size});
    run->Add(std::move(object));
  }
}

}  // namespace sorvik::logtool
