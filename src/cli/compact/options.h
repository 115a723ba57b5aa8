// The compact program's options, its prompts for missing values and the
// checks that turn them into a compaction window.
#ifndef SORVIK_CLI_COMPACT_OPTIONS_H_
#define SORVIK_CLI_COMPACT_OPTIONS_H_

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags/flags.h"
#include "core/errors/errors.h"
#include "core/instant/instant.h"

namespace sorvik::compact {

inline constexpr std::string_view kDescription = "compacts log data from JSON to Parquet";

inline constexpr std::string_view kTablesPrompt =
    "Enter comma delimited list of log tables to process of the format "
    "<database>.<table> (or <enter> to default to all tables): ";
inline constexpr std::string_view kStartPrompt = "Enter a day as YYYY-MM-DD to start date: ";
inline constexpr std::string_view kEndPrompt = "Enter a day as YYYY-MM-DD to end date (enter to default to tomorrow): ";

// Option values; empty texts mean "not given".
struct Options {
  std::string region;
  std::string tables;
  std::string start;
  std::string end;
  bool reprocess = false;
  bool interactive = true;
  bool verbose = true;
  bool check = false;    // a pre-flight check instead of a run
  bool version = false;  // print the version line and stop
};

// Declares the seven options of a run, -check and -version on `set`, bound to `options`, and installs the
// program's usage printer (which names `program`, the path as invoked).
void DeclareFlags(flags::FlagSet& set, Options& options, std::string program);

// The usage text: "<basename>: <description>\nUsage:\n" then the listing.
void PrintUsage(const flags::FlagSet& set, std::string_view program);

// Asks for the table list, start day and end day that were not given, unless
// interactive mode is off. Fails only when the input runs out before an
// answer arrives; the error names the prompt.
Error PromptFlags(Options& options, std::istream& in, std::ostream& out);

// The validated window and table list.
struct Window {
  Instant start;                    // midnight UTC of the start day
  Instant end;                      // 23:00:00 UTC of the end day
  std::vector<std::string> tables;  // pieces of -tables, untrimmed; empty for all
  std::string summary;              // the progress line describing the run
};

// Checks the options; `now` stands for the current time when -end is empty.
// An error's message is the fatal line to log.
ErrorOr<Window> ValidateFlags(const Options& options, Instant now);

// Splits at every comma; empty pieces stay. An empty text gives no pieces.
std::vector<std::string> SplitTables(std::string_view tables);

// Whether a table piece names <database>.<table>: a dot with at least one
// character (other than a line feed) on each side.
bool IsTableName(std::string_view piece);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_OPTIONS_H_
