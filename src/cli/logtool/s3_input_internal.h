// The s3:// arguments of `logtool parse`: each is resolved, before anything
// is read, to the objects it names (one object, or every object under a
// prefix in key order), and each object becomes an input of its own, read
// through an InputStream as a file is, a few objects requested ahead.
#ifndef SORVIK_CLI_LOGTOOL_S3_INPUT_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_S3_INPUT_INTERNAL_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awsclient/session.h"
#include "aws/s3/s3.h"
#include "cli/inputstream/inputstream.h"
#include "cli/logtool/reader_internal.h"
#include "core/errors/errors.h"

namespace sorvik::logtool {

// "s3://..." names an S3 location, never a file.
bool IsS3Argument(std::string_view argument);

// Objects of one bucket that follow each other among the inputs (the
// objects of one argument, or of several naming the same bucket in a row),
// opened in their order by one s3::ObjectSequence, which requests the next
// few while one is read.
class S3Run {
 public:
  S3Run(const s3::Client& client, std::string bucket) : client_(client), bucket_(std::move(bucket)) {}

  const std::string& bucket() const { return bucket_; }
  void Add(s3::Object object) { objects_.push_back(std::move(object)); }

  // The body of the next object of the run, as a byte source that resumes
  // a lost connection itself. An object that cannot be opened gives its
  // error (which starts with its s3:// URI) and the next call goes on with
  // the following object. Called in the objects' order, by one thread at a
  // time.
  ErrorOr<std::unique_ptr<inputstream::Source>> OpenNext();

 private:
  const s3::Client& client_;
  const std::string bucket_;
  std::vector<s3::Object> objects_;
  std::unique_ptr<s3::ObjectSequence> sequence_;  // from the first OpenNext to the last
  size_t opened_ = 0;
};

// The S3 side of one run: the session and client (made only when an s3://
// argument is present, so a run of local files never reads the AWS
// configuration) and the runs of objects the inputs point into.
class S3Inputs {
 public:
  // `region`, when not empty, overrides the session's.
  explicit S3Inputs(const std::string& region);
  S3Inputs(const S3Inputs&) = delete;
  S3Inputs& operator=(const S3Inputs&) = delete;

  // Appends the objects that `argument` names to `inputs`, each with its
  // size, or one input that fails with the reason nothing can be read
  // there: the service's code and message ("s3://b/p: NoSuchBucket: ..."),
  // a credential failure, an empty prefix.
  void Expand(const std::string& argument, std::vector<Input>& inputs);

 private:
  std::optional<awsclient::Session> session_;
  Error session_error_;
  std::unique_ptr<s3::Client> client_;
  std::vector<std::unique_ptr<S3Run>> runs_;
};

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_S3_INPUT_INTERNAL_H_
