/*
 * Builds the two snapshot log types and finds the indicators in a resource snapshot. WriteValuesTo
 * hands the raw resource document to extractIndicators, whose recursive Walk carries the enclosing
 * member's name down to each string. ScannerForKey picks a scanner from that name, and the ARN
 * checks apply only when it finds none. Init fills the globals that the accessors return by
 * reference, so it has to run before they are of use.
 */
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/snapshotlogs/snapshotlogs_internal.h"

#include <algorithm>
#include <optional>
#include <string>

#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/scanners.h"

namespace sorvik::snapshotlogs {
namespace {

using sorviklog::ValueScannerFunc;

logtypes::EntryPtr g_compliance, g_resource;
logtypes::GroupPtr g_group;

// Names match whole and with case: "PublicIpAddress" gets the IP scanner, "PublicIp" gets null.
// Null is no error; it lets Walk go on to its ARN checks.
ValueScannerFunc ScannerForKey(std::string_view key) {
  static constexpr std::string_view kHostKeys[] = {"FQDN",       "Domain",        "DNSName",
                                                   "DomainName", "PublicDnsName", "PrivateDnsName"};
  static constexpr std::string_view kIPKeys[] = {"Address",         "AssignPublicIp",   "PublicIPAddress",
                                                 "PublicIpAddress", "PrivateIPAddress", "PrivateIpAddress"};
  if (key == "ID") return sorviklog::ScanAWSInstanceID;
  if (std::find(std::begin(kHostKeys), std::end(kHostKeys), key) != std::end(kHostKeys)) {
    return sorviklog::ScanHostname;
  }
  if (std::find(std::begin(kIPKeys), std::end(kIPKeys), key) != std::end(kIPKeys)) {
    return sorviklog::ScanIPAddress;
  }
  if (key == "OwnerId" || key == "AccountId") return sorviklog::ScanAWSAccountID;
  return nullptr;
}

// An ARN has six colon-separated parts, hence at least five colons: "arn:aws:s3:::my-bucket" has
// exactly five. Further colons in the last part do no harm.
bool LooksLikeARN(std::string_view value) {
  return value.starts_with("arn:") && std::count(value.begin(), value.end(), ':') >= 5;
}

void Walk(sorviklog::ValueWriter& writer, jsonio::JsonReader& r, const std::string& key) {
  switch (r.WhatIsNext()) {
    case jsonio::ValueType::kString: {
      std::string_view value = r.ReadString();
      if (r.failed()) return;
      // A scanner chosen by name wins over the ARN checks: an ARN held by "ID" goes to the
      // instance id scanner alone.
      if (ValueScannerFunc scan = ScannerForKey(key)) {
        scan(writer, value);
      } else if (key.ends_with("ARN") || key.ends_with("arn") || LooksLikeARN(value)) {
        sorviklog::ScanARN(writer, value);
      }
      return;
    }
    case jsonio::ValueType::kArray:
      // This name ends in "ARNs", which the suffix test for strings does not match, so its
      // elements go to ScanARN here whatever they look like.
      if (key == "ManagedPolicyARNs") {
        while (r.ReadArray()) {
          std::string_view value = r.ReadString();
          if (r.failed()) return;
          sorviklog::ScanARN(writer, value);
        }
        return;
      }
      while (r.ReadArray()) {
        // Elements inherit the array's name, so {"DomainName":["a.example.com"]} is scanned as a
        // host name.
        Walk(writer, r, key);
        if (r.failed()) return;
      }
      return;
    case jsonio::ValueType::kObject: {
      std::string_view name;
      std::string member;
      // Members with an empty name are walked like any other: skipping the
      // rest of the object would lose the indicators that follow them.
      while (r.ReadObject(&name)) {
        member.assign(name);
        Walk(writer, r, member);
        if (r.failed()) return;
      }
      return;
    }
    case jsonio::ValueType::kInvalid: return;
    // Numbers, booleans and nulls yield nothing but must be consumed for the reader to reach what
    // follows.
    default: r.Skip(); return;
  }
}

}  // namespace

void extractIndicators(sorviklog::ValueWriter& writer, jsonio::JsonReader& r, std::string_view key) {
  Walk(writer, r, std::string(key));
}

void Resource::WriteValuesTo(sorviklog::ValueWriter& writer) const {
  // An absent resource document has no text at all and is skipped.
  std::optional<std::string_view> doc;
  if (!this->Resource.empty()) doc = std::string_view(this->Resource);
  rows::ExtractRawMessageIndicators(writer, extractIndicators, {doc});
  std::string tag;
  for (const auto& [k, v] : Tags) {
    // The buffer is reused, so assign has to come first to drop the previous tag; the entry Env,
    // prod gives "Env:prod".
    tag.assign(k).append(":").append(v);
    writer.WriteValue(sorviklog::kFieldAWSTag, tag);
  }
}

const logtypes::EntryPtr& ComplianceHistoryEntry() { return g_compliance; }
const logtypes::EntryPtr& ResourceHistoryEntry() { return g_resource; }
const logtypes::GroupPtr& LogTypes() { return g_group; }

Error Init() {
  if (g_group != nullptr) return Error();  // built by an earlier call
  sorviklog::RegisterValueWriterTo<Resource>();

  logtypes::ConfigJSON compliance;
  compliance.Name = kComplianceHistoryName;
  compliance.Description = "Contains Cloud Security compliance snapshots";
  compliance.ReferenceURL = "https://docs.sorvik.io/cloud-security/overview";
  compliance.NewEvent = [] { return Any::New(TypeOf<Compliance>()); };
  compliance.Validate = rows::ValidateStruct;

  logtypes::ConfigJSON resource;
  resource.Name = kResourceHistoryName;
  resource.Description = "Contains Cloud Security resource snapshots";
  resource.ReferenceURL = "https://docs.sorvik.io/cloud-security/resources";
  resource.NewEvent = [] { return Any::New(TypeOf<Resource>()); };
  resource.Validate = rows::ValidateStruct;
  // Host names, IP addresses and AWS tags come from WriteValuesTo; no field tag of Resource names
  // them, so they are declared here.
  resource.ExtraIndicators = {sorviklog::kFieldDomainName, sorviklog::kFieldIPAddress, sorviklog::kFieldAWSTag};

  return logtypes::BuildKeptGroup(kGroupName, {{&compliance, &g_compliance}, {&resource, &g_resource}}, &g_group);
}

}  // namespace sorvik::snapshotlogs
