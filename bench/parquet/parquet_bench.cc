// JSON rows to a Parquet file: our writer against DuckDB's COPY ... TO
// (FORMAT parquet) of the same rows with the same columns and codec.
//
// The rows are what `logtool parse Compliance.History` writes for lines
// from gen_compliance.py (PARQUET_BENCH_MB megabytes of input, default 40),
// made once in PARQUET_BENCH_DIR (default /tmp/parquet-bench). Ours shreds
// and encodes them in this process on one thread; DuckDB runs through
// scripts/duckdb_query.mjs, and the CPU time of a `SELECT 1` run of the
// same script (Node's and DuckDB's start-up) is taken off its runs. Both
// are timed by user CPU time, DuckDB's threads included (wait4); the
// summary prints ours/DuckDB per codec (below 1.0: ours is faster), the
// two files' sizes, and the peak memory of each whole conversion (ours
// streamed by parquet_convert, with the writer's default row group size).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/process.h"
#include "lake/parquet/parquet.h"
#include "schema/glueschema/glueschema.h"

namespace {

namespace fs = std::filesystem;
using sorvik::parquet::Compression;

// A variable set to the empty string counts as unset, so PARQUET_BENCH_MB="" still gives the
// fallback "40".
std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Read during static initialization, before main, so the variable has to be in the environment
// when the process starts.
const fs::path kDir = Env("PARQUET_BENCH_DIR", "/tmp/parquet-bench");

// Filled once by Prepare and then shared by the benchmark functions of both sides. The keys of
// peak_mb are the side and the codec name joined without a separator; Prepare and the benchmarks
// must build them the same way, because a lookup with operator[] turns a mismatch into 0 instead
// of an error.
struct Input {
  std::vector<sorvik::glueschema::Column> columns;
  std::string rows_path;
  std::vector<std::string> rows;
  std::string duckdb_columns;  // read_json's columns={...}
  // Peak memory of one whole conversion, by "Ours"/"DuckDB" and codec.
  std::map<std::string, double> peak_mb;
};
// Set by Prepare, which has to succeed before any benchmark runs: the benchmark functions and
// DuckSql dereference it unchecked.
Input* input = nullptr;

// True only for exit status 0. The command goes through the shell, which is what makes the >
// redirections in Prepare work.
bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Maps a Glue type to the DuckDB type that read_json should give the column; a type not matched
// here is read as VARCHAR. Struct fields are mapped by recursion: "struct<a:string,b:bigint>"
// becomes "STRUCT(a VARCHAR, b BIGINT)".
std::string DuckType(const std::string& glue) {
  if (glue == "string") return "VARCHAR";
  if (glue == "bigint") return "BIGINT";
  if (glue == "boolean") return "BOOLEAN";
  if (glue == "timestamp") return "TIMESTAMPTZ";
  if (glue == "array<string>") return "VARCHAR[]";
  if (glue == "map<string,string>") return "MAP(VARCHAR, VARCHAR)";
  if (glue.rfind("struct<", 0) == 0) {
    std::string out = "STRUCT(";
    // Drops the 7 characters of "struct<" and the closing ">": for the 25 characters of
    // "struct<a:string,b:bigint>" this keeps the 17 of "a:string,b:bigint".
    std::string body = glue.substr(7, glue.size() - 8);
    std::stringstream fields(body);
    std::string field;
    bool first = true;
    while (std::getline(fields, field, ',')) {
      const size_t colon = field.find(':');
      out += (first ? "" : ", ") + field.substr(0, colon) + " " + DuckType(field.substr(colon + 1));
      first = false;
    }
    return out + ")";
  }
  return "VARCHAR";
}

// Declared early because Prepare calls both. The default argument may stand only here; C++ rejects
// repeating it at the definition.
double DuckCpu(const std::string& sql, double* peak_mb = nullptr);
std::string DuckSql(Compression codec);

bool Prepare() {
  fs::create_directories(kDir);
  const std::string lines = (kDir / "compliance.jsonl").string();
  input = new Input;
  input->rows_path = (kDir / "rows.jsonl").string();
  const std::string schema_path = (kDir / "columns.json").string();
  // Existing rows are reused, so a new PARQUET_BENCH_MB takes effect only after rows.jsonl is
  // removed or the directory is changed. The column list below is written afresh on each run.
  if (!fs::exists(input->rows_path)) {
    if (!Shell(fmt::format("python3 {} {} {}", GEN_SCRIPT, lines, Env("PARQUET_BENCH_MB", "40"))) ||
        !Shell(fmt::format("{} parse Compliance.History {} > {}", LOGTOOL_BINARY, lines, input->rows_path))) {
      return false;
    }
  }
  if (!Shell(fmt::format("{} schema -format json Compliance.History > {}", LOGTOOL_BINARY, schema_path))) {
    return false;
  }
  (void)sorvik::glueschema::Init();  // cannot fail
  std::stringstream schema_text;
  schema_text << std::ifstream(schema_path).rdbuf();
  auto columns = sorvik::glueschema::ColumnsFromJSON(schema_text.str());
  if (!columns.ok()) return false;
  input->columns = *columns;
  // Builds {'a': 'VARCHAR', 'b': 'BIGINT'}; a size above 1 means that a column already follows the
  // brace, so a comma is due.
  input->duckdb_columns = "{";
  for (const auto& c : input->columns) {
    if (input->duckdb_columns.size() > 1) input->duckdb_columns += ", ";
    input->duckdb_columns += fmt::format("'{}': '{}'", c.Name, DuckType(c.Type.text));
  }
  input->duckdb_columns += "}";
  // Peak memory first, while this process is small: a spawned child's
  // peak counts the parent's pages until it execs.
  for (Compression c : {Compression::kZstd, Compression::kSnappy, Compression::kGzip, Compression::kNone}) {
    const std::string name(CompressionName(c));
    // The shell is needed for the input redirection, and exec then replaces it with
    // parquet_convert, so the peak measured is that of the converter itself.
    const bench::ProcessRun ours =
        bench::RunQuiet({"/bin/sh", "-c",
                         fmt::format("exec {} {} {} {} < {}", PARQUET_CONVERT, schema_path,
                                     (kDir / ("ours-" + name + ".parquet")).string(), name, input->rows_path)});
    if (ours.status != 0) return false;
    input->peak_mb["Ours" + name] = static_cast<double>(ours.max_rss_kb) / 1e3;
    double duck = 0;
    // A DuckDB failure does not fail Prepare: our side can still be measured, and ToParquetDuckDB
    // reports the error if its own runs fail too.
    if (DuckCpu(DuckSql(c), &duck) >= 0) input->peak_mb["DuckDB" + name] = duck;
  }
  // Must stay after the loop above, since holding all rows would enlarge this process before it
  // spawns the children.
  std::ifstream rows(input->rows_path);
  for (std::string line; std::getline(rows, line);) input->rows.push_back(line);
  return true;
}

// Owns its file: the destructor closes it, which also flushes what stdio still buffers.
class FileOutput : public sorvik::parquet::OutputStream {
 public:
  explicit FileOutput(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~FileOutput() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  sorvik::Error Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
      return sorvik::Error::New("write failed");
    }
    return sorvik::Error();
  }

