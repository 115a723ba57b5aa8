/*
 * Turns log-type definitions into validated entries and collects entries into groups keyed by
 * name. A JSON definition first derives its schema from a sample event and fills a parser factory,
 * then goes through the same Config build as a ready-made schema, so both kinds meet the same
 * checks. Group building stops at the first error, and results reach the caller only after every
 * builder has succeeded. The last part assembles the start-up steps, adding the Glue mappings of
 * the nullable types to the step that initialises those types.
 */
#include "schema/logtypes/logtypes.h"

#include <utility>

#include "core/startup/startup.h"
#include "core/text/text.h"
#include "logmodel/eventschema/eventschema.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/result.h"
#include "net/urls/urls.h"
#include "schema/glueschema/glueschema.h"

namespace sorvik::logtypes {

using text::Quote;

void Desc::Fill() {
  // assign(1, ...) rather than = "-": g++ 12 warns falsely (-Wrestrict) on the latter.
  if (ReferenceURL.empty()) ReferenceURL.assign(1, '-');
  // Reads Name, so Name must be set first: "A.B" gives "A.B log type", while an empty one would
  // give " log type".
  if (Description.empty()) Description = Name + " log type";
}

// The name is checked first because every later message quotes it.
Error Desc::Validate() const {
  if (Name.empty()) return Error::New("missing entry log type");
  if (Description.empty()) return Errorf("missing description for log type {}", Quote(Name));
  if (ReferenceURL.empty()) return Errorf("missing reference URL for log type {}", Quote(Name));
  // Must return before the scheme check, which would reject "-" for having neither http nor https.
  if (ReferenceURL == "-") return {};
  ErrorOr<urls::URL> u = urls::Parse(ReferenceURL);
  if (!u.ok()) {
    return Error::Wrap(u.error(), fmt::format("invalid reference URL for log type {}", Quote(Name)));
  }
  // Text without a scheme, such as "docs.example.com/a", can parse without error and is turned
  // away here with an empty scheme.
  if (u->scheme != "http" && u->scheme != "https") {
    return Errorf("invalid reference URL scheme {} for log type {}", Quote(u->scheme), Quote(Name));
  }
  return {};
}

// Does no checking itself; Config::BuildEntry validates before it gets here. An Entry has to be
// owned by a shared_ptr, because BuildEntry, Entries and Find call shared_from_this, which throws
// otherwise.
Entry::Entry(Desc desc, Any schema, std::shared_ptr<const rows::LogParserFactory> factory)
    : desc_(std::move(desc)), schema_(std::move(schema)), factory_(std::move(factory)) {}

namespace {

// The required set is read from CoreFields itself, so a standard field added there becomes
// required of every schema without a change here. Only the first missing field is reported.
Error checkCoreSorvikFields(const Type* record) {
  sorviklog::FieldSet have = sorviklog::FieldSetFromType(record);
  for (sorviklog::FieldID id : sorviklog::FieldSetFromType(TypeOf<sorviklog::CoreFields>())) {
    if (!have.Contains(id)) return Errorf("missing {} core field", Quote(id.String()));
  }
  return {};
}

// The columns are inferred only to prove that it can be done, then dropped. A record can have
// fields and still give no columns, when its tags hide them all.
Error checkGlue(const Type* record) {
  ErrorOr<std::vector<glueschema::Column>> cols = glueschema::InferColumns(record);
  if (!cols.ok()) return cols.error();
  if (cols->empty()) return Error::New("empty columns");
  return {};
}

// Follows references in the type and the value together until it reaches a record. For a
// Ref<Ref<R>> whose inner reference is unset, the first turn moves to the inner reference, the
// second gets null and leaves the loop, and the null pointer then fails the record check.
Error checkLogEntrySchema(std::string_view name, const Any& schema) {
  if (schema.empty()) return Errorf("nil schema for log type {}", Quote(name));
  const Type* t = schema.type();
  const void* p = schema.get();
  while (t->kind() == Kind::kReference) {
    p = p ? t->ref_ops().get(p) : nullptr;
    if (p == nullptr) break;
    t = t->Elem();
  }
  if (p == nullptr || t->kind() != Kind::kRecord) {
    // Names the type as it was given, not the one the loop reached, so the message shows every
    // reference level.
    return Errorf("schema is not a struct {}", schema.type()->String());
  }
  if (Error err = checkCoreSorvikFields(t)) return err;
  if (Error err = checkGlue(t)) {
    return Error::Wrap(err, fmt::format("failed to infer Glue columns for {}", Quote(name)));
  }
  return {};
}

}  // namespace

// The null test has to come first, since the next check calls through the pointer. The rest runs
// from cheap to costly: texts, then schema, then the presence of a factory.
Error ValidateConfig(const Config* c) {
  if (c == nullptr) return Error::New("nil log event type c");
  if (Error err = c->Describe().Validate()) return err;
  if (Error err = checkLogEntrySchema(c->Name, c->Schema)) return err;
  if (c->NewParser == nullptr) return Error::New("nil parser factory");
  return {};
}

Error Config::Validate() const { return ValidateConfig(this); }

ErrorOr<EntryPtr> Config::BuildEntry() const {
  if (Error err = Validate()) return err;
  return EntryPtr(std::make_shared<const Entry>(Describe(), Schema, NewParser));
}

// Builds one sample event to derive the schema, then hands the same NewEvent to the parser
// factory, so parsed events have the record type the schema came from.
ErrorOr<EntryPtr> ConfigJSON::BuildEntry() const {
  // Calling an empty std::function would throw, so its absence is reported as an error instead.
  if (!NewEvent) return Error::New("nil event factory");
  Any sample = NewEvent();
  sorviklog::FieldSet indicators = ExtraIndicators.Indicators();
  ErrorOr<Any> schema = eventschema::BuildEventSchema(sample, indicators.ids());
  if (!schema.ok()) return schema.error();

  auto factory = std::make_shared<rows::JSONParserFactory>();
  factory->LogType = Name;
  factory->Version = Version;
  factory->NewEvent = NewEvent;
  factory->JSON = JSON;
  factory->Validate = Validate;
  factory->NextRowID = NextRowID;
  factory->Now = Now;

  Config c;
  c.Name = Name;
  c.Description = Description;
  c.ReferenceURL = ReferenceURL;
  c.Schema = std::move(*schema);
  c.NewParser = std::move(factory);
  // Name, description and URL are first checked here, after the schema is built; a definition with
  // both a bad event and a bad name therefore reports the event.
  return c.BuildEntry();
}

namespace {

class MapGroup final : public Group {
 public:
  MapGroup(std::string name, size_t n) : name_(std::move(name)) { entries_.reserve(n); }

