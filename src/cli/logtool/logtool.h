// logtool: lists the registered log types, prints the Glue columns of their
// tables and parses JSON lines of a log type into rows.
#ifndef SORVIK_CLI_LOGTOOL_LOGTOOL_H_
#define SORVIK_CLI_LOGTOOL_LOGTOOL_H_

#include <cstdio>
#include <string>
#include <vector>

namespace sorvik::logtool {

// Exit statuses.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;  // a line failed, or an input could not be read
inline constexpr int kExitUsage = 2;   // bad command line or unknown log type

// Runs the command line (without the program name); returns the exit status.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_LOGTOOL_H_