 private:
  FILE* f_;
};

// User time of all threads of this process, without system time or child processes; 2 s and 500000
// us give 2.5.
double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
}

// Each iteration shreds and encodes all rows into a newly truncated file. Reading the rows is not
// timed, as Prepare already holds them in memory, and the schema is built once outside the loop.
void ToParquetOurs(benchmark::State& state, Compression codec) {
  auto schema = sorvik::parquet::NewSchema(input->columns);
  if (!schema.ok()) {
    state.SkipWithError(schema.error().message().c_str());
    return;
  }
  const std::string out_path = (kDir / fmt::format("ours-{}.parquet", CompressionName(codec))).string();
  for (auto _ : state) {
    const double start = CpuSeconds();
    // Declared before the writer, which keeps a pointer to it, so that it is destroyed after the
    // writer.
    FileOutput out(out_path);
    sorvik::parquet::WriterOptions options;
    options.compression = codec;
    sorvik::parquet::FileWriter writer(*schema, options, &out);
    sorvik::parquet::RowBuffer buffer(*schema);
    for (const std::string& row : input->rows) {
      if (sorvik::Error err = buffer.AddJsonRow(row)) {
        state.SkipWithError(err.message().c_str());
        return;
      }
      if (buffer.rows() == 4096) (void)writer.Append(buffer);
    }
    // Hands over the rows left from the last batch, then finishes the file; 10000 rows leave 1808
    // after two batches of 4096. Close runs only if Append succeeded.
    if (writer.Append(buffer) || writer.Close()) {
      state.SkipWithError("write failed");
      return;
    }
    state.SetIterationTime(CpuSeconds() - start);
  }
  // Read after the loop, when the destructor of out has closed the file and its size is final.
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out_path)) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(input->rows_path)));
  // Taken from the separate parquet_convert run, because this process holds all the rows and its
  // own peak would say little about the writer.
  state.counters["peak_MB"] = input->peak_mb[std::string("Ours") + std::string(CompressionName(codec))];
}

