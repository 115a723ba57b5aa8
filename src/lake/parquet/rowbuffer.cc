// Shredding JSON rows into column pieces (Dremel definition and repetition
// levels), straight from the pull reader: no document is built.
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/text/text.h"
#include "lake/parquet/rowbuffer_internal.h"
#include "schema/columns/columns.h"

namespace sorvik::parquet {
namespace {

using jsonio::ValueType;

// The returned views point at string literals, so they stay valid for as long as an error message
// needs them.
std::string_view KindName(ValueType t) {
  switch (t) {
    case ValueType::kString: return "a string";
    case ValueType::kNumber: return "a number";
    case ValueType::kNull: return "null";
    case ValueType::kBool: return "a boolean";
    case ValueType::kArray: return "an array";
    case ValueType::kObject: return "an object";
    case ValueType::kInvalid: break;
  }
  return "no value";
}

// A node's shape is settled before its leaf kind, because leaf_kind is consulted only for kLeaf
// nodes. Structs and maps both read from a JSON object, so they share one phrase.
std::string_view ExpectedName(const Node& n) {
  switch (n.kind) {
    case NodeKind::kStruct:
    case NodeKind::kMap: return "an object";
    case NodeKind::kList: return "an array";
    case NodeKind::kLeaf: break;
  }
  switch (n.leaf_kind) {
    case LeafKind::kString: return "a string";
    case LeafKind::kBoolean: return "a boolean";
    case LeafKind::kInt8:
    case LeafKind::kInt16:
    case LeafKind::kInt32:
    case LeafKind::kInt64: return "an integer";
    case LeafKind::kFloat:
    case LeafKind::kDouble: return "a number";
    case LeafKind::kTimestamp: return "an RFC 3339 date-time";
    case LeafKind::kDate: return "a date";
  }
  return "a value";
}

// Copies the value's bytes in host order, so the little-endian layout of `values` holds on a
// little-endian machine. T fixes the stored width, which is why callers name it explicitly, as in
// AppendFixed<int32_t> for an 8-bit column.
template <typename T>
void AppendFixed(std::string& out, T v) {
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));
  out.append(buf, sizeof(T));
}

// Days from 1970-01-01 to the given proleptic Gregorian date (the civil
// calendar's day count, with years shifted to start in March).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // at the end of the shifted year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and
  // doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down by 399 first to get the
  // floor. Year -1 then falls in era -1 with yoe 399, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Also right for negative years: a remainder of zero is zero whatever the sign of y.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked. ParseDay tests the month before it
// calls this.
int DaysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at *p.
bool Digits(std::string_view s, size_t* p, int n, int64_t* out) {
  // On failure neither *p nor *out is changed; both are written only once all `n` digits have been
  // read.
  if (*p + static_cast<size_t>(n) > s.size()) return false;
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[*p + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *p += static_cast<size_t>(n);
  *out = v;
  return true;
}

bool Expect(std::string_view s, size_t* p, char c) {
  if (*p >= s.size() || s[*p] != c) return false;
  ++*p;
  return true;
}

// "[+-]YYYY-MM-DD" (four to eight year digits); the day must exist.
bool ParseDay(std::string_view s, size_t* p, int64_t* days) {
  bool negative = false;
  if (*p < s.size() && (s[*p] == '-' || s[*p] == '+')) {
    negative = s[*p] == '-';
    ++*p;
  }
  // The whole run of digits is measured first, so a longer year is not split after its fourth
  // digit.
  size_t n = 0;
  while (*p + n < s.size() && s[*p + n] >= '0' && s[*p + n] <= '9') ++n;
  // Eight digits is also what keeps timestamps in range: 99999999 years come to about 3.2e18
  // milliseconds, below the int64 limit of about 9.2e18.
  if (n < 4 || n > 8) return false;
  int64_t year, month, day;
  if (!Digits(s, p, static_cast<int>(n), &year)) return false;
  if (negative) year = -year;
  if (!Expect(s, p, '-') || !Digits(s, p, 2, &month) || !Expect(s, p, '-') || !Digits(s, p, 2, &day)) {
    return false;
  }
  // The order of the tests matters: DaysInMonth is reached only with a valid month. 2023-02-29
  // fails here, while 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  *days = DaysFromCivil(year, month, day);
  return true;
}

}  // namespace

