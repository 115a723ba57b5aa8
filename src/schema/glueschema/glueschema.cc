#include "schema/glueschema/glueschema.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/instant/instant.h"
#include "core/json/json.h"
#include "core/startup/startup.h"
#include "core/text/text.h"
#include "core/types/types.h"
#include "core/unicode/unicode.h"
#include "logmodel/structfields/structfields.h"
#include "schema/columns/columns.h"

namespace sorvik::glueschema {
namespace {

std::map<const sorvik::Type*, Type>& Registry() {
  // The instant's mapping is the package's own, so it is there from first
  // use: columns inferred before start-up read "timestamp" too. Arbitrary-
  // precision integers and raw JSON texts have no type of their own in this
  // system, so the instant is the only built-in mapping.
  static std::map<const sorvik::Type*, Type> registry = {{TypeOf<Instant>(), Type("timestamp")}};
  return registry;
}

const TextForm kTypeTextForm = {
    [](const void* value, std::string* out) -> Error {
      *out = static_cast<const Type*>(value)->text;
      return Error();
    },
    [](void* value, std::string_view text) -> Error {
      static_cast<Type*>(value)->text = std::string(text);
      return Error();
    },
};

// The path of the current step: declared field names and "[]" markers.
using Path = std::vector<std::string>;

std::string Joined(const Path& path, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += sep;
    out += path[i];
  }
  return out;
}

template <typename... Args>
Error NewSchemaError(const Path& path, fmt::format_string<Args...> format, Args&&... args) {
  Error info = Error::New(fmt::format(format, std::forward<Args>(args)...));
  return Error::Wrap(info, fmt::format("schema error at {}", text::Quote(Joined(path, ""))));
}

const sorvik::Type* FollowReferences(const sorvik::Type* t) {
  for (int hops = 0; t->kind() == Kind::kReference && hops < 1024; ++hops) t = t->Elem();
  return t;
}

// Lower-cased column name -> the names seen with it, in field order.
class Collisions {
 public:
  void Observe(const std::string& name) {
    std::string lower = unicode::ToLower(name);
    auto it = std::find_if(seen_.begin(), seen_.end(), [&](const auto& entry) { return entry.first == lower; });
    if (it == seen_.end()) {
      seen_.push_back({lower, {name}});
    } else {
      it->second.push_back(name);
    }
  }

  Error Check(const Path& path) const {
    for (const auto& [lower, names] : seen_) {
      if (names.size() > 1) {
        return NewSchemaError(path, "column name collision {}: {}", text::Quote(lower), text::FormatList(names));
      }
    }
    return Error();
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> seen_;
};

class Inferrer {
 public:
  ErrorOr<std::vector<Column>> RecordColumns(const sorvik::Type* type, Path& path) {
    type = FollowReferences(type);
    if (type->kind() != Kind::kRecord) {
      return Errorf("non struct type {} at {}", type->String(), text::Quote(Joined(path, ",")));
    }
    // A record that contains itself would give an endless type expression.
    if (std::find(open_.begin(), open_.end(), type) != open_.end()) {
      return NewSchemaError(path, "recursive type {}", type->String());
    }
    open_.push_back(type);
    ErrorOr<std::vector<Column>> out = FieldColumns(type, path);
    open_.pop_back();
    return out;
  }

 private:
  ErrorOr<std::vector<Column>> FieldColumns(const sorvik::Type* type, Path& path) {
    std::vector<Column> columns;
    Collisions collisions;
    for (const RecordField& field : structfields::Flatten(type)) {
      path.push_back(field.name);
      Column column;
      bool has_column = false;
      Error err = InferColumn(field, path, &column, &has_column);
      path.pop_back();
      if (err) return err;
      if (!has_column) continue;
      collisions.Observe(column.Name);
      columns.push_back(std::move(column));
    }
    if (Error err = collisions.Check(path)) return err;
    return columns;
  }

