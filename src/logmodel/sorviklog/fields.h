// Field identifiers of log rows and their process-wide registry.
//
// Every log row carries, besides the event's own members, the standard
// fields (CoreFields, identifiers -1 to -8) and the indicator fields (lists
// of strings such as IP addresses or e-mail addresses, identifiers 1 and
// up). A FieldID names one of them; the registry maps identifiers to record
// names, JSON keys and field declarations. It is filled at start-up (Init in
// sorviklog.h) and only read afterwards, without locks.
//
// A record field asks for indicator extraction with the tag key "sorvik",
// whose value lists scanner names separated by commas:
//
//   (SourceIP, R"(json:"sourceIP" sorvik:"ip")")
//   (Host, R"(json:"host" sorvik:"ip, domain")")
#ifndef SORVIK_LOGMODEL_SORVIKLOG_FIELDS_H_
#define SORVIK_LOGMODEL_SORVIKLOG_FIELDS_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errors/errors.h"
#include "core/types/types.h"

namespace sorvik::sorviklog {

class ValueWriter;

// The identity of a standard field (at most zero; zero means no field) or of
// an indicator field (one and up).
class FieldID {
 public:
  constexpr FieldID() = default;
  // Implicit, so that identifiers read as the numbers they are.
  constexpr FieldID(int64_t id) : id_(id) {}  // NOLINT(google-explicit-constructor)

  constexpr int64_t value() const { return id_; }
  constexpr bool IsCore() const { return id_ <= 0; }

  // The registered JSON key; "NONE" for 0; "NOT_REGISTERED_FIELD_<id>" for
  // any other unregistered identifier.
  std::string String() const;

  // A field is also a value scanner: it writes the input, trimmed of
  // surrounding white space, as one value to itself.
  void ScanValues(ValueWriter& writer, std::string_view input) const;

  friend constexpr auto operator<=>(FieldID, FieldID) = default;
  template <class H>
  friend H AbslHashValue(H h, FieldID f) {
    return H::combine(std::move(h), f.id_);
  }

 private:
  int64_t id_ = 0;
};

// Standard fields, in the order of CoreFields.
inline constexpr FieldID kFieldNone = 0;  // "SorvikEvent": a name only
inline constexpr FieldID kFieldEventTime = -1;
inline constexpr FieldID kFieldParseTime = -2;
inline constexpr FieldID kFieldLogType = -3;
inline constexpr FieldID kFieldRowID = -4;
inline constexpr FieldID kFieldSourceID = -5;
inline constexpr FieldID kFieldSourceLabel = -6;
inline constexpr FieldID kFieldSourceFile = -7;
inline constexpr FieldID kFieldSchemaVersion = -8;

// Indicator fields registered at start-up.
inline constexpr FieldID kFieldIPAddress = 1;
inline constexpr FieldID kFieldDomainName = 2;
inline constexpr FieldID kFieldMD5Hash = 3;
inline constexpr FieldID kFieldSHA1Hash = 4;
inline constexpr FieldID kFieldSHA256Hash = 5;
inline constexpr FieldID kFieldTraceID = 6;
inline constexpr FieldID kFieldAWSAccountID = 7;
inline constexpr FieldID kFieldAWSInstanceID = 8;
inline constexpr FieldID kFieldAWSARN = 9;
inline constexpr FieldID kFieldAWSTag = 10;
inline constexpr FieldID kFieldEmail = 11;
inline constexpr FieldID kFieldUsername = 12;
inline constexpr FieldID kFieldMACAddress = 13;
inline constexpr FieldID kFieldActorID = 14;
inline constexpr FieldID kFieldSerialNumber = 15;

// Describes one indicator field.
struct FieldMeta {
  std::string Name;      // record name, "SorvikAny..."
  std::string NameJSON;  // JSON key, "s_any_..."
  std::string Description;

