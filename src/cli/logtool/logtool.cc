/*
 * Turns a command line into the list, schema or parse command and returns its exit status. Run
 * picks the command, ParseOptions reads the flags that follow it, and FindEntry turns a log type
 * name into the entry whose schema and parsers the commands use. Schema prints columns inferred
 * from that schema, and NewParquet infers its file columns the same way, so that a printed table
 * fits the files written. Parse checks its options first, then resolves the inputs, makes the
 * parsers and the sink, and hands them to ParseInputs last, so that a mistake in the options costs
 * no reading. Results go to `out`; errors and the closing summary go to `err`.
 */
#include "cli/logtool/logtool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include <absl/time/time.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "app/bootstrap/bootstrap.h"
#include "cli/flags/flags.h"
#include "cli/logtool/pipeline_internal.h"
#include "cli/logtool/s3_input_internal.h"
#include "cli/logtool/sink_internal.h"
#include "cli/outputfile/outputfile.h"
#include "cli/version/version.h"
#include "core/log/log.h"
#include "core/text/text.h"
#include "lake/parquet/parquet.h"
#include "logmodel/rows/parser.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::logtool {
namespace {

// Must stay a view of a whole string literal: the help paths pass kUsage.data() to fputs, which
// reads up to the terminating NUL and ignores the view's length.
constexpr std::string_view kUsage =
    "usage: logtool <command> [options] [arguments]\n"
    "       logtool -version\n"
    "\n"
    "commands:\n"
    "  list                          every registered log type with its group and description\n"
    "  schema [-format json|yaml] NAME\n"
    "                                the Glue columns of the log type's table\n"
    "  schema -format ddl [-partition hour] [-location URI] NAME\n"
    "                                the table's CREATE EXTERNAL TABLE statement (Athena)\n"
    "  parse [-threads N] [-max-line-bytes N] NAME [FILE...]\n"
    "                                parse JSON lines (from the files, or standard input when\n"
    "                                none is given or FILE is -) into one JSON row per line;\n"
    "                                gzip and zstd input is decompressed\n"
    "  parse [-format json|parquet] [-o PATH] [-partition hour]\n"
    "        [-compression zstd|snappy|gzip|none] [-row-group-bytes N] NAME [FILE...]\n"
    "                                write the rows to the file PATH, whole or not at all;\n"
    "                                Parquet needs -o; with -partition hour PATH is a folder\n"
    "                                of Hive partitions by the UTC hour of s_event_time\n"
    "  parse [-region REGION] NAME s3://BUCKET/KEY|s3://BUCKET/PREFIX...\n"
    "                                read S3 objects among the inputs, in order: one object,\n"
    "                                or every object under a prefix in key order; -region\n"
    "                                overrides the AWS region of the session\n"
    "\n"
    "exit status: 0 success, 1 a line failed or an input could not be read, 2 usage error\n";

// Upper bound of -threads. Parse makes one parser per thread before it reads anything, so this
// also bounds the parsers of a run.
constexpr int kMaxThreads = 64;
// 16 << 20 is 16777216 bytes. Parse turns it into text as the flag's default, so the default goes
// through the same number check as a value from the command line.
constexpr int64_t kDefaultMaxLineBytes = 16 << 20;
// The row group is the unit of memory of Parquet output: the open files'
// buffered rows together stay about within it, so with the batches read
// ahead a run stays under 100 MB.
constexpr int64_t kDefaultRowGroupBytes = 32 << 20;

// Messages may quote the command line, which is outside text too.
int UsageError(std::FILE* err, std::string_view message) {
  // The escaping covers the message alone; kUsage is fixed text and goes out as it stands.
  fmt::print(err, "logtool: {}\n\n{}", log::TerminalSafe(message), kUsage);
  return kExitUsage;
}

// Asks the groups in their listed order and returns the first match. The result is null for an
// unknown name, so callers test it before use; Schema and Parse answer null with kExitUsage.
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
std::optional<int> ParseOptions(flags::FlagSet& set, const std::vector<std::string>& args, std::FILE* out,
                                std::FILE* err) {
  // Errors are printed below, with logtool's own usage text.
  std::ostringstream discarded;
  // Takes the flag set's own error text, which would otherwise be printed next to the one from
  // UsageError.
  set.SetOutput(&discarded);
  // An empty callback, so that a parse error or -h does not also print the flag set's generated
  // help.
  set.SetUsage([] {});
  set.SetInterspersed(true);
  // Skipping args[0] needs a non-empty `args`; Run has refused an empty command line before it
  // calls a command.
  Error parsed = set.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  // Help arrives as an error value, so it has to be told apart before the general test below;
  // otherwise -h would print to `err` and end with status 2 in place of 0.
  if (parsed == flags::ErrHelp()) {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (parsed) return UsageError(err, parsed.message());
  // No status means that the command goes on; callers return at once when they get one.
  return std::nullopt;
}

// --- list and schema ----------------------------------------------------------

int List(std::FILE* out) {
  struct Row {
    std::string name, group, description;
  };
  // The rows are gathered before anything is printed, because the column widths are known only
  // after the last entry has been seen.
  std::vector<Row> rows;
  // The starting widths are the lengths of the headings NAME and GROUP, so the headings fit even
  // when every name below them is shorter.
  size_t wn = 4, wg = 5;
  for (const auto& g : bootstrap::LogTypeGroups()) {
    std::vector<logtypes::EntryPtr> entries = g->Entries();
    // Sorts a local vector by name within one group; the groups themselves keep the order of
    // LogTypeGroups, so the listing as a whole is not alphabetical.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
    for (const auto& e : entries) {
      rows.push_back({e->Name(), g->Name(), e->Describe().Description});
      wn = std::max(wn, e->Name().size());
      wg = std::max(wg, g->Name().size());
    }
  }
  // Each nested {} takes its width from the argument after the text: with wn = 18, "NAME" is
  // padded to 18 characters. The description comes last and unpadded, so no line ends in filler
  // spaces.
  fmt::print(out, "{:<{}}  {:<{}}  {}\n", "NAME", wn, "GROUP", wg, "DESCRIPTION");
  for (const Row& r : rows) fmt::print(out, "{:<{}}  {:<{}}  {}\n", r.name, wn, r.group, wg, r.description);
  return kExitOK;
}

// Characters refused in a -location: a backslash escapes in Hive's string
// literals, and control characters have no business in a URI.
constexpr std::string_view kNotInLocation = std::string_view(
    "\\\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f",
    34);

// Quotes an identifier for the DDL. A back quote inside the name is doubled, so a`b becomes `a``b`
// and still reads as one name.
std::string BackQuoted(std::string_view name) {
  std::string q = "`";
  for (char c : name) {
    if (c == '`') q.push_back('`');
    q.push_back(c);
  }
  q.push_back('`');
  return q;
}

// The table name of a log type: "Compliance.History" is compliance_history.
std::string TableName(std::string_view log_type) {
  std::string name;
  for (char c : log_type) {
    // Spelled out as ASCII ranges, so the result does not depend on the locale. A byte outside
    // them, a dot or a part of a multi-byte character, becomes one underscore, which keeps the
    // name as long as the input in bytes.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(!alnum ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name;
}

// Athena's CREATE EXTERNAL TABLE for the Parquet files that parse writes.
// The location's single quotes are doubled and the names back-quoted, so
// that no outside text can end a literal early.
ErrorOr<std::string> TableDDL(std::string_view log_type, const std::vector<glueschema::Column>& cols, bool partitioned,
                              std::string_view location) {
  // These must stay the names of the PARTITIONED BY clause below; the check in the loop compares
  // the columns with them.
  static constexpr std::string_view kPartitions[] = {"year", "month", "day", "hour"};
  std::string ddl = fmt::format("CREATE EXTERNAL TABLE {} (\n", BackQuoted(TableName(log_type)));
  for (size_t i = 0; i < cols.size(); ++i) {
    // Hive takes a partition column from the folder name and refuses a table that declares the
    // same name among its ordinary columns. Without -partition such a column is fine, so the test
    // runs for partitioned tables alone.
    if (partitioned &&
        std::find(std::begin(kPartitions), std::end(kPartitions), cols[i].Name) != std::end(kPartitions)) {
      return Errorf("column {} has the name of a partition column", text::Quote(cols[i].Name));
    }
    // The comma follows every column but the last: with two columns, i = 0 gives 1 < 2 and a
    // comma, i = 1 gives 2 < 2 and none.
    fmt::format_to(std::back_inserter(ddl), "  {} {}{}\n", BackQuoted(cols[i].Name), cols[i].Type.text,
                   i + 1 < cols.size() ? "," : "");
  }
  ddl += ")\n";
  // The order of the clauses is part of Hive's grammar: PARTITIONED BY comes before STORED AS, and
  // LOCATION after it.
  if (partitioned) ddl += "PARTITIONED BY (year int, month int, day int, hour int)\n";
  ddl += "STORED AS PARQUET\n";
  // Doubling quotes is enough for the literal only because Schema has already refused backslashes
  // and control characters; another caller would have to do the same. An empty location leaves the
  // clause out.
  if (!location.empty()) {
    std::string quoted;
    for (char c : location) {
      if (c == '\'') quoted.push_back('\'');
      quoted.push_back(c);
    }
    fmt::format_to(std::back_inserter(ddl), "LOCATION '{}'\n", quoted);
  }
  return ddl;
}

// Checks the options before the log type is looked up. A wrong option prints the usage text, an
// unknown log type a single line, and both end with status 2; a failure to infer or render the
// columns ends with status 1, since the command line was not at fault.
int Schema(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool schema");
  std::string format, partition, location;
  options.StringVar(&format, "format", "json", "json, yaml or ddl");
  options.StringVar(&partition, "partition", "", "ddl: the table is partitioned by hour");
  options.StringVar(&location, "location", "", "ddl: the table's location");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  if (format != "json" && format != "yaml" && format != "ddl") {
    return UsageError(err, fmt::format("invalid -format {}: want json, yaml or ddl", text::Quote(format)));
  }
  // Both options shape the DDL statement and mean nothing to the other formats. When both are
  // given, the message names -partition.
  if (format != "ddl" && (!partition.empty() || !location.empty())) {
    return UsageError(err, fmt::format("{} needs -format ddl", !partition.empty() ? "-partition" : "-location"));
  }
  if (!partition.empty() && partition != "hour") {
    return UsageError(err, fmt::format("invalid -partition {}: want hour", text::Quote(partition)));
  }
  // The set holds 34 characters: the backslash, the 32 from 0x00 to 0x1f, and 0x7f. Its length is
  // written out where it is defined because it contains a NUL, at which a length taken from the
  // literal would stop.
  if (location.find_first_of(kNotInLocation) != std::string::npos) {
    return UsageError(err,
                      fmt::format("invalid -location {}: a control character or a backslash", text::Quote(location)));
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
  if (format == "ddl") {
    // The checks above leave only "" and "hour" as values of `partition`, so this comparison loses
    // nothing.
    ErrorOr<std::string> ddl = TableDDL(entry->Name(), *cols, partition == "hour", location);
    if (!ddl.ok()) {
      fmt::print(err, "logtool: {}\n", ddl.error().message());
      return kExitFailed;
    }
    std::fputs(ddl->c_str(), out);
  } else if (format == "yaml") {
    std::string y = glueschema::ColumnsToYAML(*cols);
    // The YAML text may or may not end in a line feed, so one is added where it lacks it; the JSON
    // below gets one unconditionally.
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

ErrorOr<std::unique_ptr<Sink>> JsonFile(const std::string& path) {
  // The sink takes over the file and commits it from its Finish, so a run that stops earlier does
  // not commit it.
  ErrorOr<std::unique_ptr<outputfile::OutputFile>> file = outputfile::OutputFile::Create(path);
  if (!file.ok()) return file.error();
  return NewJsonSink(std::move(*file));
}

// "logtool-20261218T114553Z-9f86d081": the start of the run and 32 random
// bits, so that runs into one folder never choose the same file names.
ErrorOr<std::string> RunFileStem() {
  // Four bytes give eight hex digits. The :02x keeps leading zeros, so the byte 0x0a prints as
  // "0a" and the suffix has a fixed length.
  unsigned char random[4];
  if (RAND_bytes(random, sizeof random) != 1) return Error::New("no secure random bytes for the file names");
  return fmt::format("logtool-{}-{:02x}{:02x}{:02x}{:02x}",
                     absl::FormatTime("%Y%m%dT%H%M%SZ", absl::Now(), absl::UTCTimeZone()), random[0], random[1],
                     random[2], random[3]);
}

// "logtool version 0.1.0 (build 4a49fdb)", as Parquet readers parse it.
std::string CreatedBy() {
  // Turns "commit 4a49fdb" into "4a49fdb"; 7 is the length of "commit " with its space. A build
  // text without that prefix is used unchanged.
  std::string_view build = version::Build();
  if (build.starts_with("commit ")) build.remove_prefix(7);
  return fmt::format("logtool version {} (build {})", version::Project(), build);
}

// Collects the writer's settings and leaves the output to the sink. A failure to infer columns or
// to get random bytes comes back as an error before the sink is made.
ErrorOr<std::unique_ptr<Sink>> NewParquet(const logtypes::Entry& entry, const std::string& path, bool partitioned,
                                          parquet::Compression compression, size_t row_group_bytes) {
  ErrorOr<std::vector<glueschema::Column>> cols = glueschema::InferColumns(entry.Schema().type());
  if (!cols.ok()) return cols.error();
  ParquetOptions options;
  options.path = path;
  options.partition_hour = partitioned;
  // A partitioned run writes into a folder and needs names for its files; otherwise `path` itself
  // names the one file, and no random bytes are drawn.
  if (partitioned) {
    ErrorOr<std::string> stem = RunFileStem();
    if (!stem.ok()) return stem.error();
    options.file_stem = *stem;
  }
  options.writer.compression = compression;
  options.writer.row_group_bytes = row_group_bytes;
  options.writer.created_by = CreatedBy();
  return NewParquetSink(*cols, std::move(options));
}

// A bad option or an unknown log type ends the command with status 2 before any input is resolved.
// Later failures give status 1. Lines and inputs that fail do not stop the run: they are counted
// by ParseInputs and show in the final status.
int Parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool parse");
  // The numeric options are taken as text and converted below, so that a bad number is answered
  // with the accepted range and the text as it was typed.
  std::string threads_text;
  options.StringVar(&threads_text, "threads", "1", "parser threads");
  std::string max_line_text;
  options.StringVar(&max_line_text, "max-line-bytes", std::to_string(kDefaultMaxLineBytes),
                    "longest line parsed, in bytes");
  std::string format, output, partition, compression_name, row_group_text;
  options.StringVar(&format, "format", "json", "json or parquet");
  options.StringVar(&output, "o", "", "the output file (a folder with -partition)");
  options.StringVar(&partition, "partition", "", "hour: Parquet files in Hive partitions by event time");
  options.StringVar(&compression_name, "compression", "", "zstd, snappy, gzip or none (Parquet; default zstd)");
  options.StringVar(&row_group_text, "row-group-bytes", "", "bytes of rows per Parquet row group (default 32 MiB)");
  std::string region;
  options.StringVar(&region, "region", "", "the AWS region of s3:// inputs");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  int threads = 0;
  // from_chars stops at the first character that is not part of the number, so the end pointer has
  // to be compared too: "4x" gives 4 with p at the x and is refused. Empty text and numbers beyond
  // int come back in ec.
  auto [p, ec] = std::from_chars(threads_text.data(), threads_text.data() + threads_text.size(), threads);
  if (ec != std::errc() || p != threads_text.data() + threads_text.size() || threads < 1 || threads > kMaxThreads) {
    return UsageError(
        err, fmt::format("invalid -threads {}: want a number from 1 to {}", text::Quote(threads_text), kMaxThreads));
  }
  int64_t max_line_bytes = 0;
  auto [q, qec] = std::from_chars(max_line_text.data(), max_line_text.data() + max_line_text.size(), max_line_bytes);
  // "1MB" is read as 1 and stops at the M, and "-5" is read whole but lies below 1; both are
  // refused.
  if (qec != std::errc() || q != max_line_text.data() + max_line_text.size() || max_line_bytes < 1) {
    return UsageError(
        err, fmt::format("invalid -max-line-bytes {}: want a positive number of bytes", text::Quote(max_line_text)));
  }
  if (format != "json" && format != "parquet") {
    return UsageError(err, fmt::format("invalid -format {}: want json or parquet", text::Quote(format)));
  }
  // This variable hides the namespace of the same name, yet parquet::Compression below still
  // works, because the lookup of a name before :: ignores variables.
  const bool parquet = format == "parquet";
  if (!parquet) {
    // An empty value counts as not given. The first option set in this order is the one named in
    // the message. -o is not in the list, since JSON rows can go to a file too.
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"-partition", partition},
                                      {"-compression", compression_name},
                                      {"-row-group-bytes", row_group_text}}) {
      if (!value.empty()) return UsageError(err, fmt::format("{} needs -format parquet", name));
    }
  }
  if (!partition.empty() && partition != "hour") {
    return UsageError(err, fmt::format("invalid -partition {}: want hour", text::Quote(partition)));
  }
  // Stands when -compression is empty; a name that ParseCompression does not know is an error and
  // does not fall back to zstd.
  parquet::Compression compression = parquet::Compression::kZstd;
  if (!compression_name.empty()) {
    std::optional<parquet::Compression> c = parquet::ParseCompression(compression_name);
    if (!c) {
      return UsageError(
          err, fmt::format("invalid -compression {}: want zstd, snappy, gzip or none", text::Quote(compression_name)));
    }
    compression = *c;
  }
  int64_t row_group_bytes = kDefaultRowGroupBytes;
  if (!row_group_text.empty()) {
    auto [r, rec] =
        std::from_chars(row_group_text.data(), row_group_text.data() + row_group_text.size(), row_group_bytes);
    if (rec != std::errc() || r != row_group_text.data() + row_group_text.size() || row_group_bytes < 1) {
      return UsageError(err, fmt::format("invalid -row-group-bytes {}: want a positive number of bytes",
                                         text::Quote(row_group_text)));
    }
  }
  if (parquet && output.empty()) {
    return UsageError(err, "-format parquet needs -o PATH: Parquet is not written to standard output");
  }
  const std::vector<std::string>& arguments = options.Args();
  if (arguments.empty()) return UsageError(err, "parse needs a log type name");
  logtypes::EntryPtr entry = FindEntry(arguments[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(arguments[0]));
    return kExitUsage;
  }
  // Every s3:// location is resolved before anything is read, so that
  // progress knows the whole size; the AWS session is made only for them.
  std::unique_ptr<S3Inputs> s3_inputs;
  // Starts after arguments[0], which is the log type's name; the emptiness check above makes that
  // step valid.
  if (std::any_of(arguments.begin() + 1, arguments.end(), [](const std::string& a) { return IsS3Argument(a); })) {
    s3_inputs = std::make_unique<S3Inputs>(region);
  }
  std::vector<Input> inputs;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (IsS3Argument(a)) {
      // s3_inputs is set here, because the any_of above applied the same test to the same
      // arguments. Expand appends to `inputs` in place, so the objects of a prefix stand where the
      // prefix stood on the command line.
      s3_inputs->Expand(a, inputs);
    } else {
      inputs.push_back(a == "-" ? Input{.path = a, .display = "<stdin>", .is_stdin = true}
                                : Input{.path = a, .display = a});
    }
  }
  // Without a FILE argument standard input is read, just as if - had been given.
  if (inputs.empty()) inputs.push_back({.path = "-", .display = "<stdin>", .is_stdin = true});

  // One parser per thread. The size of this vector is also how ParseInputs learns the number of
  // threads, which is not passed separately. A failure here comes before an output file is
  // created.
  std::vector<std::unique_ptr<rows::LogParser>> parsers;
  for (int i = 0; i < threads; ++i) {
    auto p = entry->NewParser(Any());
    if (!p.ok()) {
      fmt::print(err, "logtool: {}\n", p.error().message());
      return kExitFailed;
    }
    parsers.push_back(std::move(*p));
  }

  std::unique_ptr<Sink> sink;
  if (output.empty()) {
    // Only JSON gets here: Parquet without -o was refused above.
    sink = NewJsonSink(out);
  } else {
    // Checked before any input is read, so that a mistyped folder does not
    // cost a whole run.
    const std::string folder = partition.empty() ? outputfile::FolderOf(output) : output;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
      // ENOTDIR means that a component of the path is an ordinary file, so the folder cannot exist
      // either; other errors, such as a denied permission, are shown with the system's text.
      if (errno == ENOENT || errno == ENOTDIR) {
        fmt::print(err, "logtool: output folder {} does not exist\n", text::Quote(folder));
      } else {
        fmt::print(err, "logtool: output folder {}: {}\n", text::Quote(folder), std::strerror(errno));
      }
      return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
      fmt::print(err, "logtool: output folder {} is not a folder\n", text::Quote(folder));
      return kExitFailed;
    }
    // The folder above the file exists, but the path itself may name a folder as well. A stat that
    // fails is not an error here, since the output file usually does not exist yet, and st is
    // looked at only after a stat that succeeded.
    if (partition.empty() && ::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      fmt::print(err, "logtool: cannot write {}: {}\n", log::TerminalSafe(output), std::strerror(EISDIR));
      return kExitFailed;
    }
    // An interrupt removes the files not yet complete.
    outputfile::RemoveOnInterrupt();
    // Made after RemoveOnInterrupt, so that the interrupt handling is in place before the first
    // output file is. The cast keeps the value, as row_group_bytes was checked to be at least 1.
    ErrorOr<std::unique_ptr<Sink>> made =
        parquet ? NewParquet(*entry, output, !partition.empty(), compression, static_cast<size_t>(row_group_bytes))
                : JsonFile(output);
    if (!made.ok()) {
      fmt::print(err, "logtool: {}\n", log::TerminalSafe(made.error().message()));
      return kExitFailed;
    }
    sink = std::move(*made);
  }
  ParseSummary summary = ParseInputs(inputs, parsers, static_cast<size_t>(max_line_bytes), *sink, err);
  // Tested before the summary, which would otherwise count rows as written that never reached the
  // output.
  if (summary.write_error) {
    fmt::print(err, "logtool: {}\n", log::TerminalSafe(summary.write_error.message()));
    return kExitFailed;
  }
  fmt::print(err, "logtool: {} lines read, {} rows written, {} failed\n", summary.lines, summary.rows,
             summary.failures);
  // Rows already written do not make up for a failed line or input: either one gives status 1. An
  // empty input is reported but leaves the status at 0.
  return summary.failures > 0 || summary.input_failed ? kExitFailed : kExitOK;
}

}  // namespace

// Expects the arguments without the program name, so args[0] is the command; the commands receive
// the whole vector and skip that element in ParseOptions.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return UsageError(err, "missing command");
  const std::string& cmd = args[0];
  // Help asked for without a command is handled here, since ParseOptions sees only what follows
  // one. It goes to `out` with status 0, while a missing or unknown command prints the same text
  // to `err` with status 2.
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (cmd == "-version" || cmd == "--version") {
    fmt::print(out, "{}\n", version::Line("logtool"));
    return kExitOK;
  }
  if (cmd == "list") {
    // The empty flag set makes "list -h" print the usage and an unknown option an error, as in the
    // other commands.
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
