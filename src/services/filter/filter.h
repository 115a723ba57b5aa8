// filter: the value scanners that search filters run over a query's terms,
// keyed by the indicator column each one fills.
#ifndef SORVIK_SERVICES_FILTER_FILTER_H_
#define SORVIK_SERVICES_FILTER_FILTER_H_

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::filter {

// Indicator column name (for example "s_any_ip_addresses") -> its scanner.
using ScannerTable = std::map<std::string, sorviklog::ScannerPtr, std::less<>>;

// The scanners of the table, by their registered names.
inline constexpr std::array<std::string_view, 9> kScannerNames = {
    "aws_account_id", "aws_arn_only", "aws_instance_id", "email_only", "ip", "md5", "sha1", "sha256", "mac",
};

// Looks each name up in the event model's scanner registry and keys it by
// the JSON name of the one field it writes. A scanner must write exactly one
// field, or a term could not be matched against a single column. Fails with
// "scanner not found: <name>" (unregistered, or writing no field) or
// "too many scanners: <name>" (more than one field). The indicator fields
// and scanners must be registered first.
ErrorOr<ScannerTable> BuildScannerTable(std::span<const std::string_view> names);

// Start-up: builds the process-wide table from `names` (kScannerNames
// outside tests). Only the first call builds; later calls return its outcome.
Error Init(std::span<const std::string_view> names = kScannerNames);

// The process-wide table; empty unless Init succeeded.
const ScannerTable& Scanners();

}  // namespace sorvik::filter

#endif  // SORVIK_SERVICES_FILTER_FILTER_H_
