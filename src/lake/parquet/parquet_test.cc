// The writer's files are read back by DuckDB (through
// scripts/duckdb_query.mjs): a reader that is not ours decides whether the
// values, the schema and the metadata are what the JSON rows said.
#include "lake/parquet/parquet.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/reader.h"

namespace sorvik::parquet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An unset variable reads as an empty string, because a std::string must not be built from a null
// pointer. Callers therefore treat unset and empty alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The raw JSON text of each element of a JSON array line.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> out;
  // Each element is kept as raw text, not decoded, so a string cell still has its quotes and
  // escapes and can be compared with the expected JSON as it stands.
  jsonio::JsonReader r(line);
  while (r.ReadArray()) out.emplace_back(r.SkipAndReturnBytes());
  // The loop does not look at errors itself, so a malformed line is caught here, with the line in
  // the message.
  EXPECT_FALSE(r.failed()) << line;
  return out;
}

// Gathers the whole file in memory; WriteFile and the tests hand data to Save once Close has added
// the footer.
class StringOutput : public OutputStream {
 public:
  Error Write(std::string_view bytes) override {
    data.append(bytes);
    return Error();
  }
  std::string data;
};

// Refuses each write with one fixed text, so a test can check that the writer passes the message
// on unchanged.
class FailingOutput : public OutputStream {
 public:
  Error Write(std::string_view) override { return Error::New("out.parquet: disk full"); }
};

// The order of the pairs becomes the order of the table's columns, which the tests rely on when
// they read cells by position.
std::vector<glueschema::Column> Columns(std::initializer_list<std::pair<const char*, const char*>> name_types) {
  std::vector<glueschema::Column> out;
  for (const auto& [name, type] : name_types) {
    glueschema::Column c;
    c.Name = name;
    c.Type = glueschema::Type(type);
    out.push_back(c);
  }
  return out;
}

// The way through DuckDB that most tests share: WriteFile turns JSON rows into a file, Save puts
// it in dir_, and Query runs SQL on it through Run. The state is static, set once by
// SetUpTestSuite before the first test and then just read. A test that needs no reader uses plain
// TEST instead and so runs without DuckDB.
class ParquetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::path(Env("SORVIK_BINARY_DIR").empty() ? "." : Env("SORVIK_BINARY_DIR")) / "testtmp" /
           "parquet";
    // Must come before the probe below, since Run writes its query file into this directory.
    std::filesystem::create_directories(dir_);
    std::string out;
    // The probe asks for an exact answer, not just a zero status, so a script that starts but
    // prints something else also counts as unavailable. Its output, errors included, becomes the
    // reason shown by each skip.
    duckdb_ok_ = Run("SELECT 42", &out) == 0 && out == "[42]\n";
    if (!duckdb_ok_) why_ = out;
  }

  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so a machine without DuckDB reports
    // skipped tests and not failed ones.
    if (!duckdb_ok_) {
      GTEST_SKIP() << "DuckDB (node and @duckdb/node-api from scripts/setup.sh) is not available: " << why_;
    }
  }

  // Runs `sql` through the DuckDB script; the exit status, and its output
  // (standard error too) in *out.
  static int Run(const std::string& sql, std::string* out) {
    const std::filesystem::path sql_file = dir_ / "query.sql";
    // The unnamed stream closes at the end of this statement, so the query is on disk before node
    // reads it. Passing it by file and standard input also spares the SQL's many quotes from shell
    // escaping.
    std::ofstream(sql_file) << sql;
    std::string source = Env("SORVIK_SOURCE_DIR");
    if (source.empty()) source = ".";
    const std::string cmd = fmt::format("node '{}/scripts/duckdb_query.mjs' < '{}' 2>&1", source, sql_file.string());
    FILE* p = popen(cmd.c_str(), "r");
    // The callers compare the status with 0, so -1 counts as a failure like a bad exit of the
    // script.
    if (p == nullptr) return -1;
    char buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // This is the wait status, in which an exit code of 1 shows as 256 on Linux. Compare it with 0
    // only, not with particular exit codes.
    return pclose(p);
  }

  // The result lines of `sql`, in which {} stands for the file's path.
  static std::vector<std::string> Query(const std::string& sql, const std::string& path) {
    std::string q;
    for (size_t i = 0; i < sql.size(); ++i) {
      // compare stops at the string's end, so a lone last character is not read past. On a match
      // the extra ++i steps over the closing brace, and the path goes in with its SQL quotes.
      if (sql.compare(i, 2, "{}") == 0) {
        q += "'" + path + "'";
        ++i;
      } else {
        q += sql[i];
      }
    }
    std::string out;
    const int status = Run(q, &out);
    EXPECT_EQ(status, 0) << q << "\n" << out;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // A last line without a newline still counts. With one, start lands on out.size() and the
      // loop ends, so "[1]\n[2]\n" gives two lines and no empty third.
      if (end == std::string::npos) end = out.size();
      lines.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Writes `rows` (each must be accepted) with `columns` to a file named
  // after the test; returns its path.
  static std::string WriteFile(const std::vector<glueschema::Column>& columns, const std::vector<std::string>& rows,
                               WriterOptions options = {}, const std::string& suffix = "") {
    // EXPECT and an explicit return stand here because GoogleTest's ASSERT macros work only in
    // functions that return void.
    ErrorOr<SchemaPtr> schema = NewSchema(columns);
    EXPECT_TRUE(schema.ok()) << schema.error().message();
    if (!schema.ok()) return "";
    StringOutput out;
    FileWriter writer(*schema, options, &out);
    RowBuffer buffer(*schema);
    for (const std::string& row : rows) {
      // An Error tests true when it holds a failure, so EXPECT_FALSE means that the row was
      // accepted. The same reading holds for Append and Close below.
      Error err = buffer.AddJsonRow(row);
      EXPECT_FALSE(err) << row << ": " << err.message();
      // Append in batches, as a pipeline of workers would.
      if (buffer.rows() == 1000) {
        // Append leaves the buffer empty, so the count starts again from zero: 2500 rows would go
        // over as 1000, 1000 and, after the loop, 500.
        EXPECT_FALSE(writer.Append(buffer));
      }
    }
    // Takes the rows left after the last full batch. With no rows, or an exact multiple of 1000,
    // the buffer is empty here, and Append must accept that too.
    EXPECT_FALSE(writer.Append(buffer));
    EXPECT_EQ(buffer.rows(), 0u);
    EXPECT_FALSE(writer.Close());
    // The bytes are complete only after Close, which writes the last row group and the footer.
    return Save(out.data, suffix);
  }

  static std::string Save(const std::string& bytes, const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name keeps the files of different tests apart. A test that writes several files
    // must pass a suffix, such as "_1" and "_3", or the later file replaces the earlier.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    for (char& c : name) {
      // GoogleTest puts slashes into the names of parameterized tests, and in a path they would
      // name directories.
      if (c == '/') c = '_';
    }
    const std::filesystem::path path = dir_ / (name + ".parquet");
    // Binary mode keeps the bytes as they are, and the unnamed stream is closed before the path is
    // returned, so DuckDB opens a finished file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static inline std::filesystem::path dir_;
  static inline bool duckdb_ok_ = false;
  static inline std::string why_;
};

