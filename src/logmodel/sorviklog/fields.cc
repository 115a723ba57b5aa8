/*
 * Holds the process-wide table that links field identifiers to record names, JSON keys and
 * declarations, and works out which identifiers a tag or a type refers to. Start-up first records
 * the standard fields from CoreFields, then the indicators, each of which must pass the checks of
 * RegisterIndicator before anything of it is stored. Lookups then read the same registry without
 * locks, so no registration may overlap them. FieldSetFromType walks the records inside a type,
 * asks the registry about each field name and otherwise falls back to the tag, whose scanner names
 * lead to their declared fields. FieldSet gathers the results in the order found.
 */
#include "logmodel/sorviklog/fields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/container/node_hash_map.h"
#include "core/startup/startup.h"
#include "core/text/text.h"
#include "core/types/types.h"
#include "core/unicode/unicode.h"
#include "logmodel/sorviklog/result.h"
#include "logmodel/sorviklog/scanners.h"
#include "logmodel/sorviklog/values.h"
#include "logmodel/structfields/structfields.h"
#include "logmodel/structfields/tag.h"

namespace sorvik::sorviklog {
namespace {

// Hashes any text form, so lookups by string_view need no copy.
struct TextHash {
  using is_transparent = void;
  // Strings and views with the same characters hash alike, and the map's std::equal_to<> is
  // transparent too; find and contains need both to accept a string_view without building a
  // string.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Written only during start-up, read without locks afterwards.
struct Registry {
  // Record names and JSON keys of every field, and "SorvikEvent".
  std::unordered_map<std::string, FieldID, TextHash, std::equal_to<>> names;
  // Node maps: callers keep references to the stored texts and declarations.
  absl::node_hash_map<FieldID, std::string> json_keys;
  absl::node_hash_map<FieldID, RecordField> declarations;
  // json_keys again, as an array for the identifiers rows use, which every
  // encoded row asks for: [kLowest, kLowest + kDirect).
  static constexpr int64_t kLowest = -8;
  // 72 slots starting at -8 cover the identifiers -8 to 63; 64 would be slot 72 and is found
  // through json_keys instead.
  static constexpr size_t kDirect = 72;
  std::array<const std::string*, kDirect> direct{};