// Walks one cursor through day, separator, time, fraction and zone, and writes *out only when the
// entire text has been consumed. ShredLeaf turns a false result into an error that names the
// column.
bool ParseTimestampMillis(std::string_view s, int64_t* out) {
  size_t p = 0;
  int64_t days, hour, minute, second;
  if (!ParseDay(s, &p, &days)) return false;
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return false;
  ++p;
  if (!Digits(s, &p, 2, &hour) || !Expect(s, &p, ':') || !Digits(s, &p, 2, &minute) || !Expect(s, &p, ':') ||
      !Digits(s, &p, 2, &second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  int64_t millis = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the third are cut: the fraction is never negative, so
      // cutting is the floor also before 1970.
      if (digits < 3) millis = millis * 10 + (s[p] - '0');
      ++digits;
      ++p;
    }
    // A dot must be followed by at least one digit, so "12:00:00." is refused.
    if (digits == 0) return false;
    // Short fractions are scaled up to milliseconds: ".5" leaves millis at 5 with one digit read,
    // and two rounds make it 500.
    for (int i = digits; i < 3; ++i) millis *= 10;
  }
  int64_t offset = 0;
  if (p < s.size()) {
    if (s[p] == 'Z' || s[p] == 'z') {
      ++p;
    } else if (s[p] == '+' || s[p] == '-') {
      const int64_t sign = s[p] == '-' ? -1 : 1;
      ++p;
      int64_t oh, om;
      if (!Digits(s, &p, 2, &oh) || !Expect(s, &p, ':') || !Digits(s, &p, 2, &om)) return false;
      if (oh > 23 || om > 59) return false;
      offset = sign * (oh * 3600 + om * 60);
    } else {
      return false;
    }
  }
  if (p != s.size()) return false;
  // The offset is subtracted to reach UTC: 00:30:00+01:00 becomes 23:30 on the day before. Before
  // 1970 the seconds are negative but millis is still added: 1969-12-31T23:59:59.999Z gives -1 *
  // 1000 + 999 = -1.
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  *out = seconds * 1000 + millis;
  return true;
}

bool ParseDateDays(std::string_view s, int32_t* out) {
  size_t p = 0;
  int64_t days;
  if (!ParseDay(s, &p, &days) || p != s.size()) return false;
  // ParseDay takes years of up to eight digits, and year 99999999 is some 36.5 billion days away,
  // far beyond what the 32-bit column value can hold.
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(days);
  return true;
}

void ColumnPiece::Append(const ColumnPiece& other) {
  defs.insert(defs.end(), other.defs.begin(), other.defs.end());
  reps.insert(reps.end(), other.reps.begin(), other.reps.end());
  // Taken before the bytes are appended, because the other piece's ends count from its own start.
  // With five bytes already here, an incoming end of 2 becomes 7.
  const auto base = static_cast<uint32_t>(values.size());
  values.append(other.values);
  const size_t first = ends.size();
  ends.insert(ends.end(), other.ends.begin(), other.ends.end());
  for (size_t i = first; i < ends.size(); ++i) ends[i] += base;
}

// `schema` is declared before `pieces` and `seen_`, so it is already set when they are sized from
// it. The zeros in seen_ match no object, because serial_ is incremented before each use and so
// starts at 1.
RowBuffer::Impl::Impl(SchemaPtr s)
    : schema(std::move(s)), pieces(schema->leaves().size()), seen_(schema->nodes().size(), 0) {}

size_t RowBuffer::Impl::bytes() const {
  size_t total = 0;
  for (const ColumnPiece& p : pieces) total += p.bytes();
  return total;
}

// Keeps the first error and drops later ones. It returns false so that a caller can report and
// give up in one statement; AddJsonRow then undoes whatever the row had written.
bool RowBuffer::Impl::Fail(std::string message) {
  if (!error_) error_ = Error::New(std::move(message));
  return false;
}

bool RowBuffer::Impl::WrongType(const Node& n, ValueType got) {
  if (got == ValueType::kInvalid) return false;  // the reader holds the error
  return Fail(fmt::format("column {}: {} where {} belongs", text::Quote(n.path), KindName(got), ExpectedName(n)));
}

// Tries the name as it stands first, so that normalising is paid for only by names that miss.
// Returns the index stored in the map, or -1 for an unknown name, which callers skip.
int RowBuffer::Impl::Lookup(const absl::flat_hash_map<std::string, int>& names, std::string_view key) {
  // absl's string hash takes its own string_view type.
  auto it = names.find(absl::string_view(key.data(), key.size()));
  if (it != names.end()) return it->second;
  if (columns::IsNormalized(key)) return -1;
  normalized_ = columns::NormalizeName(key);
  it = names.find(absl::string_view(normalized_));
  return it == names.end() ? -1 : it->second;
}