// One column per case, all in one row: each cell is what DuckDB shows (its
// JSON form) for the member text, an empty text meaning a missing member.
TEST_F(ParquetTest, ValuesOfEveryGlueTypeReadBack) {
  struct Case {
    const char* type;
    std::string member;  // JSON value text; empty: member missing
    std::string want;    // DuckDB's cell
  };
  // 65536 is the first length that does not fit in 16 bits.
  const std::string k64(65536, 'k');
  const std::vector<Case> cases = {
      {"string", R"("hello")", R"("hello")"},
      {"string", R"("naïve ☃ 𝄞 \u00e9")", R"("naïve ☃ 𝄞 é")"},
      {"string", R"("tab\tquote\"")", R"("tab\tquote\"")"},
      {"string", R"("")", R"("")"},
      {"string", "null", "null"},
      {"string", "", "null"},
      // A string column keeps the JSON text of other values.
      {"string", R"({"a":[1,2.50,{"b":null}]})", R"("{\"a\":[1,2.50,{\"b\":null}]}")"},
      {"string", "[]", R"("[]")"},
      {"string", "-12.5e3", R"("-12.5e3")"},
      {"string", "true", R"("true")"},
      {"string", "\"" + k64 + "\"", "\"" + k64 + "\""},
      {"bigint", "9223372036854775807", R"("9223372036854775807")"},
      {"bigint", "-9223372036854775808", R"("-9223372036854775808")"},
      {"bigint", "0", R"("0")"},
      {"bigint", "null", "null"},
      {"int", "-2147483648", "-2147483648"},
      {"int", "2147483647", "2147483647"},
      {"smallint", "-32768", "-32768"},
      {"tinyint", "127", "127"},
      {"double", "1.5", "1.5"},
      {"double", "-1e-07", "-1e-7"},
      {"double", "3", "3"},
      {"float", "0.25", "0.25"},
      {"boolean", "true", "true"},
      {"boolean", "false", "false"},
      {"boolean", "", "null"},
      {"timestamp", R"("2024-05-01T10:00:00Z")", R"("2024-05-01 10:00:00+00")"},
      // Finer digits are cut toward the past, also before 1970.
      {"timestamp", R"("2024-05-01T10:00:00.123456789Z")", R"("2024-05-01 10:00:00.123+00")"},
      {"timestamp", R"("1969-12-31T23:59:59.9999Z")", R"("1969-12-31 23:59:59.999+00")"},
      {"timestamp", R"("1900-01-01T00:00:00.0005Z")", R"("1900-01-01 00:00:00+00")"},
      {"timestamp", R"("2024-05-01T12:30:00.5+02:30")", R"("2024-05-01 10:00:00.5+00")"},
      {"timestamp", R"("2024-05-01T00:00:00-07:00")", R"("2024-05-01 07:00:00+00")"},
      {"timestamp", R"("2024-03-05 07:08:09.120000000")", R"("2024-03-05 07:08:09.12+00")"},
      {"timestamp", "null", "null"},
      {"date", R"("2024-02-29")", R"("2024-02-29")"},
      {"array<string>", R"(["a","b"])", R"(["a","b"])"},
      {"array<string>", "[]", "[]"},
      {"array<string>", "null", "null"},
      {"array<string>", "", "null"},
      {"array<string>", R"(["a",null,""])", R"(["a",null,""])"},
      {"array<bigint>", "[1,-2]", R"(["1","-2"])"},
      {"array<array<int>>", "[[1],[],null,[2,3]]", "[[1],[],null,[2,3]]"},
      {"map<string,string>", R"({"k":"v","x":null})", R"([{"key":"k","value":"v"},{"key":"x","value":null}])"},
      {"map<string,string>", "{}", "[]"},
      {"map<string,string>", "", "null"},
      {"map<string,array<string>>", R"({"r":["a","b"],"s":[]})",
       R"([{"key":"r","value":["a","b"]},{"key":"s","value":[]}])"},
      {"struct<a:string,b:string>", R"({"a":"x"})", R"({"a":"x","b":null})"},
      {"struct<a:string,b:string>", "{}", R"({"a":null,"b":null})"},
      {"struct<a:string,b:string>", R"({"b":"y","zz":1,"a":"x"})", R"({"a":"x","b":"y"})"},
      {"struct<a:string,b:string>", "", "null"},
      {"array<struct<id:string,error:string>>", R"([{"id":"1"},{"error":"e"},null,{}])",
       R"([{"id":"1","error":null},{"id":null,"error":"e"},null,{"id":null,"error":null}])"},
      {"struct<x:struct<y:bigint>,tags:array<string>>", R"({"x":{"y":7},"tags":["t"]})",
       R"({"x":{"y":"7"},"tags":["t"]})"},
  };
  std::vector<glueschema::Column> columns;
  // The unknown member opens the row so that each later member can start with a comma, whichever
  // members are left out. It also shows that a member without a column is passed over, nested
  // values included.
  std::string row = "{\"unknown\":{\"deep\":[1]}";
  for (size_t i = 0; i < cases.size(); ++i) {
    glueschema::Column c;
    c.Name = fmt::format("c{}", i);
    c.Type = glueschema::Type(cases[i].type);
    columns.push_back(c);
    // An empty text leaves the name out of the row altogether, which is a different input from the
    // text "null"; both must come back as null.
    if (!cases[i].member.empty()) row += fmt::format(",\"c{}\":{}", i, cases[i].member);
  }
  row += "}";
  const std::string path = WriteFile(columns, {row});
  const std::vector<std::string> lines = Query("SELECT * FROM read_parquet({})", path);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> cells = Cells(lines[0]);
  // Cell i belongs to case i, so the counts must agree before the loop indexes both lists.
  ASSERT_EQ(cells.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // One case holds 65536 characters. Cutting the shown text, and using EXPECT_TRUE on a
    // comparison where EXPECT_EQ would print both sides, keeps a failure readable.
    const std::string shown = cells[i].size() > 200 ? cells[i].substr(0, 200) + "..." : cells[i];
    EXPECT_TRUE(cells[i] == cases[i].want)
        << "c" << i << " " << cases[i].type << " " << cases[i].member.substr(0, 100) << ": got " << shown;
  }
}

// Repetition levels carry rows apart: lists and maps of several rows, with
// empty and missing ones between them, in one column chunk.
TEST_F(ParquetTest, NestedValuesStayWithTheirRows) {
  const auto columns =
      Columns({{"errors", "array<struct<id:string,error:string>>"}, {"labels", "map<string,string>"}, {"n", "bigint"}});
  // The levels must tell apart what looks alike without values: the second row's empty list and
  // map come back as [] and [], while the third row's missing members and the last row's nulls
  // come back as null.
  const std::vector<std::string> rows = {
      R"({"errors":[{"id":"a"},{"id":"b","error":"x"}],"labels":{"k":"1"},"n":1})",
      R"({"errors":[],"labels":{},"n":2})",
      R"({"n":3})",
      R"({"errors":[{"error":"y"}],"labels":{"a":"1","b":"2","c":null},"n":4})",
      R"({"errors":null,"labels":null})",
  };
  const std::string path = WriteFile(columns, rows);
  // Cells of type bigint arrive as quoted text, so n is "1" and not 1. The lines are matched in
  // the order the rows were added.
  EXPECT_THAT(
      Query("SELECT * FROM read_parquet({})", path),
      ElementsAre(
          R"([[{"id":"a","error":null},{"id":"b","error":"x"}],[{"key":"k","value":"1"}],"1"])", R"([[],[],"2"])",
          R"([null,null,"3"])",
          R"([[{"id":null,"error":"y"}],[{"key":"a","value":"1"},{"key":"b","value":"2"},{"key":"c","value":null}],"4"])",
          R"([null,null,null])"));
}

// Glue names are normalised JSON names: a member is found under either.
// Of a member given twice the first counts, at the top and in structs.
TEST_F(ParquetTest, MembersMatchTheirGlueColumns) {
  // The column user_at_sign_name is to be filled from the member user@name, and the struct field
  // cafe from café.
  const auto columns = Columns({{"user_at_sign_name", "string"}, {"s", "struct<cafe:string,n:bigint>"}});
  // In the first row the first s wins as a whole, and within it the first n, so n is 1 and neither
  // 2 nor 3. In the second row the Glue spelling comes first, so z is kept and w dropped.
  const std::string path = WriteFile(columns, {R"({"user@name":"x","s":{"café":"y","n":1,"n":2},"s":{"n":3}})",
                                               R"({"user_at_sign_name":"z","user@name":"w"})"});
  EXPECT_THAT(Query("SELECT * FROM read_parquet({})", path),
              ElementsAre(R"(["x",{"cafe":"y","n":"1"}])", R"(["z",null])"));
}

// Bad rows are refused whole: the buffer keeps only the rows before them,
// even when some columns had taken the bad row's values already.
TEST_F(ParquetTest, BadRowsAreRefusedAndLeaveNoTrace) {
  // The array column stands first, and several bad rows fill it before their bad member, so the
  // refusal has to take back values that were already stored.
  const auto columns = Columns({{"tags", "array<string>"},
                                {"n", "bigint"},
                                {"i", "int"},
                                {"t", "tinyint"},
                                {"b", "boolean"},
                                {"ts", "timestamp"},
                                {"s", "struct<a:string>"},
                                {"m", "map<string,bigint>"}});
  // The error is a part of the expected message, matched with HasSubstr, so a case may give just
  // the telling words.
  struct Case {
    std::string row;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "empty row"},
      {"not json", "a row must be a JSON object"},
      {"{not json}", "malformed JSON row"},
      {"[1]", "a row must be a JSON object"},
      {R"({"tags":["a"],"n":"12"})", R"(column "n": a string where an integer belongs)"},
      {R"({"tags":["a"],"n":1.5})", R"(column "n": not an integer of its type)"},
      {R"({"n":99999999999999999999})", R"(column "n": not an integer of its type)"},
      {R"({"i":2147483648})", "out of the type's range"},
      {R"({"t":128})", "out of the type's range"},
      {R"({"b":"true"})", R"(column "b": a string where a boolean belongs)"},
      {R"({"ts":"yesterday"})", R"(column "ts": "yesterday" is not an RFC 3339 date-time)"},
      {R"({"ts":"2024-02-30T00:00:00Z"})", "is not an RFC 3339 date-time"},
      {R"({"ts":1714557600})", R"(column "ts": a number where an RFC 3339 date-time belongs)"},
      {R"({"tags":{"a":1}})", R"(column "tags": an object where an array belongs)"},
      {R"({"tags":["a",{"b":1}],"s":[1]})", R"(column "s": an array where an object belongs)"},
      {R"({"tags":["a"],"m":{"k":"v"}})", R"(column "m{}": a string where an integer belongs)"},
      {R"({"tags":["a","b"]} {"n":1})", "text follows the row's object"},
      {R"({"tags":["a","b"],"n":)", "malformed JSON row"},
  };
  ErrorOr<SchemaPtr> schema = NewSchema(columns);
  ASSERT_TRUE(schema.ok());
  RowBuffer buffer(*schema);
  // A good row goes in first, so that taking back a bad one has earlier values it must leave
  // alone, in the array and the map as well.
  ASSERT_FALSE(buffer.AddJsonRow(R"({"tags":["first"],"n":1,"m":{"k":5}})"));
  // The size after the good row is the mark that each refused row must return to; a value left
  // behind in some column would raise it, even with the row count right.
  const size_t bytes = buffer.bytes();
  for (const Case& c : cases) {
    Error err = buffer.AddJsonRow(c.row);
    EXPECT_THAT(err.message(), HasSubstr(c.error)) << c.row;
    EXPECT_EQ(buffer.rows(), 1u) << c.row;
    EXPECT_EQ(buffer.bytes(), bytes) << c.row;
  }
  // The buffer must still take rows after the refusals. This row fills s, which the first left
  // out, and leaves out m, which the first filled.
  ASSERT_FALSE(buffer.AddJsonRow(R"({"tags":["last"],"n":2,"s":{"a":"x"}})"));
  StringOutput out;
  FileWriter writer(*schema, {}, &out);
  ASSERT_FALSE(writer.Append(buffer));
  ASSERT_FALSE(writer.Close());
  const std::string path = Save(out.data);
  // Reading back goes further than the counters: something left over from a refused row, such as
  // its tag "a", could surface in the second row here.
  EXPECT_THAT(Query("SELECT tags, n, s, m FROM read_parquet({})", path),
              ElementsAre(R"([["first"],"1",null,[{"key":"k","value":"5"}]])", R"([["last"],"2",{"a":"x"},null])"));
}

