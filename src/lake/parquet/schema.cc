// Glue type texts to the Parquet schema tree.
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/text.h"
#include "lake/parquet/schema_internal.h"
#include "lake/parquet/thrift_compact_internal.h"

namespace sorvik::parquet {
namespace {

// The Thrift enums of SchemaElement.
enum Repetition : int32_t { kRequired = 0, kOptional = 1, kRepeated = 2 };
// Only types with an entry here get field 6. AddLeaf and Element use -1 for no annotation, because
// 0 already means kUtf8.
enum ConvertedType : int32_t {
  kUtf8 = 0,
  kMap = 1,
  kList = 3,
  kDate = 6,
  kTimestampMillis = 9,
  kInt8 = 15,
  kInt16 = 16,
};
// LogicalType union arms.
enum LogicalArm : int16_t {
  // These are field ids within the union, so an arm is passed as the id of a nested struct field.
  // No arm here is 0, which Element therefore takes as no logical type.
  kLogicalString = 1,
  kLogicalMap = 2,
  kLogicalList = 3,
  kLogicalDate = 6,
  kLogicalTimestamp = 8,
  kLogicalInteger = 10,
};

// A parsed Glue type expression.
struct GlueType {
  std::string base;  // lower case: "string", "array", "struct", ...
  std::vector<GlueType> params;
  std::vector<std::string> field_names;  // structs: one per param
};

// Recursive descent over one cursor, pos_, which is not rewound, so an instance parses its text
// once. The text is held as a view and must outlive the parser. After a failure the output may be
// partly filled.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  bool Parse(GlueType* out) {
    if (!ParseType(out, 0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  // The outermost type has depth 0, so 64 levels of nesting below it pass and the next is refused.
  // This also bounds the recursion of SchemaBuilder::Add, which follows the parsed tree.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Leading white space is skipped even when the character does not match, so a failed probe can
  // still move the cursor.
  bool Consume(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // For "map<string,array<int>>" the outer call sets base to "map" and recurses once per
  // parameter; the inner array call takes the first '>' and the outer call the second.
  bool ParseType(GlueType* out, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      out->base.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_]))));
      ++pos_;
    }
    if (pos_ == start) return false;
    if (Consume('(')) {
      // varchar(10), char(3), decimal(10,2): the arguments do not change the
      // Parquet form of the types this writer accepts.
      while (pos_ < text_.size() && text_[pos_] != ')') ++pos_;
      if (!Consume(')')) return false;
      out->base += "()";
    }
    if (!Consume('<')) return true;
    const bool is_struct = out->base == "struct";
    if (is_struct && Consume('>')) return true;  // struct<>: rejected later
    do {
      if (is_struct) {
        SkipSpace();
        const size_t name_start = pos_;
        // Field names may hold any character but these four delimiters, and they keep their case,
        // unlike base. SkipSpace dropped the leading white space, so only the trailing part is
        // left to trim.
        while (pos_ < text_.size() && text_[pos_] != ':' && text_[pos_] != ',' && text_[pos_] != '<' &&
               text_[pos_] != '>') {
          ++pos_;
        }
        std::string_view name = text_.substr(name_start, pos_ - name_start);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
          name.remove_suffix(1);
        }
        if (name.empty() || !Consume(':')) return false;
        out->field_names.emplace_back(name);
      }
      out->params.emplace_back();
      // The pointer stays valid through the call, since the nested call grows only its own params
      // and not this vector.
      if (!ParseType(&out->params.back(), depth + 1)) return false;
    } while (Consume(','));
    return Consume('>');
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// Builds the node tree and the Thrift schema elements in one depth-first
// walk.
class SchemaBuilder {
 public:
  explicit SchemaBuilder(Schema* s) : s_(s), w_(&s->thrift_elements_) {}