// The leaves below a node are contiguous, so the range first_leaf to end_leaf covers the whole
// subtree. Each one gets exactly one entry, which keeps sibling columns in step when a value is
// absent.
void RowBuffer::Impl::NullSubtree(const Node& n, uint8_t def, uint8_t rep) {
  const std::vector<LeafColumn>& leaves = schema->leaves();
  for (int i = n.first_leaf; i < n.end_leaf; ++i) PushLevels(pieces[i], leaves[i], def, rep);
}

void RowBuffer::Impl::AppendString(ColumnPiece& p, std::string_view s) {
  p.values.append(s);
  p.ends.push_back(static_cast<uint32_t>(p.values.size()));
}

// Consumes one JSON value and writes its entries to all leaves under the node; `rep` is the
// repetition level for the first entry of each. After false the pieces may hold part of the value,
// and only AddJsonRow's rollback makes them consistent again.
bool RowBuffer::Impl::Shred(int node_id, uint8_t rep) {
  const Node& n = schema->nodes()[node_id];
  switch (n.kind) {
    case NodeKind::kLeaf: return ShredLeaf(n, rep);
    case NodeKind::kStruct: return ShredStruct(n, rep);
    case NodeKind::kList: return ShredList(n, rep);
    case NodeKind::kMap: return ShredMap(n, rep);
  }
  return false;
}

bool RowBuffer::Impl::ShredLeaf(const Node& n, uint8_t rep) {
  const LeafColumn& leaf = schema->leaves()[n.leaf];
  ColumnPiece& p = pieces[n.leaf];
  const ValueType t = reader_.WhatIsNext();
  if (t == ValueType::kNull) {
    reader_.ReadNull();
    // n.def is the level of a present value, so one less says that everything above the leaf
    // exists but the leaf is null. With n.def 1, a value is stored at 1 and a null at 0, with
    // nothing added to `values`.
    PushLevels(p, leaf, n.def - 1, rep);
    return true;
  }
  switch (leaf.kind) {
    case LeafKind::kString: {
      std::string_view s;
      if (t == ValueType::kString) {
        s = reader_.ReadString();
      } else if (t == ValueType::kInvalid) {
        return false;
      } else {
        // Objects, arrays, numbers and booleans keep their JSON text.
        s = reader_.SkipAndReturnBytes();
      }
      if (reader_.failed()) return false;
      // `ends` holds 32-bit offsets, so the column's bytes must stay within that range. The check
      // comes before anything is written for this value.
      if (p.values.size() + s.size() > std::numeric_limits<uint32_t>::max()) {
        return Fail(fmt::format("column {}: the row buffer is full", text::Quote(n.path)));
      }
      PushLevels(p, leaf, n.def, rep);
      AppendString(p, s);
      return true;
    }
    case LeafKind::kBoolean: {
      if (t != ValueType::kBool) return WrongType(n, t);
      const bool v = reader_.ReadBool();
      PushLevels(p, leaf, n.def, rep);
      p.values.push_back(v ? 1 : 0);
      return true;
    }
    case LeafKind::kInt8:
    case LeafKind::kInt16:
    case LeafKind::kInt32:
    case LeafKind::kInt64: {
      if (t != ValueType::kNumber) return WrongType(n, t);
      const int64_t v = reader_.ReadInt64();
      if (reader_.failed()) {
        // The reader's own error is replaced by one that names the column. The false return is
        // what stops the row, not the reader's state.
        reader_.SetError(Error());
        return Fail(fmt::format("column {}: not an integer of its type", text::Quote(n.path)));
      }
      PushLevels(p, leaf, n.def, rep);
      if (leaf.kind == LeafKind::kInt64) {
        AppendFixed<int64_t>(p.values, v);
        return true;
      }
      // The narrow types are stored as four bytes too, so only this check enforces their range.
      // For kInt8 the limit is 127 and -limit - 1 is -128: -128 is kept, 128 is refused. The level
      // pushed above is removed again by the rollback.
      const int64_t limit = leaf.kind == LeafKind::kInt8    ? 127
                            : leaf.kind == LeafKind::kInt16 ? 32767
                                                            : std::numeric_limits<int32_t>::max();
      if (v > limit || v < -limit - 1) {
        return Fail(fmt::format("column {}: {} is out of the type's range", text::Quote(n.path), v));
      }
      AppendFixed<int32_t>(p.values, static_cast<int32_t>(v));
      return true;
    }
    case LeafKind::kFloat:
    case LeafKind::kDouble: {
      if (t != ValueType::kNumber) return WrongType(n, t);
      if (leaf.kind == LeafKind::kFloat) {
        const float v = reader_.ReadFloat32();
        if (reader_.failed()) return false;
        AppendFixed<float>(p.values, v);
      } else {
        const double v = reader_.ReadFloat64();
        if (reader_.failed()) return false;
        AppendFixed<double>(p.values, v);
      }
      PushLevels(p, leaf, n.def, rep);
      return true;
    }
    case LeafKind::kTimestamp:
    case LeafKind::kDate: {
      if (t != ValueType::kString) return WrongType(n, t);
      const std::string_view s = reader_.ReadString();
      if (reader_.failed()) return false;
      if (leaf.kind == LeafKind::kTimestamp) {
        int64_t ms;
        if (!ParseTimestampMillis(s, &ms)) {
          return Fail(fmt::format("column {}: {} is not an RFC 3339 date-time", text::Quote(n.path), text::Quote(s)));
        }
        AppendFixed<int64_t>(p.values, ms);
      } else {
        int32_t days;
        if (!ParseDateDays(s, &days)) {
          return Fail(fmt::format("column {}: {} is not a date", text::Quote(n.path), text::Quote(s)));
        }
        AppendFixed<int32_t>(p.values, days);
      }
      PushLevels(p, leaf, n.def, rep);
      return true;
    }
  }
  return false;
}