// Works on NewSchema alone, so it needs no DuckDB. The cases cover types with no Parquet form,
// broken type text, duplicate names of columns and of struct fields, and a table without columns.
TEST(ParquetSchemaTest, TypesWithoutAParquetFormAreRefusedByColumn) {
  struct Case {
    std::vector<glueschema::Column> columns;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Columns({{"m", "map<int,string>"}}), R"(column "m" of type "map<int,string>": a map's key must be a string)"},
      {Columns({{"a", "array<string"}}), R"(column "a": malformed type "array<string")"},
      {Columns({{"a", "array<string,int>"}}), "malformed type"},
      {Columns({{"d", "decimal(10,2)"}}), R"js(type "decimal()" has no Parquet form here)js"},
      {Columns({{"u", "uniontype<int>"}}), "has no Parquet form"},
      {Columns({{"s", "struct<>"}}), "a struct needs at least one field"},
      {Columns({{"s", "struct<a:string,a:int>"}}), R"(duplicate struct field "a")"},
      {Columns({{"x", "string"}, {"x", "bigint"}}), R"(duplicate column "x")"},
      {{}, "at least one column"},
  };
  for (const Case& c : cases) {
    ErrorOr<SchemaPtr> schema = NewSchema(c.columns);
    // Must hold before error() is read on the next line; the case's expected text names the case
    // that failed.
    ASSERT_FALSE(schema.ok()) << c.error;
    EXPECT_THAT(schema.error().message(), HasSubstr(c.error));
  }
  // Spelling that Glue allows.
  EXPECT_TRUE(NewSchema(Columns({{"v", "varchar(10)"}, {"s", "STRUCT< a : string , b:array<int> >"}})).ok());
}

