// Which build a program is: the line that `compact -version` and
// `logtool -version` print.
#ifndef SORVIK_CLI_VERSION_VERSION_H_
#define SORVIK_CLI_VERSION_VERSION_H_

#include <string>
#include <string_view>

namespace sorvik::version {

// The project version that CMake was given, e.g. "0.1.0".
std::string_view Project();

// What git said of the sources when they were built: the `git describe` text
// when a tag is reachable ("v0.1.0-3-g4a49fdb"), else "commit " and the short
// commit hash ("commit 4a49fdb"); either ends in "-dirty" when files differed
// from the commit. "commit unknown" for sources built without git (a tarball).
std::string_view Build();

// The one line a program prints for -version, without a line feed:
// "<program> <Project()> (<Build()>)", e.g. "compact 0.1.0 (commit 4a49fdb)".
std::string Line(std::string_view program);

}  // namespace sorvik::version

#endif  // SORVIK_CLI_VERSION_VERSION_H_