bool RowBuffer::Impl::ShredStruct(const Node& n, uint8_t rep) {
  const ValueType t = reader_.WhatIsNext();
  if (t == ValueType::kNull) {
    reader_.ReadNull();
    NullSubtree(n, n.def - 1, rep);
    return true;
  }
  if (t != ValueType::kObject) return WrongType(n, t);
  // Held in a local because nested objects increment serial_ while this one is still being read. A
  // struct inside a list gets a new serial for each element, so members seen in one element do not
  // count for the next.
  const uint64_t serial = ++serial_;
  std::string_view key;
  while (reader_.ReadObject(&key)) {
    const int f = Lookup(n.fields, key);
    if (f < 0 || seen_[n.children[f]] == serial) {
      // Unknown members are ignored, and so are repeats: the first wins.
      reader_.Skip();
      continue;
    }
    const int child = n.children[f];
    seen_[child] = serial;
    if (!Shred(child, rep)) return false;
  }
  // ReadObject returns false both at the closing brace and on an error, so the two must be told
  // apart before missing fields are filled in.
  if (reader_.failed()) return false;
  const std::vector<Node>& nodes = schema->nodes();
  for (int child : n.children) {
    // Level n.def says the struct is there but the field is not. A null struct uses n.def - 1
    // instead, so {"s":{}} and {"s":null} stay distinct.
    if (seen_[child] != serial) NullSubtree(nodes[child], n.def, rep);
  }
  return true;
}

bool RowBuffer::Impl::ShredList(const Node& n, uint8_t rep) {
  const ValueType t = reader_.WhatIsNext();
  if (t == ValueType::kNull) {
    reader_.ReadNull();
    NullSubtree(n, n.def - 1, rep);
    return true;
  }
  if (t != ValueType::kArray) return WrongType(n, t);
  const int element = n.children[0];
  const uint8_t element_rep = schema->nodes()[element].rep;
  bool empty = true;
  while (reader_.ReadArray()) {
    // The first element carries the level handed down from outside, and later ones carry the
    // element's own, which marks them as continuing the same list. If element_rep is 1, a
    // top-level [7,8,9] gets the repetition levels 0, 1, 1.
    if (!Shred(element, empty ? rep : element_rep)) return false;
    empty = false;
  }
  if (reader_.failed()) return false;
  // An empty list is a list, not a null.
  if (empty) NullSubtree(n, n.def, rep);
  return true;
}

// A map is shredded as a repeated pair: children[0] is the key leaf and children[1] the value,
// which may be of any kind. Unlike in a struct, repeated keys are not filtered, so each occurrence
// becomes an entry.
bool RowBuffer::Impl::ShredMap(const Node& n, uint8_t rep) {
  const ValueType t = reader_.WhatIsNext();
  if (t == ValueType::kNull) {
    reader_.ReadNull();
    NullSubtree(n, n.def - 1, rep);
    return true;
  }
  if (t != ValueType::kObject) return WrongType(n, t);
  const Node& key_node = schema->nodes()[n.children[0]];
  const LeafColumn& key_leaf = schema->leaves()[key_node.leaf];
  ColumnPiece& keys = pieces[key_node.leaf];
  bool empty = true;
  std::string_view key;
  while (reader_.ReadObject(&key)) {
    // Key and value of one entry must share the same repetition level, or the two columns would
    // disagree on where entries and rows begin.
    const uint8_t r = empty ? rep : key_node.rep;
    empty = false;
    if (keys.values.size() + key.size() > std::numeric_limits<uint32_t>::max()) {
      return Fail(fmt::format("column {}: the row buffer is full", text::Quote(n.path)));
    }
    PushLevels(keys, key_leaf, key_node.def, r);
    AppendString(keys, key);
    if (!Shred(n.children[1], r)) return false;
  }
  if (reader_.failed()) return false;
  // An empty map still needs one entry in every leaf below it, keys included; n.def sets it apart
  // from a null map at n.def - 1.
  if (empty) NullSubtree(n, n.def, rep);
  return true;
}

