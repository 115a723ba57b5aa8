// ObjectReader (a body that resumes where its connection was lost) and
// ObjectSequence (readers requested ahead of time).
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "aws/s3/s3.h"
#include "core/strings/strings.h"

namespace sorvik::s3 {
namespace {

// The first byte a 206 answer holds, from "Content-Range: bytes F-L/T".
std::optional<uint64_t> RangeStart(const awshttp::HttpResponse& head) {
  auto range = head.GetHeader("content-range");
  if (!range || !range->starts_with("bytes ")) return std::nullopt;
  std::string_view text = std::string_view(*range).substr(6);
  uint64_t first = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), first);
  // "bytes 500-999/1000" gives 500. No digits, a number too large for 64 bits or a missing "-"
  // gives nullopt, which compares unequal to every offset, so Read refuses such an answer.
  if (ec != std::errc() || ptr == text.data() + text.size() || *ptr != '-') return std::nullopt;
  return first;
}

}  // namespace

// uri_ is built from the members, since the parameters are already moved from; bucket_ and object_
// must therefore be declared before it.
ObjectReader::ObjectReader(Client client, std::string bucket, Object object,
                           std::unique_ptr<awshttp::ResponseBody> body)
    : client_(std::move(client)),
      bucket_(std::move(bucket)),
      object_(std::move(object)),
      uri_(Uri(bucket_, object_.key)),
      body_(std::move(body)) {}

ObjectReader::~ObjectReader() = default;

// Returns 0 both at the end and on failure; error_ tells them apart, and either state is final. A
// lost connection stays hidden from the caller: the loop opens a new body at offset_ and reads on.
size_t ObjectReader::Read(char* dst, size_t n) {
  if (error_ || done_ || n == 0) return 0;
  Error lost;  // the last cut
  for (;;) {
    if (body_) {
      auto got = body_->Read(dst, n);
      if (got.ok() && *got > 0) {
        offset_ += *got;
        return *got;
      }
      if (got.ok()) {
        // The framing said the body was whole; its size must agree with
        // the object's.
        body_.reset();
        // A size of 0 skips the check. With size 1000, a clean end at byte 600 is an error and is
        // not resumed.
        if (object_.size != 0 && offset_ != object_.size) {
          error_ = Errorf("{}: the body ended at byte {} of {}", uri_, offset_, object_.size);
          return 0;
        }
        done_ = true;
        return 0;
      }
      lost = got.error();
      body_.reset();
    }
    // resumes_ counts over the reader's whole life, not per cut: with a limit of 3, the fourth cut
    // ends the reading.
    if (resumes_ >= client_.max_resumes_) {
      error_ = Errorf("{}: reading stopped at byte {} after {} resumes: {}", uri_, offset_, resumes_, lost.message());
      return 0;
    }
    if (object_.etag.empty()) {
      error_ = Errorf("{}: reading stopped at byte {} and cannot resume: the object has no ETag: {}", uri_, offset_,
                      lost.message());
      return 0;
    }
    ++resumes_;
    std::this_thread::sleep_for(client_.info_->retry.Backoff(resumes_));
    auto response = client_.Get(bucket_, object_, offset_, /*resuming=*/true);
    if (!response.ok()) {
      const Error& failure = response.error();
      error_ =
          failure.Is(ObjectChanged())
              ? Errorf("{}: the object changed while it was read, at byte {}: {}", uri_, offset_, failure.message())
              : Errorf("{}: resuming at byte {} failed: {}", uri_, offset_, failure.message());
      // The new error was built from the message text alone, so the mark is put on again for
      // callers that test for it.
      if (failure.Is(ObjectChanged())) error_ = error_.WithMark(ObjectChanged());
      return 0;
    }
    const int status = response->head.status_code;
    // At offset 0 no Range is sent, so a 200 is right. At offset 600 a 200 would deliver the first
    // 600 bytes twice.
    const bool whole = status == 200 && offset_ == 0;
    const bool from_offset = status == 206 && RangeStart(response->head) == offset_;
    if (!whole && !from_offset) {
      error_ =
          Errorf("{}: resuming at byte {}: the answer (HTTP status {}) does not start there", uri_, offset_, status);
      return 0;
    }
    body_ = std::move(response->body);
  }
}

ObjectSequence::ObjectSequence(const Client& client, std::string bucket, std::vector<Object> objects, size_t ahead)
    : client_(client), bucket_(std::move(bucket)), objects_(std::move(objects)), ahead_(std::max<size_t>(ahead, 1)) {}

// The tasks use this object's client, bucket and objects, so none may still run when the members
// go.
ObjectSequence::~ObjectSequence() {
  for (auto& f : in_flight_) f.wait();
}

void ObjectSequence::Fill() {
  // The object to be returned next and `ahead_` after it.
  while (requested_ < objects_.size() && requested_ < next_ + 1 + ahead_) {
    // The task keeps this pointer, so objects_ must not change size. With `ahead_` 2, the first
    // call requests objects 0, 1 and 2.
    const Object* object = &objects_[requested_++];
    in_flight_.push_back(std::async(std::launch::async, [this, object] { return client_.Open(bucket_, *object); }));
  }
}

// Gives the readers in the order of the objects, waiting for the front one if needed. A null
// reader marks the end; a failed Open is returned in its object's turn, and the next call goes on
// to the following object.
ErrorOr<std::unique_ptr<ObjectReader>> ObjectSequence::Next() {
  if (next_ >= objects_.size()) return std::unique_ptr<ObjectReader>();
  Fill();
  auto reader = in_flight_.front().get();
  in_flight_.pop_front();
  ++next_;
  Fill();  // keep `ahead_` requested while this one is read
  return reader;
}

}  // namespace sorvik::s3
