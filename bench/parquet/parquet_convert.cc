// parquet_convert COLUMNS.json OUT.parquet [CODEC] < rows.jsonl
//
// JSON rows from standard input to a Parquet file, streamed: what a
// program's Parquet output holds in memory at once, for parquet_bench's
// peak-memory comparison. COLUMNS.json is `logtool schema -format json`.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lake/parquet/parquet.h"
#include "schema/glueschema/glueschema.h"

namespace {

// Only borrows the file; main closes it, so that a failing fclose can be reported.
class FileOutput : public sorvik::parquet::OutputStream {
 public:
  explicit FileOutput(FILE* f) : f_(f) {}
  sorvik::Error Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
      return sorvik::Error::New("write failed");
    }
    return sorvik::Error();
  }

 private:
  FILE* f_;
};

// Returns the exit status, so that main can write "return Fail(...)".
int Fail(const std::string& message) {
  std::fprintf(stderr, "parquet_convert: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: parquet_convert COLUMNS.json OUT.parquet [CODEC] < rows");
  (void)sorvik::glueschema::Init();  // cannot fail
  std::stringstream text;
  text << std::ifstream(argv[1]).rdbuf();
  auto columns = sorvik::glueschema::ColumnsFromJSON(text.str());
  if (!columns.ok()) return Fail(columns.error().message());
  auto schema = sorvik::parquet::NewSchema(*columns);
  if (!schema.ok()) return Fail(schema.error().message());
  sorvik::parquet::WriterOptions options;
  // Without a codec argument the default of WriterOptions stays in force.
  if (argc > 3) {
    auto codec = sorvik::parquet::ParseCompression(argv[3]);
    if (!codec) return Fail("unknown codec");
    options.compression = *codec;
  }
  // Opened only after the schema and codec are accepted, since "wb" truncates an existing file.
  FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return Fail("cannot create the output");
  FileOutput out(f);
  sorvik::parquet::FileWriter writer(*schema, options, &out);
  sorvik::parquet::RowBuffer buffer(*schema);
  // getline allocates this buffer and grows it as needed, so one buffer serves all rows; row
  // points into it and is valid only until the next call.
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    std::string_view row(line, static_cast<size_t>(n));
    // The last line may lack a newline. back() is allowed because the loop runs only for n > 0.
    if (row.back() == '\n') row.remove_suffix(1);
    if (sorvik::Error err = buffer.AddJsonRow(row)) return Fail(err.message());
    // The equality test relies on Append emptying the buffer; otherwise the count would pass 4096
    // and not match again.
    if (buffer.rows() == 4096) {
      if (sorvik::Error err = writer.Append(buffer)) return Fail(err.message());
    }
  }
  std::free(line);
  if (sorvik::Error err = writer.Append(buffer)) return Fail(err.message());
  if (sorvik::Error err = writer.Close()) return Fail(err.message());
  // fclose writes out what stdio still buffers, so a full disk may show up only here.
  return std::fclose(f) == 0 ? 0 : Fail("close failed");
}