// Adds the row to every column or to none. The sizes of all pieces are noted first, the members
// are shredded as they are read, absent columns are filled with nulls, and any failure cuts the
// pieces back to the noted sizes.
Error RowBuffer::Impl::AddJsonRow(std::string_view row) {
  marks_.resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const ColumnPiece& p = pieces[i];
    marks_[i] = {p.defs.size(), p.reps.size(), p.values.size(), p.ends.size()};
  }
  error_ = Error();
  reader_.ResetBytes(row);
  bool ok = true;
  const ValueType t = reader_.WhatIsNext();
  if (t != ValueType::kObject) {
    ok = Fail(t == ValueType::kInvalid && !reader_.failed() ? std::string("empty row")
                                                            : std::string("a row must be a JSON object"));
  } else {
    const uint64_t serial = ++serial_;
    const std::vector<int>& roots = schema->roots();
    const std::vector<Node>& nodes = schema->nodes();
    size_t next = 0;  // members usually come in column order
    std::string_view key;
    while (reader_.ReadObject(&key)) {
      int col;
      // A guess that saves the hash lookup. With columns a, b, c and a row holding b and c, b
      // misses and is looked up as 1, next becomes 2, and c then matches directly.
      if (next < roots.size() && nodes[roots[next]].name == key) {
        col = static_cast<int>(next);
      } else {
        col = Lookup(schema->columns(), key);
      }
      // Unknown members and repeats are skipped without moving `next`, so they do not spoil the
      // guess for the following member.
      if (col < 0 || seen_[roots[col]] == serial) {
        reader_.Skip();
        continue;
      }
      next = static_cast<size_t>(col) + 1;
      seen_[roots[col]] = serial;
      if (!Shred(roots[col], 0)) {
        ok = false;
        break;
      }
    }
    if (ok && !reader_.failed()) {
      if (!reader_.AtEnd()) {
        ok = Fail("text follows the row's object");
      } else {
        for (int root : roots) {
          // Level 0 means that nothing on the path exists, and repetition level 0 starts a new
          // row. Without this entry the column would fall one row behind the others.
          if (seen_[root] != serial) NullSubtree(nodes[root], 0, 0);
        }
      }
    }
  }
  if (reader_.failed()) {
    ok = false;
    // A more specific error set by Fail is kept; the reader's error is used only when there is
    // none.
    if (!error_) error_ = Error::Wrap(reader_.error(), "malformed JSON row");
  }
  if (!ok) {
    // Every piece is cut back, even those the row never reached. The sizes only shrink here, so
    // the buffer can take the next row straight away.
    for (size_t i = 0; i < pieces.size(); ++i) {
      ColumnPiece& p = pieces[i];
      const Mark& m = marks_[i];
      p.defs.resize(m.defs);
      p.reps.resize(m.reps);
      p.values.resize(m.values);
      p.ends.resize(m.ends);
    }
    return error_ ? error_ : Error::New("malformed JSON row");
  }
  ++rows;
  return Error();
}

RowBuffer::RowBuffer(SchemaPtr schema) : impl_(std::make_unique<Impl>(std::move(schema))) {}
// These are defaulted here, where Impl is a complete type, as destroying it requires. A moved-from
// buffer no longer has an Impl and may only be destroyed or assigned to.
RowBuffer::RowBuffer(RowBuffer&&) noexcept = default;
RowBuffer& RowBuffer::operator=(RowBuffer&&) noexcept = default;
RowBuffer::~RowBuffer() = default;

Error RowBuffer::AddJsonRow(std::string_view row) { return impl_->AddJsonRow(row); }
size_t RowBuffer::rows() const { return impl_->rows; }
size_t RowBuffer::bytes() const { return impl_->bytes(); }

// The vectors keep their capacity for the next batch, unlike with Release(). seen_ and serial_
// need no reset, because serials keep growing and old marks cannot match a later object.
void RowBuffer::Clear() {
  for (ColumnPiece& p : impl_->pieces) p.clear();
  impl_->rows = 0;
}

}  // namespace sorvik::parquet
