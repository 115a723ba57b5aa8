// Where the rows of `logtool parse` go. Every output format takes the same
// path: each parsing thread has a RowEncoder that turns a line's parsed
// results into its batch's EncodedRows (JSON text, or Parquet row buffers),
// and the sink writes the batches' rows in input order.
#ifndef SORVIK_CLI_LOGTOOL_SINK_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_SINK_INTERNAL_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/outputfile/outputfile.h"
#include "core/errors/errors.h"
#include "lake/parquet/parquet.h"
#include "logmodel/sorviklog/result.h"
#include "schema/glueschema/glueschema.h"

namespace sorvik::logtool {

// The rows of one batch, in the form that their sink writes. Made by the
// sink; filled by an encoder; written by the sink. The sink's encoders and
// its Write know the concrete type.
class EncodedRows {
 public:
  virtual ~EncodedRows() = default;
  // Empties the rows for the batch's reuse, keeping buffers of ordinary
  // size.
  virtual void Recycle() = 0;
};

// Turns parsed results into rows. One per parsing thread.
class RowEncoder {
 public:
  virtual ~RowEncoder() = default;
  // Starts a batch: the rows of the lines added until End go to `rows`.
  virtual void Begin(EncodedRows& rows) = 0;
  // Adds the rows of one line, one per result. On error the line adds no
  // row, and the error's message says why (outside text, not yet escaped).
  virtual Error Add(std::vector<sorviklog::Result>& results) = 0;
  // Ends the batch begun last.
  virtual void End() = 0;
};

// The output of a run.
class Sink {
 public:
  virtual ~Sink() = default;
  // Rows for a new batch. Called by one thread at a time.
  virtual std::unique_ptr<EncodedRows> NewRows() = 0;
  // An encoder for one parsing thread. Called before the run's threads
  // start.
  virtual std::unique_ptr<RowEncoder> NewEncoder() = 0;
  // Writes the rows of a batch. Batches come in input order, one thread at
  // a time. After an error the pipeline writes no further batch; the
  // error's message is the whole complaint ("cannot write PATH: reason"),
  // outside text in it not yet escaped.
  virtual Error Write(EncodedRows& rows) = 0;
  // After the last batch: completes the output (a file appears whole only
  // now). After an error of Write, Finish is not called; an unfinished
  // output is abandoned when the sink is destroyed.
  virtual Error Finish() = 0;
};

// JSON rows, one per line, written to `out` past stdio (which is flushed
// first) once per batch. Write errors read "cannot write rows: reason".
std::unique_ptr<Sink> NewJsonSink(std::FILE* out);
// JSON rows written to `file`, which Finish commits.
std::unique_ptr<Sink> NewJsonSink(std::unique_ptr<outputfile::OutputFile> file);

struct ParquetOptions {
  // The file, or with partition_hour the folder that holds the partitions.
  std::string path;
  // Rows go to DIR/year=YYYY/month=MM/day=DD/hour=HH/<file_stem>.parquet by
  // the UTC hour of their event time; a later file of the same hour in the
  // run is named <file_stem>-2.parquet, and so on.
  bool partition_hour = false;
  std::string file_stem;
  parquet::WriterOptions writer;
  // Files open at once when partitioned; the least recently used one is
  // finished to open another. The open files' buffered rows together stay
  // about within writer.row_group_bytes: past it, the largest row group is
  // written early.
  size_t max_open_files = 64;
};

// Parquet rows of a table with `columns`. Without partitions the file is
// created here (a file that cannot be created fails before any input is
// read) and appears on Finish; with partitions each file appears when it is
// finished: when it is the least recently used of too many, or on Finish.
// Errors of files read "cannot write PATH: reason".
ErrorOr<std::unique_ptr<Sink>> NewParquetSink(const std::vector<glueschema::Column>& columns, ParquetOptions options);

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_SINK_INTERNAL_H_