// The schema as a reader sees it: names, order, repetition, converted and
// logical types of every element.
TEST_F(ParquetTest, SchemaElementsAsDuckDBShowsThem) {
  const auto columns = Columns({{"s", "string"},
                                {"tags", "array<string>"},
                                {"labels", "map<string,string>"},
                                {"ts", "timestamp"},
                                {"st", "struct<a:string,b:bigint>"},
                                {"small", "tinyint"}});
  // The row fills one column of six. The schema comes from the Glue columns and not from the data,
  // so the other five must still be declared in full.
  const std::string path = WriteFile(columns, {R"({"s":"x"})"});
  // Elements are listed depth first, each group followed by its children: the root counts 6, then
  // tags is followed by its list and element. A map's key is the one REQUIRED element, as the
  // Parquet format asks; the values and the other leaves stay OPTIONAL.
  EXPECT_THAT(
      Query("SELECT name, type, repetition_type, num_children, converted_type, logical_type "
            "FROM parquet_schema({})",
            path),
      ElementsAre(
          R"(["schema",null,null,"6",null,null])", R"js(["s","BYTE_ARRAY","OPTIONAL",null,"UTF8","StringType()"])js",
          R"js(["tags",null,"OPTIONAL","1","LIST","ListType()"])js", R"(["list",null,"REPEATED","1",null,null])",
          R"js(["element","BYTE_ARRAY","OPTIONAL",null,"UTF8","StringType()"])js",
          R"js(["labels",null,"OPTIONAL","1","MAP","MapType()"])js", R"(["key_value",null,"REPEATED","2",null,null])",
          R"js(["key","BYTE_ARRAY","REQUIRED",null,"UTF8","StringType()"])js",
          R"js(["value","BYTE_ARRAY","OPTIONAL",null,"UTF8","StringType()"])js",
          R"js(["ts","INT64","OPTIONAL",null,"TIMESTAMP_MILLIS","TimestampType(isAdjustedToUTC=1, unit=TimeUnit(MILLIS=MilliSeconds(), MICROS=<null>, NANOS=<null>))"])js",
          R"(["st",null,"OPTIONAL","2",null,null])", R"js(["a","BYTE_ARRAY","OPTIONAL",null,"UTF8","StringType()"])js",
          R"(["b","INT64","OPTIONAL",null,null,null])",
          // DuckDB prints the 8-bit bitWidth as a character: 8 is \b.
          R"js(["small","INT32","OPTIONAL",null,"INT_8","IntType(bitWidth=\b, isSigned=1)"])js"));
}

