// The log-type registry: validated entries (a log type's name, description,
// reference URL, row schema and parser factory) and named groups of them.
//
// An entry is built from a Config (a ready schema and parser factory) or a
// ConfigJSON (an event record parsed from single JSON objects). Building
// checks that the schema is a record carrying every standard field and that
// Glue columns can be inferred from it, so a log type that fails these checks
// never becomes an entry. Entries and groups are immutable once built and may
// be read from any thread.
#ifndef SORVIK_SCHEMA_LOGTYPES_LOGTYPES_H_
#define SORVIK_SCHEMA_LOGTYPES_LOGTYPES_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors/errors.h"
#include "core/instant/instant.h"
#include "core/json/json.h"
#include "core/startup/startup.h"
#include "core/types/types.h"
#include "logmodel/rows/parser.h"
#include "logmodel/sorviklog/fields.h"

namespace sorvik::logtypes {

// What a log type is called and where it is documented.
struct Desc {
  std::string Name;
  std::string Description;
  std::string ReferenceURL;  // "-" for none

  // Defaults: ReferenceURL "-", Description "<Name> log type".
  void Fill();
  // First failure of: a name, a description, a reference URL that is "-" or
  // parses as an http or https URL.
  Error Validate() const;
};

class Entry;
using EntryPtr = std::shared_ptr<const Entry>;

// Named entries.
class Group {
 public:
  virtual ~Group() = default;
  // Every entry, in no particular order.
  virtual std::vector<EntryPtr> Entries() const = 0;
  // The entry named exactly `name`, or null.
  virtual EntryPtr Find(std::string_view name) const = 0;
  virtual std::string Name() const = 0;
};
using GroupPtr = std::shared_ptr<const Group>;

// Anything an entry can be built from.
class EntryBuilder {
 public:
  virtual ~EntryBuilder() = default;
  virtual ErrorOr<EntryPtr> BuildEntry() const = 0;
};

// One registered log type; also a group of one and a builder of itself.
class Entry final : public Group, public EntryBuilder, public std::enable_shared_from_this<Entry> {
 public:
  Entry(Desc desc, Any schema, std::shared_ptr<const rows::LogParserFactory> factory);

  ErrorOr<EntryPtr> BuildEntry() const override { return shared_from_this(); }
  const Desc& Describe() const { return desc_; }
  std::vector<EntryPtr> Entries() const override { return {shared_from_this()}; }
  EntryPtr Find(std::string_view name) const override { return name == desc_.Name ? shared_from_this() : nullptr; }
  std::string Name() const override { return desc_.Name; }
  ErrorOr<std::unique_ptr<rows::LogParser>> NewParser(const Any& params) const { return factory_->NewParser(params); }
  // The row schema: a record value (owned by the Any) of the table's type.
  const Any& Schema() const { return schema_; }
  std::string String() const { return desc_.Name; }

 private:
  Desc desc_;
  Any schema_;
  std::shared_ptr<const rows::LogParserFactory> factory_;
};

// A log type with a ready schema and parser factory.
struct Config : EntryBuilder {
  std::string Name;
  std::string Description;
  std::string ReferenceURL;
  // A record, or references to one at any depth.
  Any Schema;
  std::shared_ptr<const rows::LogParserFactory> NewParser;

  Desc Describe() const { return {Name, Description, ReferenceURL}; }
  Error Validate() const;
  ErrorOr<EntryPtr> BuildEntry() const override;
};

// Validate of a possibly absent Config.
Error ValidateConfig(const Config* c);

// A log type whose events are single JSON objects, parsed by the JSON log
// parser. Unlike Desc, no defaults are filled: a definition gives its
// description and reference URL ("-" for none) itself.
struct ConfigJSON : EntryBuilder {
  std::string Name;
  Int Version = 0;
  std::string Description;
  std::string ReferenceURL;
  // A new, empty event. Required.
  std::function<Any()> NewEvent;
  // Optional settings handed to the parser factory.
  std::function<Error(const Any& event)> Validate;
  const json::JsonCodec* JSON = nullptr;
  std::function<std::string()> NextRowID;
  std::function<Instant()> Now;
  // Indicator fields the events carry beyond their record's own tags.
  sorviklog::FieldSet ExtraIndicators;

  ErrorOr<EntryPtr> BuildEntry() const override;
};

// Builds each builder in order into a group; the first build error, or
// "duplicate log entry %q", ends it.
ErrorOr<GroupPtr> BuildGroup(std::string name, std::initializer_list<const EntryBuilder*> builders);
ErrorOr<GroupPtr> BuildGroup(std::string name, const std::vector<const EntryBuilder*>& builders);

// An entry of a package's group, and where the package keeps it by itself.
struct KeptEntry {
  const EntryBuilder* builder;
  EntryPtr* entry;
};

// BuildGroup for a package that also keeps each entry apart: on success
// stores the group and every built entry; on failure returns BuildGroup's
// error and stores nothing.
Error BuildKeptGroup(std::string name, std::initializer_list<KeptEntry> entries, GroupPtr* group);

// Stopping forms for start-up: a failure prints its message on standard
// error and exits with status 2.
EntryPtr MustBuild(const EntryBuilder& builder);
GroupPtr Must(GroupPtr group, const Error& err);
GroupPtr Must(ErrorOr<GroupPtr> group);

// The start-up steps that log types need, in the program's order: the Glue
// schema's, then the log-event model's (rows::EventModelSteps), whose "null"
// step here also joins the nullable types to their Glue types (the Glue
// schema's registry knows nothing of them). The one list of them:
// app/bootstrap runs them among its own steps, and tests of log types run
// this list.
std::vector<startup::Step> EventModelSteps();

}  // namespace sorvik::logtypes

#endif  // SORVIK_SCHEMA_LOGTYPES_LOGTYPES_H_
