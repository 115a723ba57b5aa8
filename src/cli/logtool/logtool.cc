#include "cli/logtool/logtool.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "app/bootstrap/bootstrap.h"
#include "cli/flags/flags.h"
#include "cli/logtool/pipeline_internal.h"
#include "cli/version/version.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "logmodel/rows/parser.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::logtool {
namespace {

constexpr std::string_view kUsage =
    "usage: logtool <command> [options] [arguments]\n"
    "       logtool -version\n"
    "\n"
    "commands:\n"
    "  list                          every registered log type with its group and description\n"
    "  schema [-format json|yaml] NAME\n"
    "                                the Glue columns of the log type's table\n"
    "  parse [-threads N] [-max-line-bytes N] NAME [FILE...]\n"
    "                                parse JSON lines (from the files, or standard input when\n"
    "                                none is given or FILE is -) into one JSON row per line;\n"
    "                                gzip and zstd input is decompressed\n"
    "\n"
    "exit status: 0 success, 1 a line failed or an input could not be read, 2 usage error\n";

constexpr int kMaxThreads = 64;
constexpr int64_t kDefaultMaxLineBytes = 16 << 20;

// Messages may quote the command line, which is outside text too.
int UsageError(std::FILE* err, std::string_view message) {
  fmt::print(err, "logtool: {}\n\n{}", log::TerminalSafe(message), kUsage);
  return kExitUsage;
}

logtypes::EntryPtr FindEntry(std::string_view name) {
  for (const auto& g : bootstrap::LogTypeGroups()) {
    if (auto e = g->Find(name)) return e;
  }
  return nullptr;
}

// --- Command-line flags ----------------------------------------------------

// Parses a subcommand's options (args[0] is the subcommand). Options may stand
// anywhere before "--", since "logtool parse NAME -threads 4" reads
// naturally. -h and -help print the usage. Returns the exit status when the
// command must end here.
std::optional<int> ParseOptions(flags::FlagSet& set, const std::vector<std::string>& args,
                                std::FILE* out, std::FILE* err) {
  // Errors are printed below, with logtool's own usage text.
  std::ostringstream discarded;
  set.SetOutput(&discarded);
  set.SetUsage([] {});
  set.SetInterspersed(true);
  Error parsed = set.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed == flags::ErrHelp()) {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (parsed) return UsageError(err, parsed.message());
  return std::nullopt;
}

// --- list and schema ----------------------------------------------------------

int List(std::FILE* out) {
  struct Row {
    std::string name, group, description;
  };
  std::vector<Row> rows;
  size_t wn = 4, wg = 5;
  for (const auto& g : bootstrap::LogTypeGroups()) {
    std::vector<logtypes::EntryPtr> entries = g->Entries();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
    for (const auto& e : entries) {
      rows.push_back({e->Name(), g->Name(), e->Describe().Description});
      wn = std::max(wn, e->Name().size());
      wg = std::max(wg, g->Name().size());
    }
  }
  fmt::print(out, "{:<{}}  {:<{}}  {}\n", "NAME", wn, "GROUP", wg, "DESCRIPTION");
  for (const Row& r : rows) fmt::print(out, "{:<{}}  {:<{}}  {}\n", r.name, wn, r.group, wg, r.description);
  return kExitOK;
}

int Schema(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool schema");
  std::string format;
  options.StringVar(&format, "format", "json", "json or yaml");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  if (format != "json" && format != "yaml") {
    return UsageError(err, fmt::format("invalid -format {}: want json or yaml", text::Quote(format)));
  }
  const std::vector<std::string>& arguments = options.Args();
  if (arguments.size() != 1) return UsageError(err, "schema needs exactly one log type name");
  logtypes::EntryPtr entry = FindEntry(arguments[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(arguments[0]));
    return kExitUsage;
  }
  ErrorOr<std::vector<glueschema::Column>> cols = glueschema::InferColumns(entry->Schema().type());
  if (!cols.ok()) {
    fmt::print(err, "logtool: {}\n", cols.error().message());
    return kExitFailed;
  }
  if (format == "yaml") {
    std::string y = glueschema::ColumnsToYAML(*cols);
    if (y.empty() || y.back() != '\n') y.push_back('\n');
    std::fputs(y.c_str(), out);
  } else {
    ErrorOr<std::string> j = glueschema::ColumnsToJSON(*cols);
    if (!j.ok()) {
      fmt::print(err, "logtool: {}\n", j.error().message());
      return kExitFailed;
    }
    fmt::print(out, "{}\n", *j);
  }
  return kExitOK;
}

// --- parse ----------------------------------------------------------------------

int Parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool parse");
  std::string threads_text;
  options.StringVar(&threads_text, "threads", "1", "parser threads");
  std::string max_line_text;
  options.StringVar(&max_line_text, "max-line-bytes", std::to_string(kDefaultMaxLineBytes),
                    "longest line parsed, in bytes");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  int threads = 0;
  auto [p, ec] = std::from_chars(threads_text.data(), threads_text.data() + threads_text.size(), threads);
  if (ec != std::errc() || p != threads_text.data() + threads_text.size() || threads < 1 ||
      threads > kMaxThreads) {
    return UsageError(err, fmt::format("invalid -threads {}: want a number from 1 to {}",
                                       text::Quote(threads_text), kMaxThreads));
  }
  int64_t max_line_bytes = 0;
  auto [q, qec] = std::from_chars(max_line_text.data(), max_line_text.data() + max_line_text.size(), max_line_bytes);
  if (qec != std::errc() || q != max_line_text.data() + max_line_text.size() || max_line_bytes < 1) {
    return UsageError(err, fmt::format("invalid -max-line-bytes {}: want a positive number of bytes",
                                       text::Quote(max_line_text)));
  }
  const std::vector<std::string>& arguments = options.Args();
  if (arguments.empty()) return UsageError(err, "parse needs a log type name");
  logtypes::EntryPtr entry = FindEntry(arguments[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(arguments[0]));
    return kExitUsage;
  }
  std::vector<Input> inputs;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    inputs.push_back(a == "-" ? Input{a, "<stdin>", true} : Input{a, a, false});
  }
  if (inputs.empty()) inputs.push_back({"-", "<stdin>", true});

  std::vector<std::unique_ptr<rows::LogParser>> parsers;
  for (int i = 0; i < threads; ++i) {
    auto p = entry->NewParser(Any());
    if (!p.ok()) {
      fmt::print(err, "logtool: {}\n", p.error().message());
      return kExitFailed;
    }
    parsers.push_back(std::move(*p));
  }

  std::unique_ptr<Sink> sink = NewJsonSink(out);
  ParseSummary summary = ParseInputs(inputs, parsers, static_cast<size_t>(max_line_bytes), *sink, err);
  if (summary.write_error) {
    fmt::print(err, "logtool: {}\n", log::TerminalSafe(summary.write_error.message()));
    return kExitFailed;
  }
  fmt::print(err, "logtool: {} lines read, {} rows written, {} failed\n", summary.lines, summary.rows,
             summary.failures);
  return summary.failures > 0 || summary.input_failed ? kExitFailed : kExitOK;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return UsageError(err, "missing command");
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (cmd == "-version" || cmd == "--version") {
    fmt::print(out, "{}\n", version::Line("logtool"));
    return kExitOK;
  }
  if (cmd == "list") {
    flags::FlagSet options("logtool list");  // none but -h and -help
    if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
    if (!options.Args().empty()) return UsageError(err, "list takes no arguments");
    return List(out);
  }
  if (cmd == "schema") return Schema(args, out, err);
  if (cmd == "parse") return Parse(args, out, err);
  return UsageError(err, fmt::format("unknown command {}", text::Quote(cmd)));
}

}  // namespace sorvik::logtool
