/*
 * Builds the map from indicator column to scanner and keeps one for the process. BuildScannerTable
 * fills a local table, and Init moves it into the shared one only on success. Init has to finish
 * before other threads call Scanners, since reads take no lock.
 */
#include "services/filter/filter.h"

#include <string>

#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/scanners.h"

namespace sorvik::filter {
namespace {

ScannerTable& Table() {
  static ScannerTable table;
  return table;
}

}  // namespace

ErrorOr<ScannerTable> BuildScannerTable(std::span<const std::string_view> names) {
  ScannerTable table;
  for (std::string_view name : names) {
    sorviklog::ScannerLookup found = sorviklog::LookupScanner(name);
    if (found.scanner == nullptr || found.fields.empty()) {
      return Error::New("scanner not found: " + std::string(name));
    }
    if (found.fields.size() > 1) {
      return Error::New("too many scanners: " + std::string(name));
    }
    const std::string& column = sorviklog::FieldNameJSON(found.fields.front());
    // If two names write the same column, the later one replaces the earlier.
    table.insert_or_assign(column, std::move(found.scanner));
  }
  return table;
}

Error Init(std::span<const std::string_view> names) {
  // The static runs the lambda once, so names passed to later calls are ignored.
  static const Error outcome = [&] {
    ErrorOr<ScannerTable> built = BuildScannerTable(names);
    if (!built.ok()) return built.error();
    Table() = std::move(*built);
    return Error();
  }();
  return outcome;
}

const ScannerTable& Scanners() { return Table(); }

}  // namespace sorvik::filter