  // Adds the column `name` of type `t` under a parent whose value has
  // definition level `def` and repetition level `rep`; returns its node.
  ErrorOr<int> Add(const GlueType& t, const std::string& name, const std::string& path, int def, int rep,
                   bool required) {
    // An optional node takes one more definition level for being present. For a column array<int>,
    // 0 is a null list, 1 an empty list, 2 a null element and 3 a value: the element gets def 2
    // from the list branch and adds its own 1.
    const int my_def = required ? def : def + 1;
    // Lists and maps add two levels below their own.
    if (my_def + 2 > 255 || rep + 1 > 255) return Errorf("type nests too deeply");
    // Nodes are referred to by index because the recursive Add calls below grow nodes_ and may
    // move it. A Node reference must not be held across them, hence the inner scope and the
    // repeated nodes_[id].
    const int id = static_cast<int>(s_->nodes_.size());
    s_->nodes_.emplace_back();
    {
      Node& n = s_->nodes_.back();
      n.name = name;
      n.path = path;
      n.def = static_cast<uint8_t>(my_def);
      n.rep = static_cast<uint8_t>(rep);
      n.required = required;
      n.first_leaf = static_cast<int>(s_->leaves_.size());
    }
    const Repetition repetition = required ? kRequired : kOptional;
    const std::string& b = t.base;
    if (b == "array") {
      if (t.params.size() != 1) return Malformed();
      // The schema list is flat and depth first: a group states its child count and its children's
      // elements follow at once. Elements must therefore be written before the recursive Add. The
      // "list" group has an element but no Node.
      Element(name, repetition, 1, kList, kLogicalList);
      Element("list", kRepeated, 1);
      s_->nodes_[id].kind = NodeKind::kList;
      ErrorOr<int> child = Add(t.params[0], "element", path + "[]", my_def + 1, rep + 1, false);
      if (!child.ok()) return child.error();
      s_->nodes_[id].children.push_back(*child);
    } else if (b == "map") {
      if (t.params.size() != 2) return Malformed();
      if (t.params[0].base != "string" && t.params[0].base != "varchar()" && t.params[0].base != "char()") {
        return Errorf("a map's key must be a string");
      }
      Element(name, repetition, 1, kMap, kLogicalMap);
      Element("key_value", kRepeated, 2);
      s_->nodes_[id].kind = NodeKind::kMap;
      // The key is required and so adds no level: in a map<string,int> column the column has def
      // 1, the key 2 and the value 3.
      ErrorOr<int> key = Add(t.params[0], "key", path + "{}", my_def + 1, rep + 1, true);
      if (!key.ok()) return key.error();
      ErrorOr<int> value = Add(t.params[1], "value", path + "{}", my_def + 1, rep + 1, false);
      if (!value.ok()) return value.error();
      s_->nodes_[id].children = {*key, *value};
    } else if (b == "struct") {
      if (t.params.empty()) return Errorf("a struct needs at least one field");
      Element(name, repetition, static_cast<int32_t>(t.params.size()));
      s_->nodes_[id].kind = NodeKind::kStruct;
      for (size_t i = 0; i < t.params.size(); ++i) {
        const std::string& field = t.field_names[i];
        if (!s_->nodes_[id].fields.emplace(field, static_cast<int>(i)).second) {
          return Errorf("duplicate struct field {}", text::Quote(field));
        }
        // A struct is not repeated and adds no level beyond its own optional one, so my_def and
        // rep pass down unchanged.
        ErrorOr<int> child = Add(t.params[i], field, path + "." + field, my_def, rep, false);
        if (!child.ok()) return child.error();
        s_->nodes_[id].children.push_back(*child);
      }
    } else {
      ErrorOr<LeafKind> kind = LeafKindOf(b);
      if (!kind.ok()) return kind.error();
      // Catches a scalar with parameters, such as "int<string>", which the parser accepts.
      if (!t.params.empty()) return Malformed();
      AddLeaf(id, *kind, repetition);
    }
    // Set after the children, so the range covers the leaves added beneath: with no earlier
    // leaves, struct<a:int,b:array<string>> gets [0, 2).
    s_->nodes_[id].end_leaf = static_cast<int>(s_->leaves_.size());
    return id;
  }

