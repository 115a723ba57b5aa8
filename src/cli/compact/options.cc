/*
 * Turns the command line into a compaction window. DeclareFlags binds the flags to an Options,
 * PromptFlags asks for values still empty, and ValidateFlags parses the dates, splits the table
 * list and builds the summary. The prompts come before validation, which rejects a start date that
 * is still missing.
 */
#include "cli/compact/options.h"

#include <ostream>

#include <fmt/format.h>

#include "cli/prompt/prompt.h"
#include "core/text/text.h"

namespace sorvik::compact {

// The flags write through pointers into options, so options must outlive the parsing of the set.
void DeclareFlags(flags::FlagSet& set, Options& options, std::string program) {
  set.StringVar(&options.region, "region", "",
                "The AWS region where Sorvik exists (optional, defaults to session env vars)");
  set.StringVar(&options.tables, "tables", "",
                "Comma delimited list of log tables to process of the format "
                "<database>.<table>, defaults to all tables");
  set.StringVar(&options.start, "start", "", "Start date of the form YYYY-MM-DD");
  set.StringVar(&options.end, "end", "", "End date of the form YYYY-MM-DD, if not set then default to tomorrow");
  set.BoolVar(&options.reprocess, "reprocess", false, "If true, force a reprocessing of JSON to Parquet");
  set.BoolVar(&options.interactive, "interactive", true, "If true, prompt for required flags if not set");
  set.BoolVar(&options.verbose, "verbose", true, "Enable verbose logging");
  set.BoolVar(&options.check, "check", false,
              "Check the identity, region, function and permission, and print the payload, without running the "
              "compaction");
  set.BoolVar(&options.version, "version", false, "Print the version and exit");
  // The closure keeps a reference to the set, which must therefore stay in place while usage can
  // be printed; the program name is moved in and owned.
  set.SetUsage([&set, program = std::move(program)] { PrintUsage(set, program); });
}

void PrintUsage(const flags::FlagSet& set, std::string_view program) {
  std::string_view base = program;
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  set.Output() << fmt::format("{}: {}\nUsage:\n", base, kDescription);
  set.PrintDefaults();
}

// The first failed read ends the prompting, and answers already stored stay in options. With
// interactive off nothing is read.
Error PromptFlags(Options& options, std::istream& in, std::ostream& out) {
  if (!options.interactive) return {};
  if (options.tables.empty()) {
    auto answer = prompt::Read(in, out, kTablesPrompt);
    if (!answer.ok()) return answer.error();
    options.tables = std::move(*answer);
  }
  if (options.start.empty()) {
    auto answer = prompt::Read(in, out, kStartPrompt, {prompt::NonemptyValidator, prompt::DateValidator});
    if (!answer.ok()) return answer.error();
    options.start = std::move(*answer);
  }
  if (options.end.empty()) {
    auto answer = prompt::Read(in, out, kEndPrompt, {prompt::DateValidator});
    if (!answer.ok()) return answer.error();
    options.end = std::move(*answer);
  }
  return {};
}

// Empty pieces are kept: "a.b,,c.d" gives three pieces and "a.b," gives two, the last one empty.
// ValidateFlags then rejects the empty piece, while a wholly empty string gives no pieces and
// means all tables.
std::vector<std::string> SplitTables(std::string_view tables) {
  std::vector<std::string> pieces;
  if (tables.empty()) return pieces;
  for (;;) {
    size_t comma = tables.find(',');
    // On the last piece comma is npos, and substr then takes the rest of the text.
    pieces.emplace_back(tables.substr(0, comma));
    if (comma == std::string_view::npos) break;
    tables.remove_prefix(comma + 1);
  }
  return pieces;
}

// Equivalent to an unanchored search for ".+[.].+", whose '.' matches any
// character except a line feed: it is enough that some dot has a character
// other than a line feed right before and right after it.
bool IsTableName(std::string_view piece) {
  // The bounds leave out the first and last characters, so both neighbours exist: "a.b" matches at
  // index 1, while ".b" and "a." fail. Writing i + 1 < size also avoids unsigned underflow on an
  // empty piece.
  for (size_t i = 1; i + 1 < piece.size(); ++i) {
    if (piece[i] == '.' && piece[i - 1] != '\n' && piece[i + 1] != '\n') return true;
  }
  return false;
}

ErrorOr<Window> ValidateFlags(const Options& options, Instant now) {
  if (options.start.empty()) return Error::New("-start must be set");
  auto start = Instant::ParseDate(options.start);
  if (!start.ok()) return Error::New("cannot read -start");
  Instant end_day;
  if (!options.end.empty()) {
    auto end = Instant::ParseDate(options.end);
    if (!end.ok()) return Error::New("cannot read -end");
    end_day = *end;
  } else {
    end_day = now.UTC().Add(24 * kHour);
  }
  Window w;
  w.start = start->UTC();
  // The window ends at 23:00 UTC on the end day. With no end date and now at 10:30 on 5 March, the
  // day added gives 6 March 10:30, truncation gives 00:00, and the end is 6 March 23:00. The same
  // date for start and end is therefore a valid window.
  w.end = end_day.UTC().Truncate(24 * kHour).Add(23 * kHour);
  if (w.end.Before(w.start)) return Error::New("-end is before -start");
  w.tables = SplitTables(options.tables);
  for (const std::string& piece : w.tables) {
    if (!IsTableName(piece)) {
      return Error::New(fmt::format("table {} is not of the form <database>.<table>", piece));
    }
  }
  if (w.tables.empty()) {
    w.summary = fmt::format("compacting all tables from {} to {}", w.start, w.end);
  } else {
    w.summary = fmt::format("compacting tables {} from {} to {}", text::FormatList(w.tables), w.start, w.end);
  }
  return w;
}

}  // namespace sorvik::compact