// Statistics, encodings, codec and created_by as parquet_metadata() reads
// them from the footer. Rows given once have too few repeats for a
// dictionary to pay, so the bounds come from PLAIN values; given three
// times, from the dictionary's entries.
TEST_F(ParquetTest, FooterStatisticsAndEncodings) {
  const auto columns = Columns({{"s", "string"},
                                {"n", "bigint"},
                                {"d", "double"},
                                {"b", "boolean"},
                                {"ts", "timestamp"},
                                {"tags", "array<string>"}});
  // The nulls come in two forms, a null member and a missing one, and both count: n is null in the
  // third row and missing in the fourth, which makes 2.
  const std::vector<std::string> rows = {
      R"({"s":"b","n":5,"d":0.0,"b":true,"ts":"2024-05-01T10:00:00Z","tags":["x","y"]})",
      R"({"s":"\u00e9t\u00e9","n":-3,"d":-2.5,"b":true,"ts":"1969-12-31T23:59:59.999Z","tags":[]})",
      R"({"s":"a","n":null,"d":7.25})",
      R"({})",
  };
  WriterOptions options;
  options.created_by = "logtool version 0.1.0 (build 4a49fdb)";
  for (int repeat : {1, 3}) {
    SCOPED_TRACE(repeat);
    std::vector<std::string> repeated;
    // One pass writes 4 rows and the other 12, with the same distinct values, so the bounds stay
    // the same while the counts triple.
    for (int i = 0; i < repeat; ++i) repeated.insert(repeated.end(), rows.begin(), rows.end());
    const std::string path = WriteFile(columns, repeated, options, fmt::format("_{}", repeat));
    // PLAIN stays in the list with a dictionary because the dictionary page's own entries are
    // PLAIN, and RLE is there for the levels. The boolean column has no dictionary in either pass.
    const std::string dict = repeat == 1 ? "PLAIN, RLE" : "PLAIN, RLE, RLE_DICTIONARY";
    // Takes the counts of a single pass and multiplies them: for s, 4 values and 1 null become 12
    // and 3 in the second pass.
    auto line = [&](const char* path_in_schema, int values, const char* min, const char* max, int nulls,
                    const std::string& encodings) {
      return fmt::format(R"(["{}","{}","{}","{}","{}","ZSTD","{}"])", path_in_schema, values * repeat, min, max,
                         nulls * repeat, encodings);
    };
    // The greatest s is "été", since its first byte 0xc3 is above the letters a and b when bytes
    // compare unsigned; signed, it would be the least. An empty or missing list still takes one
    // entry, a null, so tags has 2 + 1 + 1 + 1 = 5 values and 3 nulls.
    EXPECT_THAT(Query("SELECT path_in_schema, num_values, stats_min_value, stats_max_value, stats_null_count, "
                      "compression, encodings FROM parquet_metadata({}) ORDER BY column_id",
                      path),
                ElementsAre(line("s", 4, "a", "été", 1, dict), line("n", 4, "-3", "5", 2, dict),
                            line("d", 4, "-2.5", "7.25", 1, dict), line("b", 4, "true", "true", 2, "PLAIN, RLE"),
                            line("ts", 4, "1969-12-31 23:59:59.999+00", "2024-05-01 10:00:00+00", 2, dict),
                            line("tags, list, element", 5, "x", "y", 3, dict)));
    EXPECT_THAT(Query("SELECT created_by, num_rows, num_row_groups FROM parquet_file_metadata({})", path),
                ElementsAre(fmt::format(R"js(["logtool version 0.1.0 (build 4a49fdb)","{}","1"])js", 4 * repeat)));
  }
}