  void Finish(uint32_t count) { s_->thrift_element_count_ = count; }
  // Counts the root and the groups without a Node too: a single array<int> column gives root,
  // column, "list" and "element", so 4.
  uint32_t elements() const { return elements_; }

  // The root element of the schema list.
  void Root(int32_t children) { Element("schema", -1, children); }

 private:
  static Error Malformed() { return Errorf("malformed type"); }

  static ErrorOr<LeafKind> LeafKindOf(const std::string& b) {
    if (b == "string" || b == "varchar()" || b == "char()") return LeafKind::kString;
    if (b == "boolean") return LeafKind::kBoolean;
    if (b == "tinyint") return LeafKind::kInt8;
    if (b == "smallint") return LeafKind::kInt16;
    if (b == "int" || b == "integer") return LeafKind::kInt32;
    if (b == "bigint") return LeafKind::kInt64;
    if (b == "float") return LeafKind::kFloat;
    if (b == "double") return LeafKind::kDouble;
    if (b == "timestamp") return LeafKind::kTimestamp;
    if (b == "date") return LeafKind::kDate;
    return Errorf("type {} has no Parquet form here", text::Quote(b));
  }

  // Fills in node id, writes its schema element and appends its LeafColumn. The leaf index is
  // taken before the append, so it equals the position the column will get in leaves_. No nodes
  // are added here, so the reference n stays valid.
  void AddLeaf(int id, LeafKind kind, Repetition repetition) {
    Node& n = s_->nodes_[id];
    n.kind = NodeKind::kLeaf;
    n.leaf_kind = kind;
    n.leaf = static_cast<int>(s_->leaves_.size());
    PhysicalType physical = PhysicalType::kByteArray;
    int32_t converted = -1;
    switch (kind) {
      case LeafKind::kString: converted = kUtf8; break;
      case LeafKind::kBoolean: physical = PhysicalType::kBoolean; break;
      case LeafKind::kInt8:
        physical = PhysicalType::kInt32;
        converted = kInt8;
        break;
      case LeafKind::kInt16:
        physical = PhysicalType::kInt32;
        converted = kInt16;
        break;
      case LeafKind::kInt32: physical = PhysicalType::kInt32; break;
      case LeafKind::kInt64: physical = PhysicalType::kInt64; break;
      case LeafKind::kFloat: physical = PhysicalType::kFloat; break;
      case LeafKind::kDouble: physical = PhysicalType::kDouble; break;
      case LeafKind::kTimestamp:
        physical = PhysicalType::kInt64;
        converted = kTimestampMillis;
        break;
      case LeafKind::kDate:
        physical = PhysicalType::kInt32;
        converted = kDate;
        break;
    }
    // SchemaElement: 1 type, 3 repetition_type, 4 name, 6 converted_type,
    // 10 logicalType.
    w_.StructElement();
    w_.FieldI32(1, static_cast<int32_t>(physical));
    w_.FieldI32(3, repetition);
    w_.FieldBinary(4, n.name);
    if (converted >= 0) w_.FieldI32(6, converted);
    switch (kind) {
      case LeafKind::kString: Logical(kLogicalString); break;
      case LeafKind::kDate: Logical(kLogicalDate); break;
      case LeafKind::kInt8:
      case LeafKind::kInt16:
        w_.FieldStruct(10);
        w_.FieldStruct(kLogicalInteger);  // IntType
        w_.FieldI8(1, kind == LeafKind::kInt8 ? 8 : 16);
        w_.FieldBool(2, true);
        w_.EndStruct();
        w_.EndStruct();
        break;
      case LeafKind::kTimestamp:
        w_.FieldStruct(10);
        w_.FieldStruct(kLogicalTimestamp);  // TimestampType
        w_.FieldBool(1, true);              // isAdjustedToUTC
        w_.FieldStruct(2);                  // unit: TimeUnit
        w_.FieldEmptyStruct(1);             // MILLIS
        w_.EndStruct();
        w_.EndStruct();
        w_.EndStruct();
        break;
      default: break;
    }
    w_.EndStruct();
    ++elements_;

    LeafColumn leaf;
    leaf.kind = kind;
    leaf.physical = physical;
    // The writer takes an entry as holding a value exactly when its definition level equals
    // max_def.
    leaf.max_def = n.def;
    leaf.max_rep = n.rep;
    leaf.glue_path = n.path;
    s_->leaves_.push_back(std::move(leaf));
  }

