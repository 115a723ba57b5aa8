// The request record of the remote compaction function.
#ifndef SORVIK_CLI_PROCESS_PROCESS_H_
#define SORVIK_CLI_PROCESS_PROCESS_H_

#include <string>
#include <vector>

#include "core/instant/instant.h"
#include "core/types/types.h"

namespace sorvik::process {

// What to compact. Every member is left out of the JSON when empty; the
// instants are records, so they are always written.
struct CompactionInput {
  std::vector<std::string> TableNames;  // none: all tables
  Instant StartTime;
  Instant EndTime;
  bool LateData = false;
  bool Reprocess = false;
  bool Reap = false;
};
SORVIK_RECORD(CompactionInput, "process", (TableNames, R"(json:",omitempty")"), (StartTime, R"(json:",omitempty")"),
              (EndTime, R"(json:",omitempty")"), (LateData, R"(json:",omitempty")"),
              (Reprocess, R"(json:",omitempty")"), (Reap, R"(json:",omitempty")"));

// The invocation payload: {"AuditParquet": <CompactionInput>}.
struct Payload {
  Ref<CompactionInput> AuditParquet;
};
SORVIK_RECORD(Payload, "process", (AuditParquet));

}  // namespace sorvik::process

#endif  // SORVIK_CLI_PROCESS_PROCESS_H_
