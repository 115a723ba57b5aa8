// The canonical forms of a request's path and query that Sign() builds its
// canonical request from.
#ifndef SORVIK_AWS_SIGV4_SIGV4_INTERNAL_H_
#define SORVIK_AWS_SIGV4_SIGV4_INTERNAL_H_

#include <string>
#include <string_view>

namespace sorvik::sigv4 {

// The canonical path for a path as sent on the wire.
std::string CanonicalPath(std::string_view path);
// The canonical query for a query as sent on the wire.
std::string CanonicalQuery(std::string_view query);

}  // namespace sorvik::sigv4

#endif  // SORVIK_AWS_SIGV4_SIGV4_INTERNAL_H_