// Long strings get short bounds that still bound every value.
TEST_F(ParquetTest, LongStringBoundsAreCutValidly) {
  const std::string low = std::string(100, 'a') + "z";
  // The two-byte é starts at byte 70, past the 64 bytes that are kept, so this cut falls between
  // plain letters.
  const std::string high = std::string(70, 'q') + "\xc3\xa9" + std::string(30, 'q');
  const std::string path =
      WriteFile(Columns({{"s", "string"}}), {"{\"s\":\"" + low + "\"}", "{\"s\":\"" + high + "\"}"});
  const std::vector<std::string> lines =
      Query("SELECT stats_min_value, stats_max_value FROM parquet_metadata({})", path);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> cells = Cells(lines[0]);
  ASSERT_EQ(cells.size(), 2u);
  // A prefix never sorts after the whole string, so the first 64 bytes are a valid lower bound
  // unchanged. An upper bound cut the same way would sort before its value, which is why the next
  // check expects a raised last byte.
  EXPECT_EQ(cells[0], "\"" + std::string(64, 'a') + "\"");
  // 64 bytes end inside nothing: 'q' x64 -> 'q' x63 + 'r'.
  EXPECT_EQ(cells[1], "\"" + std::string(63, 'q') + "r\"");
}

// Values that repeat start a dictionary; once many distinct long values
// have outgrown it the chunk goes on in PLAIN. Values that do not repeat
// (the unique n) get no dictionary at all. Every value still reads back.
TEST_F(ParquetTest, DictionaryFallsBackToPlain) {
  const auto columns = Columns({{"id", "string"}, {"kind", "string"}, {"n", "bigint"}});
  std::vector<std::string> rows;
  for (int i = 0; i < 30000; ++i) {
    // The first 10000 rows repeat 100 ids, so a dictionary pays. The other 20000 bring a new id
    // each, 60 characters long, which adds 1.2 MB of distinct text for the dictionary to outgrow.
    const int id = i < 10000 ? i % 100 : i;
    // The doubled braces are fmt's way to print single ones, and {:0>60} fills the id with zeros
    // on the left to 60 characters.
    rows.push_back(fmt::format(R"({{"id":"{:0>60}","kind":"k{}","n":{}}})", id, i % 3, i));
  }
  const std::string path = WriteFile(columns, rows);
  EXPECT_THAT(Query("SELECT path_in_schema, encodings FROM parquet_metadata({}) ORDER BY column_id", path),
              ElementsAre(R"(["id","PLAIN, RLE, RLE_DICTIONARY"])", R"(["kind","PLAIN, RLE, RLE_DICTIONARY"])",
                          R"(["n","PLAIN, RLE"])"));
  // The distinct ids are 100 + 20000 = 20100, and the sum of 0 to 29999 is 449985000. The id is
  // rebuilt from n in SQL, so a wrong index on either side of the switch to PLAIN turns a bool_and
  // false.
  EXPECT_THAT(Query("SELECT count(*), count(DISTINCT id), "
                    "bool_and(id = lpad((CASE WHEN n < 10000 THEN n % 100 ELSE n END)::VARCHAR, 60, '0')), "
                    "bool_and(kind = 'k' || (n % 3)::VARCHAR), sum(n) FROM read_parquet({})",
                    path),
              ElementsAre(R"(["30000","20100",true,true,"449985000"])"));
}

