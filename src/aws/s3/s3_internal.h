// The pieces of the S3 client that tests check on their own: addressing
// (which host and path a request goes to) and the ListObjectsV2 answer.
#ifndef SORVIK_AWS_S3_S3_INTERNAL_H_
#define SORVIK_AWS_S3_S3_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/awshttp/http.h"
#include "aws/s3/s3.h"
#include "core/errors/errors.h"

namespace sorvik::s3 {

// "auto", "path" or "virtual" (the profile's s3.addressing_style).
ErrorOr<AddressingStyle> ParseAddressingStyle(std::string_view text);

// Whether a bucket name can be the first label(s) of a host name, by
// botocore's rule (aws.isVirtualHostableS3Bucket): 3 to 63 characters,
// lower-case letters, digits and dashes, no dash at either end, not an
// IPv4 address; with `allow_dots`, every dot-separated label obeys that.
bool VirtualHostable(std::string_view bucket, bool allow_dots);

// Where a request for a bucket goes.
struct Address {
  std::string host;  // with the port, if the endpoint has one
  // The escaped path of the bucket's root: "" for virtual-hosted style
  // (plus the endpoint's own path), "/bucket" for path style. An object's
  // path is this, "/", and its escaped key.
  std::string bucket_path;
  bool virtual_hosted = false;
};
// Chooses the addressing as botocore does: path style when asked for, for
// an endpoint that is an IP address, for a bucket that cannot be a host
// name (dots allowed over plain http only) and, unless virtual-hosted style
// is asked for, for a configured endpoint; virtual-hosted style otherwise.
Address AddressFor(const awshttp::Url& endpoint, bool endpoint_configured, AddressingStyle style,
                   std::string_view bucket);

// A key as it goes in a path: each byte outside the unreserved set and "/"
// percent-encoded, so "a b/é" becomes "a%20b/%C3%A9".
std::string EscapeKey(std::string_view key);

// One page of a ListObjectsV2 answer, keys decoded (encoding-type=url).
struct ListPage {
  std::vector<Object> objects;
  bool truncated = false;
  std::string next_token;
};
// Reads the ListBucketResult document. Fails when it is not one, or when a
// Contents entry lacks its key or has a size that is not a number.
ErrorOr<ListPage> ParseListPage(std::string_view xml);

}  // namespace sorvik::s3

#endif  // SORVIK_AWS_S3_S3_INTERNAL_H_