  Error InferColumn(const RecordField& field, Path& path, Column* column, bool* has_column) {
    ErrorOr<std::string> json_name = structfields::FieldNameJSON(field);
    if (!json_name.ok()) {
      return NewSchemaError(path, "failed to infer column name: {}", json_name.error().message());
    }
    if (json_name->empty()) return Error();
    ErrorOr<Type> type = ColumnType(field.type, path);
    if (!type.ok()) return type.error();
    column->Name = columns::NormalizeName(*json_name);
    column->Type = std::move(*type);
    column->Required = structfields::IsRequired(field);
    column->Comment = FieldComment(field);
    *has_column = true;
    return Error();
  }

  static std::string FieldComment(const RecordField& field) {
    std::optional<std::string> description = LookupTag(field.tag, "description");
    if (!description) return {};
    std::string comment(unicode::TrimSpace(*description));
    // Glue limits comments to 255 bytes.
    if (comment.size() >= 255) {
      comment.resize(252);
      comment += "...";
    }
    return comment;
  }

  ErrorOr<Type> ColumnType(const sorvik::Type* type, Path& path) {
    type = FollowReferences(type);
    if (const Type* mapped = MappingOf(type)) return *mapped;
    switch (type->kind()) {
      case Kind::kMap: {
        ErrorOr<Type> key = ColumnType(type->Key(), path);
        if (!key.ok()) return key.error();
        if (key->text != "string") {
          return NewSchemaError(path, "invalid map key type {} (only {} supported)", text::Quote(key->text),
                                text::Quote("string"));
        }
        path.push_back("[]");
        ErrorOr<Type> value = ColumnType(type->Elem(), path);
        path.pop_back();
        if (!value.ok()) return value.error();
        return MapOf(*key, *value);
      }
      case Kind::kList: {
        path.push_back("[]");
        ErrorOr<Type> element = ColumnType(type->Elem(), path);
        path.pop_back();
        if (!element.ok()) return element.error();
        return ArrayOf(*element);
      }
      case Kind::kRecord: {
        ErrorOr<std::vector<Column>> columns = RecordColumns(type, path);
        if (!columns.ok()) return columns.error();
        return StructOf(*columns);
      }
      case Kind::kBool: return Type("boolean");
      case Kind::kInt8: return Type("tinyint");
      case Kind::kInt16:
      case Kind::kUint8: return Type("smallint");
      case Kind::kInt32:
      case Kind::kUint16: return Type("int");
      case Kind::kInt64:
      case Kind::kInt:
      case Kind::kUint32:
      case Kind::kUint64:
      case Kind::kUint: return Type("bigint");
      case Kind::kFloat32: return Type("float");
      case Kind::kFloat64: return Type("double");
      case Kind::kString: return Type("string");
      case Kind::kArray:
      case Kind::kDynamic:
      case Kind::kReference: break;
    }
    return NewSchemaError(path, "unsupported type {}", type->String());
  }

  std::vector<const sorvik::Type*> open_;
};

}  // namespace

const std::vector<Column>& RuleMatchColumns() {
  static const std::vector<Column> columns = {
      {"s_rule_id", Type("string"), "Rule id", false},
      {"s_alert_id", Type("string"), "Alert id", false},
      {"s_alert_context", Type("string"), "Additional alert context", false},
      {"s_alert_creation_time", Type("timestamp"), "The time the alert was initially created (first match)", false},
      {"s_alert_update_time", Type("timestamp"), "The time the alert last updated (last match)", false},
      {"s_enrichment", Type("string"), "Enrichment applied to event in rules engine", false},
      {"s_rule_tags", ArrayOf(Type("string")), "The tags of the rule that generated this alert", false},
      {"s_rule_reports", MapOf(Type("string"), ArrayOf(Type("string"))),
       "The reporting tags of the rule that generated this alert", false},
      {"s_alert_severity", Type("string"), "The alert severity for the specific event", false},
      {"s_rule_severity", Type("string"), "The currently configured rule severity", false},
  };
  return columns;
}

const std::vector<Column>& RuleErrorColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> all = RuleMatchColumns();
    all.push_back({"s_rule_error", Type("string"), "The rule error", false});
    return all;
  }();
  return columns;
}