  // A group element; repetition -1 for the root.
  void Element(std::string_view name, int32_t repetition, int32_t children, int32_t converted = -1,
               int16_t logical = 0) {
    // Field 1, the physical type, is left out, which marks the element as a group.
    w_.StructElement();
    if (repetition >= 0) w_.FieldI32(3, repetition);
    w_.FieldBinary(4, name);
    w_.FieldI32(5, children);
    if (converted >= 0) w_.FieldI32(6, converted);
    if (logical != 0) Logical(logical);
    w_.EndStruct();
    ++elements_;
  }

  // Fits only arms written without fields of their own; AddLeaf writes the integer and timestamp
  // arms itself.
  void Logical(int16_t arm) {
    w_.FieldStruct(10);
    w_.FieldEmptyStruct(arm);
    w_.EndStruct();
  }

  Schema* s_;
  thrift::CompactWriter w_;
  uint32_t elements_ = 0;
};

// Parses and adds each column in order, then fills in the leaf paths and the element count. An
// error returns at once and drops the partly built schema.
ErrorOr<SchemaPtr> NewSchema(const std::vector<glueschema::Column>& columns) {
  auto schema = std::make_shared<Schema>();
  SchemaBuilder b(schema.get());
  if (columns.empty()) return Errorf("a Parquet schema needs at least one column");
  b.Root(static_cast<int32_t>(columns.size()));
  for (const glueschema::Column& c : columns) {
    GlueType t;
    if (!TypeParser(c.Type.text).Parse(&t)) {
      return Errorf("column {}: malformed type {}", text::Quote(c.Name), text::Quote(c.Type.text));
    }
    ErrorOr<int> id = b.Add(t, c.Name, c.Name, 0, 0, false);
    if (!id.ok()) {
      return Errorf("column {} of type {}: {}", text::Quote(c.Name), text::Quote(c.Type.text), id.error().message());
    }
    if (!schema->columns_.emplace(c.Name, static_cast<int>(schema->roots_.size())).second) {
      return Errorf("duplicate column {}", text::Quote(c.Name));
    }
    schema->roots_.push_back(*id);
  }
  // Leaf paths: walk each leaf's Parquet path from the node names.
  for (int root : schema->roots_) {
    std::vector<std::string> path;
    // Keeps one path, pushed on entry and popped on exit, and copies it at each leaf. The "list"
    // and "key_value" groups have no Node, so they are put in here: an array<string> column tags
    // gives tags, list, element. A lambda cannot name itself, hence the self parameter.
    auto walk = [&](auto& self, int id) -> void {
      const Node& n = schema->nodes_[id];
      path.push_back(n.name);
      if (n.kind == NodeKind::kList) path.push_back("list");
      if (n.kind == NodeKind::kMap) path.push_back("key_value");
      if (n.kind == NodeKind::kLeaf) schema->leaves_[n.leaf].path = path;
      for (int child : n.children) self(self, child);
      if (n.kind == NodeKind::kList || n.kind == NodeKind::kMap) path.pop_back();
      path.pop_back();
    };
    walk(walk, root);
  }
  b.Finish(b.elements());
  return SchemaPtr(std::move(schema));
}

}  // namespace sorvik::parquet