// Small row groups: the writer cuts the file into several, in order.
TEST_F(ParquetTest, SeveralRowGroups) {
  const auto columns = Columns({{"n", "bigint"}, {"tags", "array<string>"}});
  std::vector<std::string> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(fmt::format(R"({{"n":{},"tags":["t{}","u"]}})", i, i % 7));
  WriterOptions options;
  // 65536 bytes. As INT64 the 20000 values of n alone come to 160000 bytes, so the rows cannot fit
  // in one group.
  options.row_group_bytes = 64 << 10;
  const std::string path = WriteFile(columns, rows, options);
  const std::vector<std::string> groups = Query("SELECT count(DISTINCT row_group_id) FROM parquet_metadata({})", path);
  ASSERT_EQ(groups.size(), 1u);
  // The count is a bigint and so arrives in quotes: substr(1) drops the opening one, and stoi
  // stops at the closing one.
  EXPECT_GT(std::stoi(Cells(groups[0])[0].substr(1)), 3);
  // The sum and the tags show that no row was lost or mixed up, and n = rn - 1 that the groups
  // follow one another in the order the rows were added. SQL lists count from 1, so tags[1] is the
  // first tag.
  EXPECT_THAT(Query("SELECT count(*), sum(n), bool_and(tags[1] = 't' || (n % 7)::VARCHAR AND tags[2] = 'u'), "
                    "bool_and(n = rn - 1) FROM (SELECT *, row_number() OVER () AS rn FROM read_parquet({}))",
                    path),
              ElementsAre(R"(["20000","199990000",true,true])"));
}

