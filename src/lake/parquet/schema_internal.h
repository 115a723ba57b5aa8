// The Parquet shape of a table: the tree of Glue columns with the Dremel
// levels of each node, and its leaf columns in schema order.
#ifndef SORVIK_LAKE_PARQUET_SCHEMA_INTERNAL_H_
#define SORVIK_LAKE_PARQUET_SCHEMA_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lake/parquet/parquet.h"

namespace sorvik::parquet {

// Parquet's physical types (the Thrift enum's values).
enum class PhysicalType : int32_t {
  kBoolean = 0,
  kInt32 = 1,
  kInt64 = 2,
  kFloat = 4,
  kDouble = 5,
  kByteArray = 6,
};

// How a leaf reads its JSON value.
enum class LeafKind : uint8_t {
  kString,
  kBoolean,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kFloat,
  kDouble,
  kTimestamp,  // RFC 3339 text -> milliseconds since the epoch
  kDate,       // "2006-01-02" -> days since the epoch
};

enum class NodeKind : uint8_t { kLeaf, kStruct, kList, kMap };

struct Node {
  NodeKind kind = NodeKind::kLeaf;
  LeafKind leaf_kind = LeafKind::kString;
  // Optional nodes, except a map's key, which is required.
  bool required = false;
  std::string name;
  // The dotted path of Glue names, for error messages ("a.b[].c").
  std::string path;
  // The definition level of the node when it holds a value (empty lists and
  // maps included), and the repetition level of its innermost repeated
  // ancestor group.
  uint8_t def = 0;
  uint8_t rep = 0;
  // The leaves under the node: [first_leaf, end_leaf) in schema order.
  int first_leaf = 0;
  int end_leaf = 0;
  // The leaf's column index (leaves only).
  int leaf = -1;
  // Structs: the fields; lists: the element; maps: the key, then the value.
  std::vector<int> children;
  // Structs: field name -> position in children.
  absl::flat_hash_map<std::string, int> fields;
};

struct LeafColumn {
  LeafKind kind;
  PhysicalType physical;
  uint8_t max_def;
  uint8_t max_rep;
  // The Parquet path ("tags", "list", "element").
  std::vector<std::string> path;
  // Glue form, for messages.
  std::string glue_path;
};

class Schema {
 public:
  // The nodes; the Glue columns are roots()[i], in column order.
  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<int>& roots() const { return roots_; }
  const std::vector<LeafColumn>& leaves() const { return leaves_; }
  // Glue column name -> position in roots().
  const absl::flat_hash_map<std::string, int>& columns() const { return columns_; }
  // FileMetaData's schema list, Thrift-encoded as list elements (without
  // the list header), and the number of elements.
  const std::string& thrift_elements() const { return thrift_elements_; }
  uint32_t thrift_element_count() const { return thrift_element_count_; }

 private:
  friend ErrorOr<SchemaPtr> NewSchema(const std::vector<glueschema::Column>& columns);
  friend class SchemaBuilder;

  std::vector<Node> nodes_;
  std::vector<int> roots_;
  std::vector<LeafColumn> leaves_;
  absl::flat_hash_map<std::string, int> columns_;
  std::string thrift_elements_;
  uint32_t thrift_element_count_ = 0;
};

// Size of a value of a fixed-width leaf in a column piece (0 for strings).
inline size_t FixedWidth(PhysicalType t) {
  switch (t) {
    case PhysicalType::kBoolean: return 1;
    case PhysicalType::kInt32:
    case PhysicalType::kFloat: return 4;
    case PhysicalType::kInt64:
    case PhysicalType::kDouble: return 8;
    case PhysicalType::kByteArray: return 0;
  }
  return 0;
}

}  // namespace sorvik::parquet

#endif  // SORVIK_LAKE_PARQUET_SCHEMA_INTERNAL_H_
