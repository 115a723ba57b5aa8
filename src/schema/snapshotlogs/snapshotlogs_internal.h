// The indicator walk of resource snapshots; here for the package's tests.
#ifndef SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_INTERNAL_H_
#define SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_INTERNAL_H_

#include <string_view>

#include "core/jsonio/reader.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::snapshotlogs {

// Walks one JSON value and writes the indicators its strings hold, chosen by
// the name of the member holding each (`key`, empty at the top). Never
// fails: malformed JSON ends the walk, keeping what was written.
void extractIndicators(sorviklog::ValueWriter& writer, jsonio::JsonReader& r, std::string_view key);

}  // namespace sorvik::snapshotlogs

#endif  // SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_INTERNAL_H_