TEST_F(ParquetTest, EveryCompressionReadsBack) {
  // Each codec is paired with the name that DuckDB reports for it from the column metadata.
  const std::vector<std::pair<Compression, std::string>> codecs = {
      {Compression::kNone, "UNCOMPRESSED"},
      {Compression::kSnappy, "SNAPPY"},
      {Compression::kGzip, "GZIP"},
      {Compression::kZstd, "ZSTD"},
  };
  const auto columns = Columns({{"s", "string"}, {"n", "bigint"}, {"b", "boolean"}});
  std::vector<std::string> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back(fmt::format(R"({{"s":"value {} of many","n":{},"b":{}}})", i, i * 3, i % 2 ? "true" : "false"));
  }
  for (const auto& [codec, name] : codecs) {
    SCOPED_TRACE(name);
    // The name must parse back to the same codec, so that CompressionName and ParseCompression
    // stay in step.
    EXPECT_EQ(ParseCompression(CompressionName(codec)), codec);
    WriterOptions options;
    options.compression = codec;
    const std::string path = WriteFile(columns, rows, options, "_" + std::string(CompressionName(codec)));
    // DISTINCT over the column chunks gives one line only when all three columns carry the same
    // codec.
    EXPECT_THAT(Query("SELECT DISTINCT compression FROM parquet_metadata({})", path),
                ElementsAre("[\"" + name + "\"]"));
    // n is 3 * i, so the sum is 3 * 12497500 = 37492500, and n // 3 gives back the i from which s
    // was made. b is true for odd i, which is 2500 of the 5000 rows.
    EXPECT_THAT(Query("SELECT count(*), sum(n), count(DISTINCT s), sum(b::INT), "
                      "bool_and(s = 'value ' || (n // 3)::VARCHAR || ' of many') FROM read_parquet({})",
                      path),
                ElementsAre(R"(["5000","37492500","5000","2500",true])"));
  }
  // A real codec that this writer does not offer must give nullopt and not some default.
  EXPECT_EQ(ParseCompression("lz4"), std::nullopt);
}

TEST_F(ParquetTest, LargeValues) {
  // 16 MiB in one value, half of the default row_group_bytes, so a single row already takes a
  // large share of a row group.
  const std::string big(16 << 20, 'x');
  const std::string path = WriteFile(Columns({{"s", "string"}, {"n", "bigint"}}),
                                     {R"({"n":1,"s":")" + big + "\"}", R"({"n":2,"s":"small"})"});
  // The comparison runs inside DuckDB, so the 16777216 characters are never printed. The false in
  // the second row is expected, since its value is "small".
  EXPECT_THAT(Query("SELECT n, length(s), s = repeat('x', 16777216) FROM read_parquet({})", path),
              ElementsAre(R"(["1","16777216",true])", R"(["2","5",false])"));
}

TEST_F(ParquetTest, AFileWithoutRowsIsValid) {
  // WriteFile still appends its empty buffer and calls Close, so both must work without a row.
  const std::string path = WriteFile(Columns({{"s", "string"}, {"tags", "array<string>"}}), {});
  EXPECT_THAT(Query("SELECT count(*) FROM read_parquet({})", path), ElementsAre(R"(["0"])"));
  // With no data to look at, the names and types can come only from the footer's schema.
  EXPECT_THAT(Query("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet({}))", path),
              ElementsAre(R"(["s","VARCHAR"])", R"(["tags","VARCHAR[]"])"));
}

// Needs no DuckDB, since no readable file comes out. It checks that a failed write is reported by
// the call that meets it and by the calls after it.
TEST(ParquetWriterTest, OutputErrorsStick) {
  ErrorOr<SchemaPtr> schema = NewSchema(Columns({{"s", "string"}}));
  ASSERT_TRUE(schema.ok());
  FailingOutput out;
  FileWriter writer(*schema, {}, &out);
  RowBuffer buffer(*schema);
  ASSERT_FALSE(buffer.AddJsonRow(R"({"s":"x"})"));
  // One small row is far below the default row_group_bytes, so Append just buffers it and has no
  // failure to report.
  ASSERT_FALSE(writer.Append(buffer));
  // The flush forces the row group out, and the output's own text must come back with nothing
  // added.
  EXPECT_EQ(writer.FlushRowGroup().message(), "out.parquet: disk full");
  // The buffer is separate from the writer and was emptied by Append, so it still takes rows after
  // the writer has failed.
  ASSERT_FALSE(buffer.AddJsonRow(R"({"s":"x"})"));
  // The same small Append succeeded above, so this failure can come only from the error that the
  // writer remembers.
  EXPECT_EQ(writer.Append(buffer).message(), "out.parquet: disk full");
  // Close must fail as well, or a caller that checks just the last call would take a broken file
  // for a finished one.
  EXPECT_EQ(writer.Close().message(), "out.parquet: disk full");
}

}  // namespace
}  // namespace sorvik::parquet