  // The field's declaration: a list of strings named Name, tagged
  // json:"<NameJSON>,omitempty" description:"<Description>" (inserted as
  // they are, so neither may hold a double quote), not embedded.
  RecordField StructField() const;
};

// Registers an indicator field. Fails, storing nothing, with "invalid field
// id" (id <= 0), "invalid field name %q" (name not starting with "Sorvik"),
// "invalid field name JSON %q" (key not starting with "s_"), "duplicate
// field id %d", "duplicate field name %q" or "duplicate JSON field name %q"
// (checked in that order). Start-up only.
Error RegisterIndicator(FieldID id, std::string_view name, std::string_view name_json, std::string_view description);
// RegisterIndicator; a failure stops the program (its message on standard
// error, exit status 2).
void MustRegisterIndicator(FieldID id, std::string_view name, std::string_view name_json, std::string_view description);

// The registered JSON key of `id`, or the empty text.
const std::string& FieldNameJSON(FieldID id);
// The identifier a record name or JSON key names in the registry.
std::optional<FieldID> LookupFieldName(std::string_view name);
// The declaration registered for `id`, or null when it is not registered.
const RecordField* FieldDeclaration(FieldID id);

// Start-up pieces, run by Init in this order. InitStandardFields reads the
// JSON keys of the standard fields from the declaration of CoreFields;
// RegisterStandardIndicators registers the fifteen indicator fields.
Error InitStandardFields();
Error RegisterStandardIndicators();

// An ordered set of identifiers: insertion order, no repeats, until sorted.
class FieldSet {
 public:
  FieldSet() = default;
  // The identifiers in order, repeats left out.
  FieldSet(std::initializer_list<FieldID> ids) { Extend(ids); }

  // Appends `id` unless it is already a member.
  FieldSet& Add(FieldID id);
  FieldSet& Extend(std::span<const FieldID> ids);
  FieldSet& Extend(std::initializer_list<FieldID> ids) {
    return Extend(std::span<const FieldID>(ids.begin(), ids.size()));
  }
  FieldSet& Extend(const FieldSet& other) { return Extend(std::span<const FieldID>(other.ids_)); }

  // The members above zero, in their order.
  FieldSet Indicators() const;

  size_t Len() const { return ids_.size(); }
  bool Less(size_t i, size_t j) const { return ids_[i] < ids_[j]; }
  void Swap(size_t i, size_t j) { std::swap(ids_[i], ids_[j]); }
  // Ascending order of identifiers.
  void Sort();

  // Position of `id`, or -1.
  std::ptrdiff_t IndexOf(FieldID id) const;
  bool Contains(FieldID id) const { return IndexOf(id) != -1; }

  bool empty() const { return ids_.empty(); }
  FieldID operator[](size_t i) const { return ids_[i]; }
  const std::vector<FieldID>& ids() const { return ids_; }
  std::vector<FieldID>::const_iterator begin() const { return ids_.begin(); }
  std::vector<FieldID>::const_iterator end() const { return ids_.end(); }

  friend bool operator==(const FieldSet&, const FieldSet&) = default;

 private:
  std::vector<FieldID> ids_;
};

// Every registered indicator identifier, ascending.
FieldSet AllIndicators();

// The identifiers one record field's tag names: the standard or indicator
// field its json name is registered as, otherwise the declared fields of
// the scanners its "sorvik" entry names. A tag that does not parse names
// nothing.
FieldSet FieldSetFromTag(std::string_view tag);

// The identifiers a value type carries through its record fields at any
// depth (through references, lists and maps; not through fixed arrays). A
// field whose name is a registered field name counts as that field. Record
// types that contain themselves are visited once.
FieldSet FieldSetFromType(const Type* type);

}  // namespace sorvik::sorviklog

template <>
struct fmt::formatter<sorvik::sorviklog::FieldID> : fmt::formatter<std::string_view> {
  auto format(sorvik::sorviklog::FieldID id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.String(), ctx);
  }
};

#endif  // SORVIK_LOGMODEL_SORVIKLOG_FIELDS_H_