  // insert_or_assign keeps an existing node and assigns into it, so the pointer in direct stays
  // good when a key is set twice. The map and the array must be updated together here, since
  // FieldNameJSON looks at direct alone for identifiers in its range.
  void SetJSONKey(FieldID id, std::string key) {
    const std::string* stored = &json_keys.insert_or_assign(id, std::move(key)).first->second;
    const int64_t slot = id.value() - kLowest;
    if (slot >= 0 && slot < static_cast<int64_t>(kDirect)) direct[static_cast<size_t>(slot)] = stored;
  }
};

// Built on first use and never destroyed, so references handed out by the lookups hold until the
// process ends, even during static destruction.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

const std::string& EmptyText() {
  static const std::string* empty = new std::string();
  return *empty;
}

}  // namespace

std::string FieldID::String() const {
  const std::string& key = FieldNameJSON(*this);
  if (!key.empty()) return key;
  // 0 has a record name but no JSON key, so it gets past the test above just as an unregistered
  // identifier does.
  if (id_ == 0) return "NONE";
  return fmt::format("NOT_REGISTERED_FIELD_{}", id_);
}

void FieldID::ScanValues(ValueWriter& writer, std::string_view input) const {
  writer.WriteValue(*this, unicode::TrimSpace(input));
}

RecordField FieldMeta::StructField() const {
  return MakeField(Name, TypeOf<std::vector<std::string>>(),
                   fmt::format("json:\"{},omitempty\" description:\"{}\"", NameJSON, Description));
}

Error RegisterIndicator(FieldID id, std::string_view name, std::string_view name_json, std::string_view description) {
  Registry& reg = TheRegistry();
  if (id.value() <= 0) return Error::New("invalid field id");
  if (!name.starts_with("Sorvik")) return Errorf("invalid field name {}", text::Quote(name));
  if (!name_json.starts_with("s_")) {
    return Errorf("invalid field name JSON {}", text::Quote(name_json));
  }
  if (reg.declarations.contains(id)) return Errorf("duplicate field id {}", id.value());
  // names holds the standard fields as well, so once they are in, SorvikEventTime and s_event_time
  // are refused like any taken indicator name.
  if (reg.names.contains(name)) return Errorf("duplicate field name {}", text::Quote(name));
  if (reg.names.contains(name_json)) {
    return Errorf("duplicate JSON field name {}", text::Quote(name_json));
  }
  // All checks come before the first write, so a refused registration leaves no trace. The two
  // names cannot clash with each other either, as one starts with "Sorvik" and the other with
  // "s_".
  FieldMeta meta{std::string(name), std::string(name_json), std::string(description)};
  reg.declarations.emplace(id, meta.StructField());
  reg.SetJSONKey(id, meta.NameJSON);
  reg.names.emplace(meta.Name, id);
  reg.names.emplace(meta.NameJSON, id);
  return Error();
}

void MustRegisterIndicator(FieldID id, std::string_view name, std::string_view name_json,
                           std::string_view description) {
  startup::StopOnError(RegisterIndicator(id, name, name_json, description));
}

const std::string& FieldNameJSON(FieldID id) {
  const Registry& reg = TheRegistry();
  const int64_t slot = id.value() - Registry::kLowest;
  if (slot >= 0 && slot < static_cast<int64_t>(Registry::kDirect)) {
    // A null slot is the final answer: SetJSONKey fills the slot of any identifier in range, so
    // json_keys need not be asked. Identifier 11 reads slot 19; 0 reads slot 8, which stays null.
    const std::string* key = reg.direct[static_cast<size_t>(slot)];
    return key != nullptr ? *key : EmptyText();
  }
  auto it = reg.json_keys.find(id);
  return it == reg.json_keys.end() ? EmptyText() : it->second;
}

std::optional<FieldID> LookupFieldName(std::string_view name) {
  const Registry& reg = TheRegistry();
  auto it = reg.names.find(name);
  if (it == reg.names.end()) return std::nullopt;
  return it->second;
}

const RecordField* FieldDeclaration(FieldID id) {
  const Registry& reg = TheRegistry();
  auto it = reg.declarations.find(id);
  return it == reg.declarations.end() ? nullptr : &it->second;
}

Error InitStandardFields() {
  static constexpr std::pair<const char*, int64_t> kCoreNames[] = {
      {"SorvikEvent", 0},        {"SorvikEventTime", -1},  {"SorvikParseTime", -2},
      {"SorvikLogType", -3},     {"SorvikRowID", -4},      {"SorvikSourceID", -5},
      {"SorvikSourceLabel", -6}, {"SorvikSourceFile", -7}, {"SorvikSchemaVersion", -8},
  };
  Registry& reg = TheRegistry();
  for (const auto& [name, id] : kCoreNames) reg.names.insert_or_assign(name, FieldID(id));

  const Type* core = TypeOf<CoreFields>();
  for (const auto& [name, id] : kCoreNames) {
    // SorvikEvent is not looked up in CoreFields; its entry in names from the loop above is all it
    // gets.
    if (id == 0) continue;
    const RecordField* field = core->FieldByName(name);
    if (field == nullptr) return Error::New(std::string("failed to resolve core field ") + name);
    ErrorOr<std::string> json_name = structfields::FieldNameJSON(*field);
    if (!json_name.ok()) {
      return Error::New(std::string("failed to resolve JSON name for ") + name);
    }
    // Assigning instead of inserting lets this function run again with the same outcome, whereas a
    // second RegisterStandardIndicators fails with "duplicate field id 1".
    reg.declarations.insert_or_assign(FieldID(id), *field);
    reg.SetJSONKey(FieldID(id), *json_name);
    reg.names.insert_or_assign(*json_name, FieldID(id));
  }
  return Error();
}

Error RegisterStandardIndicators() {
  struct Indicator {
    int64_t id;
    const char* name;
    const char* name_json;
    const char* description;
  };
  // In registration order (SHA1 and SHA256 before MD5). The descriptions
  // of MD5 and SHA256 read as each other's; they are column comments of
  // stored tables, so they must stay exactly as they are.
  static constexpr Indicator kIndicators[] = {
      {1, "SorvikAnyIPAddresses", "s_any_ip_addresses",
       "Sorvik added field with collection of ip addresses associated with the row"},
      {2, "SorvikAnyDomainNames", "s_any_domain_names",
       "Sorvik added field with collection of domain names associated with the row"},
      {4, "SorvikAnySHA1Hashes", "s_any_sha1_hashes",
       "Sorvik added field with collection of SHA1 hashes associated with the row"},
      {5, "SorvikAnySHA256Hashes", "s_any_sha256_hashes",
       "Sorvik added field with collection of MD5 hashes associated with the row"},
      {3, "SorvikAnyMD5Hashes", "s_any_md5_hashes",
       "Sorvik added field with collection of SHA256 hashes of any algorithm associated with the "
       "row"},
      {6, "SorvikAnyTraceIDs", "s_any_trace_ids", "Sorvik added field with collection of context trace identifiers"},
      {7, "SorvikAnyAWSAccountIDs", "s_any_aws_account_ids",
       "Sorvik added field with collection of AWS account ids associated with the row"},
      {8, "SorvikAnyAWSInstanceIDs", "s_any_aws_instance_ids",
       "Sorvik added field with collection of AWS instance ids associated with the row"},
      {9, "SorvikAnyAWSARNs", "s_any_aws_arns",
       "Sorvik added field with collection of AWS ARNs associated with the row"},
      {10, "SorvikAnyAWSTags", "s_any_aws_tags",
       "Sorvik added field with collection of AWS Tags associated with the row"},
      {11, "SorvikAnyEmails", "s_any_emails",
       "Sorvik added field with collection of email addresses associated with the row"},
      {12, "SorvikAnyUsernames", "s_any_usernames",
       "Sorvik added field with collection of usernames associated with the row"},
      {13, "SorvikAnyMacAddresses", "s_any_mac_addresses",
       "Sorvik added field with collection of MAC addresses associated with the row"},
      {14, "SorvikAnyActorIDs", "s_any_actor_ids", "Sorvik added field with collection of actor ids with the row"},
      {15, "SorvikAnySerialNumbers", "s_any_serial_numbers",
       "Sorvik added field with collection of serial numbers with the row"},
  };
  for (const Indicator& ind : kIndicators) {
    // An early return leaves the indicators before the failing one registered; nothing is rolled
    // back.
    if (Error err = RegisterIndicator(ind.id, ind.name, ind.name_json, ind.description)) {
      return err;
    }
  }
  return Error();
}

// --- FieldSet -----------------------------------------------------------------

FieldSet& FieldSet::Add(FieldID id) {
  if (!Contains(id)) ids_.push_back(id);
  return *this;
}

// Extending a set with its own identifiers appends nothing, so the span is not invalidated while
// it is being read.
FieldSet& FieldSet::Extend(std::span<const FieldID> ids) {
  for (FieldID id : ids) Add(id);
  return *this;
}

FieldSet FieldSet::Indicators() const {
  FieldSet out;
  for (FieldID id : ids_) {
    if (!id.IsCore()) out.Add(id);
  }
  return out;
}

// Add still appends at the end after this, so the order holds only until the next new member.
void FieldSet::Sort() { std::sort(ids_.begin(), ids_.end()); }

std::ptrdiff_t FieldSet::IndexOf(FieldID id) const {
  auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() ? -1 : it - ids_.begin();
}

FieldSet AllIndicators() {
  FieldSet out;
  for (const auto& [id, decl] : TheRegistry().declarations) {
    if (!id.IsCore()) out.Add(id);
  }
  // The hash map above yields identifiers in no fixed order; sorting makes the result repeatable.
  out.Sort();
  return out;
}

FieldSet FieldSetFromTag(std::string_view tag) {
  FieldSet out;
  ErrorOr<std::vector<structfields::TagEntry>> entries = structfields::ParseTag(tag);
  if (!entries.ok()) return out;
  // Only the first json entry counts. If its name is registered, that field is the whole answer
  // and the scanners are not consulted: json:"s_any_emails" sorvik:"ip" gives 11 and not 1.
  for (const structfields::TagEntry& entry : *entries) {
    if (entry.key != "json") continue;
    if (std::optional<FieldID> id = LookupFieldName(entry.name)) return out.Add(*id);
    break;
  }
  std::optional<std::string> scanners = LookupTag(tag, "sorvik");
  if (!scanners) return out;
  std::string_view rest = *scanners;
  while (true) {
    // "ip, domain" gives the pieces "ip" and, once trimmed, "domain". When no comma is left, find
    // returns npos, substr takes the whole rest, and the loop ends after that piece.
    size_t comma = rest.find(',');
    std::string_view piece = unicode::TrimSpace(rest.substr(0, comma));
    for (FieldID id : LookupScanner(piece).fields) out.Add(id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

void ExtendFromType(const Type* type, absl::flat_hash_set<const Type*>& visited, FieldSet& out) {
  // References, lists and maps only lead somewhere; records are where
  // fields are found, so they are what a cycle must pass through.
  while (type != nullptr &&
         (type->kind() == Kind::kReference || type->kind() == Kind::kList || type->kind() == Kind::kMap)) {
    type = type->Elem();
  }
  if (type == nullptr || type->kind() != Kind::kRecord) return;
  // Inserted before the fields are walked, so a record that leads back to itself stops here. A
  // record reached by a second path is skipped as well, which loses nothing: out already has its
  // identifiers or is still receiving them.
  if (!visited.insert(type).second) return;
  for (const RecordField& field : structfields::Flatten(type)) {
    if (std::optional<FieldID> id = LookupFieldName(field.name)) {
      out.Add(*id);
      // A registered name settles the field; neither its tag nor its type is looked at.
      continue;
    }
    out.Extend(FieldSetFromTag(field.tag));
    // The tag's identifiers go in before those found deeper, which fixes the order of the result.
    ExtendFromType(field.type, visited, out);
  }
}

}  // namespace

FieldSet FieldSetFromType(const Type* type) {
  FieldSet out;
  absl::flat_hash_set<const Type*> visited;
  ExtendFromType(type, visited, out);
  return out;
}

}  // namespace sorvik::sorviklog
