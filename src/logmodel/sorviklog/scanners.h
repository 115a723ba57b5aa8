// Value scanners: the functions that recognise indicator values (IP
// addresses, domain names, hashes, AWS identifiers, e-mail addresses, ...)
// in one piece of text, normalise them and write them to their fields; and
// the process-wide registry of scanners by name, which the "sorvik" tag of
// record fields refers to.
//
// Shared rules: to trim is to remove leading and trailing Unicode white
// space; to lower-case is the Unicode simple lower-case mapping; every write
// passes exactly one value. Scanners never fail, whatever the text: input
// they do not recognise gives no values. Once warm, they do not allocate
// for IP addresses, domain names without "xn--" labels, hashes, ARNs or
// e-mail addresses.
#ifndef SORVIK_LOGMODEL_SORVIKLOG_SCANNERS_H_
#define SORVIK_LOGMODEL_SORVIKLOG_SCANNERS_H_

#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::sorviklog {

// --- Registry (written at start-up, read without locks afterwards) --------

// Registers `scanner` under `name`, declaring the fields it may write.
// Fails, storing nothing, with "anonymous scanner", "nil scanner", "no value
// fields", "invalid field id" (a field below 1), "unregistered field id" or
// "duplicate scanner %q", checked in that order.
Error RegisterScanner(std::string_view name, ScannerPtr scanner, std::vector<FieldID> fields);
// The same for a plain function.
Error RegisterScannerFunc(std::string_view name, ValueScannerFunc func, std::vector<FieldID> fields);
// As above; a failure stops the program (its message on standard error,
// exit status 2).
void MustRegisterScanner(std::string_view name, ScannerPtr scanner, std::vector<FieldID> fields);
void MustRegisterScannerFunc(std::string_view name, ValueScannerFunc func, std::vector<FieldID> fields);

struct ScannerLookup {
  ScannerPtr scanner;           // null when the name is not registered
  std::vector<FieldID> fields;  // a copy of the declared fields
};
ScannerLookup LookupScanner(std::string_view name);

// Null for no scanners, the scanner itself for one, otherwise a scanner
// that runs each in order with the same writer and input.
ScannerPtr MultiScanner(std::vector<ScannerPtr> scanners);

// The twenty scanners of the system, in their registration order: "ip",
// "domain", "md5", "sha1", "sha256", "hostname", "url", "trace_id",
// "net_addr", "aws_arn", "aws_arn_only", "aws_account_id",
// "aws_instance_id", "aws_tag", "email", "email_only", "mac", "username",
// "actor_id", "serial_number". Needs the indicator fields.
Error RegisterStandardScanners();

// --- Scanner functions ------------------------------------------------------

// Trimmed IPv4 (strict dotted decimal) or IPv6 (any RFC 4291 form, optional
// zone) to the IP field, IPv6 in its RFC 5952 form.
void ScanIPAddress(ValueWriter& writer, std::string_view input);
// Trimmed, one final dot dropped, "xn--" labels decoded from Punycode when
// the text begins with "xn--" (kept as it was when one fails), to the
// domain field. No case change, no character check.
void ScanDomainName(ValueWriter& writer, std::string_view input);
// An IP address to the IP field, anything else non-empty to ScanDomainName.
void ScanHostname(ValueWriter& writer, std::string_view input);
// The host name of a URL to ScanHostname.
void ScanURL(ValueWriter& writer, std::string_view input);
// The host of "host:port" (or the whole input when it does not split) to
// ScanHostname.
void ScanNetworkAddress(ValueWriter& writer, std::string_view input);
// Exactly 32, 40 or 64 hexadecimal digits (trimmed), lower-cased.
void ScanMD5Hash(ValueWriter& writer, std::string_view input);
void ScanSHA1Hash(ValueWriter& writer, std::string_view input);
void ScanSHA256Hash(ValueWriter& writer, std::string_view input);
// A hardware address of 6, 8 or 20 octets in colon, hyphen or dot notation
// (trimmed, at most 59 bytes), lower-cased as written.
void ScanMacAddress(ValueWriter& writer, std::string_view input);
// An ARN to the ARN field, and its account, instance and user parts to
// their fields.
void ScanARN(ValueWriter& writer, std::string_view input);
// An ARN to the ARN field only.
void ScanARNOnly(ValueWriter& writer, std::string_view input);
// Exactly twelve ASCII digits, untrimmed.
void ScanAWSAccountID(ValueWriter& writer, std::string_view input);
// Any text beginning with "i-", unchanged.
void ScanAWSInstanceID(ValueWriter& writer, std::string_view input);
// The input unchanged.
void ScanAWSTag(ValueWriter& writer, std::string_view input);
// A text with an at sign, trimmed and lower-cased, to the e-mail field, and
// its local part (up to the first "+" or else the at sign) to the user name
// field.
void ScanEmail(ValueWriter& writer, std::string_view input);
// As ScanEmail, without the user name.
void ScanEmailOnly(ValueWriter& writer, std::string_view input);
// Trimmed, when not empty.
void ScanSerialNumber(ValueWriter& writer, std::string_view input);

// The ARN rule: "arn:" followed by at least four more ':', split at the
// first five ':' into six parts; the resource keeps any further ':'.
struct ARN {
  std::string_view partition, service, region, account_id, resource;
};
bool ParseARN(std::string_view text, ARN* out);

}  // namespace sorvik::sorviklog

#endif  // SORVIK_LOGMODEL_SORVIKLOG_SCANNERS_H_