Type ArrayOf(const Type& element) { return Type("array<" + element.text + ">"); }

Type MapOf(const Type& key, const Type& value) { return Type("map<" + key.text + "," + value.text + ">"); }

Type StructOf(const std::vector<Column>& columns) {
  std::string out = "struct<";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += columns[i].Name;
    out.push_back(':');
    out += columns[i].Type.text;
  }
  out.push_back('>');
  return Type(std::move(out));
}

ErrorOr<std::vector<Column>> InferColumns(const sorvik::Type* type) {
  if (type == nullptr) return Error::New("nil schema value");
  Path path;
  return Inferrer().RecordColumns(type, path);
}

Error RegisterMapping(const sorvik::Type* type, Type glue_type) {
  auto [it, inserted] = Registry().emplace(type, glue_type);
  if (!inserted) return Errorf("duplicate mapping {}", text::Quote(it->second.text));
  return Error();
}

void MustRegisterMapping(const sorvik::Type* type, Type glue_type) {
  startup::StopOnError(RegisterMapping(type, std::move(glue_type)));
}

const Type* MappingOf(const sorvik::Type* type) {
  const auto& registry = Registry();
  auto it = registry.find(type);
  return it == registry.end() ? nullptr : &it->second;
}

Error Init() {
  // The codec keeps what it builds for a type, so the text form must be in
  // place before the first column list is encoded.
  TypeOf<Type>()->SetCapability(&kTextFormCapability, &kTypeTextForm);
  (void)RuleMatchColumns();
  (void)RuleErrorColumns();
  (void)Registry();
  return Error();
}

ErrorOr<std::string> ColumnsToJSON(const std::vector<Column>& columns) { return json::DefaultCodec().Marshal(columns); }

ErrorOr<std::vector<Column>> ColumnsFromJSON(std::string_view text) {
  std::vector<Column> columns;
  if (Error err = json::DefaultCodec().Unmarshal(text, &columns)) return err;
  return columns;
}

std::string ColumnsToYAML(const std::vector<Column>& columns) {
  YAML::Emitter out;
  out << YAML::convert<std::vector<Column>>::encode(columns);
  return std::string(out.c_str(), out.size());
}

ErrorOr<std::vector<Column>> ColumnsFromYAML(std::string_view text) {
  try {
    YAML::Node node = YAML::Load(std::string(text));
    if (node.IsNull()) return std::vector<Column>();
    return node.as<std::vector<Column>>();
  } catch (const YAML::Exception& e) {
    return Errorf("yaml: {}", e.what());
  }
}

}  // namespace sorvik::glueschema

namespace YAML {

Node convert<sorvik::glueschema::Type>::encode(const sorvik::glueschema::Type& t) { return Node(t.text); }

bool convert<sorvik::glueschema::Type>::decode(const Node& node, sorvik::glueschema::Type& t) {
  if (!node.IsScalar()) return false;
  t.text = node.Scalar();
  return true;
}

Node convert<sorvik::glueschema::Column>::encode(const sorvik::glueschema::Column& c) {
  Node node(NodeType::Map);
  node["name"] = c.Name;
  node["type"] = c.Type;
  if (!c.Comment.empty()) node["comment"] = c.Comment;
  if (c.Required) node["required"] = true;
  return node;
}

bool convert<sorvik::glueschema::Column>::decode(const Node& node, sorvik::glueschema::Column& c) {
  if (!node.IsMap()) return false;
  c = sorvik::glueschema::Column();
  if (const Node n = node["name"]) c.Name = n.as<std::string>();
  if (const Node n = node["type"]) c.Type = n.as<sorvik::glueschema::Type>();
  if (const Node n = node["comment"]) c.Comment = n.as<std::string>();
  if (const Node n = node["required"]) c.Required = n.as<bool>();
  return true;
}

}  // namespace YAML