  std::vector<EntryPtr> Entries() const override {
    std::vector<EntryPtr> out;
    out.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) out.push_back(entry);
    return out;
  }
  EntryPtr Find(std::string_view name) const override {
    // The map's default hash takes only std::string keys, hence the temporary copy of the name.
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : it->second;
  }
  std::string Name() const override { return name_; }

  // Public so that BuildGroupInOrder can fill it. Callers receive the group as a pointer to const
  // Group, which offers no way to change the map.
  std::unordered_map<std::string, EntryPtr> entries_;

 private:
  std::string name_;
};

// BuildGroup, also handing back each built entry in the order of `builders`
// when `built` is set.
ErrorOr<GroupPtr> BuildGroupInOrder(std::string name, const std::vector<const EntryBuilder*>& builders,
                                    std::vector<EntryPtr>* built) {
  // If a later builder fails, `built` keeps the entries made before it, so a caller must not use
  // it after an error.
  auto group = std::make_shared<MapGroup>(std::move(name), builders.size());
  for (const EntryBuilder* b : builders) {
    ErrorOr<EntryPtr> entry = b->BuildEntry();
    if (!entry.ok()) return entry.error();
    std::string key = (*entry)->String();
    if (group->entries_.contains(key)) return Errorf("duplicate log entry {}", Quote(key));
    // Copies the pointer before the next statement moves the entry into the map; swapping the two
    // would hand back null.
    if (built != nullptr) built->push_back(*entry);
    group->entries_.emplace(std::move(key), std::move(*entry));
  }
  return GroupPtr(std::move(group));
}

}  // namespace

ErrorOr<GroupPtr> BuildGroup(std::string name, const std::vector<const EntryBuilder*>& builders) {
  return BuildGroupInOrder(std::move(name), builders, nullptr);
}

// The explicit vector selects the other overload; passing the list on as it is would call this
// function again without end.
ErrorOr<GroupPtr> BuildGroup(std::string name, std::initializer_list<const EntryBuilder*> builders) {
  return BuildGroup(std::move(name), std::vector<const EntryBuilder*>(builders));
}

Error BuildKeptGroup(std::string name, std::initializer_list<KeptEntry> entries, GroupPtr* group) {
  std::vector<const EntryBuilder*> builders;
  for (const KeptEntry& kept : entries) builders.push_back(kept.builder);
  std::vector<EntryPtr> built;
  ErrorOr<GroupPtr> made = BuildGroupInOrder(std::move(name), builders, &built);
  if (!made.ok()) return made.error();
  size_t i = 0;
  // Both walks follow the order of `entries`, so built[i] belongs to the i-th kept pointer. This
  // loop runs only after the whole group has succeeded, which is what leaves the pointers
  // untouched on failure.
  for (const KeptEntry& kept : entries) *kept.entry = std::move(built[i++]);
  *group = std::move(*made);
  return Error();
}

EntryPtr MustBuild(const EntryBuilder& builder) {
  ErrorOr<EntryPtr> entry = builder.BuildEntry();
  if (!entry.ok()) startup::Stop(entry.error());
  return std::move(*entry);
}

// Only `err` decides; a null group with no error is returned as it is.
GroupPtr Must(GroupPtr group, const Error& err) {
  startup::StopOnError(err);
  return group;
}

GroupPtr Must(ErrorOr<GroupPtr> group) {
  if (!group.ok()) startup::Stop(group.error());
  return std::move(*group);
}

namespace {

// Stops at the first refusal; mappings registered before it stay in place.
Error RegisterNullableGlueMappings() {
  for (const null::GlueTypeName& n : null::GlueTypeNames()) {
    glueschema::Type glue_type(std::string(n.glue_type));
    if (Error err = glueschema::RegisterMapping(n.type, std::move(glue_type))) return err;
  }
  return Error();
}

}  // namespace

std::vector<startup::Step> EventModelSteps() {
  std::vector<startup::Step> steps = {{"glueschema", glueschema::Init}};
  for (startup::Step& step : rows::EventModelSteps()) {
    // The step is found by its name. If it were renamed in the rows list, the mappings would
    // silently not be registered.
    if (step.name == "null") {
      // The original action is moved into the new one and still runs first; if it fails, no
      // mapping is attempted.
      step.run = [init = std::move(step.run)] {
        if (Error err = init()) return err;
        // The mappings once, like every registration: a second run of the
        // list keeps the first.
        static const Error mapped = RegisterNullableGlueMappings();
        // A failed registration is kept as well: later runs return the same error without trying
        // again.
        return mapped;
      };
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace sorvik::logtypes