// Returns user CPU seconds, or -1 if the run failed, in which case peak_mb is left untouched. The
// SQL is passed as one argument, so its quotes need no shell escaping.
double DuckCpu(const std::string& sql, double* peak_mb) {
  const std::vector<std::string> args = {"/usr/bin/env", "node", DUCKDB_SCRIPT, sql};
  bench::ProcessRun run = bench::RunQuiet(args);
  if (run.status != 0) return -1;
  if (peak_mb != nullptr) *peak_mb = static_cast<double>(run.max_rss_kb) / 1e3;
  return run.user_seconds;
}

std::string DuckPath(Compression codec) {
  return (kDir / fmt::format("duckdb-{}.parquet", CompressionName(codec))).string();
}

// DuckDB's name for no compression is "uncompressed"; only the SQL uses it, while the file name
// keeps CompressionName. Listing the columns stops read_json from inferring types of its own.
std::string DuckSql(Compression codec) {
  const std::string name = codec == Compression::kNone ? "uncompressed" : std::string(CompressionName(codec));
  return fmt::format(
      "COPY (SELECT * FROM read_json('{}', format='newline_delimited', columns={})) TO '{}' "
      "(FORMAT parquet, COMPRESSION {})",
      input->rows_path, input->duckdb_columns, DuckPath(codec), name);
}

void ToParquetDuckDB(benchmark::State& state, Compression codec) {
  const std::string out_path = DuckPath(codec);
  const std::string sql = DuckSql(codec);
  // Measured once per benchmark and subtracted from each run; a failure shows as a negative value
  // and is caught in the loop.
  const double idle = DuckCpu("SELECT 1");
  for (auto _ : state) {
    const double cpu = DuckCpu(sql);
    if (cpu < 0 || idle < 0) {
      state.SkipWithError("DuckDB failed (is .cache/duckdb installed? run scripts/setup.sh)");
      return;
    }
    // Noise can make a short run cost no more than the idle one: 0.30 s against 0.31 s would give
    // a negative time, so the result is held at 1 ms or more.
    state.SetIterationTime(std::max(0.001, cpu - idle));
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out_path)) / 1e6;
  state.counters["peak_MB"] = input->peak_mb[std::string("DuckDB") + std::string(CompressionName(codec))];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(input->rows_path)));
}

// Prints "<Case>: ours/DuckDB user CPU time ratio R" after the table, from the
// medians when repeated.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Collects values by case and side for Finalize. With repetitions the median arrives after the
  // single runs and overwrites their values; other aggregates, such as the mean, are skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      // Splits at the last underscore, so main must register names as case, "_", then "Ours" or
      // "DuckDB".
      const size_t cut = name.rfind('_');
      // With UseManualTime the "real" time is what SetIterationTime was given, here user CPU time.
      times_[name.substr(0, cut)][name.substr(cut + 1)] = run.GetAdjustedRealTime();
      auto mb = run.counters.find("file_MB");
      if (mb != run.counters.end()) sizes_[name.substr(0, cut)][name.substr(cut + 1)] = mb->second;
      auto peak = run.counters.find("peak_MB");
      if (peak != run.counters.end()) peaks_[name.substr(0, cut)][name.substr(cut + 1)] = peak->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [name, by] : times_) {
      // A side that failed or was filtered out has no entry, and no ratio can be formed without
      // it.
      if (by.count("Ours") == 0 || by.count("DuckDB") == 0) continue;
      std::printf("%s: ours/DuckDB user CPU time ratio %.2f, file size ratio %.2f, peak memory %.0f MB / %.0f MB\n",
                  name.c_str(), by["Ours"] / by["DuckDB"], sizes_[name]["Ours"] / sizes_[name]["DuckDB"],
                  peaks_[name]["Ours"], peaks_[name]["DuckDB"]);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_, sizes_, peaks_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Runs in full whatever benchmark filter is given, so the peak memory of all four codecs is
  // measured each time.
  if (!Prepare()) {
    std::fprintf(stderr, "parquet_bench: could not prepare the rows in %s\n", kDir.c_str());
    return 1;
  }
  for (Compression c : {Compression::kZstd, Compression::kSnappy, Compression::kGzip, Compression::kNone}) {
    const std::string name(CompressionName(c));
    // The fixed count keeps the library from choosing its own number of iterations, each of which
    // is a whole conversion.
    benchmark::RegisterBenchmark(("ToParquet" + name + "_Ours").c_str(), ToParquetOurs, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("ToParquet" + name + "_DuckDB").c_str(), ToParquetDuckDB, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
