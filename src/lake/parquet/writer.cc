// Encoding column pieces into pages, column chunks and row groups, and the
// footer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "lake/parquet/compress_internal.h"
#include "lake/parquet/encoding_internal.h"
#include "lake/parquet/parquet.h"
#include "lake/parquet/rowbuffer_internal.h"
#include "lake/parquet/schema_internal.h"
#include "lake/parquet/thrift_compact_internal.h"

namespace sorvik::parquet {
namespace {

using internal::AppendPlainBooleans;
using internal::AppendRleHybrid;
using internal::BitWidth;
using thrift::CompactWriter;
using thrift::CType;

// A data page closes at the first row boundary after this many bytes of
// plain values and levels.
constexpr size_t kPageBytes = 1 << 20;
// A column chunk falls back to PLAIN once its dictionary's values take more
// than this many bytes (the dictionary page's size).
constexpr size_t kDictionaryLimit = 1 << 20;
// String statistics keep at most this many bytes per bound.
constexpr size_t kStatBytes = 64;
// Bytes gathered before they go to the output stream.
constexpr size_t kOutputChunk = 1 << 20;
// The row group size is capped so that a column piece's 32-bit offsets hold.
constexpr size_t kMaxRowGroupBytes = size_t{1} << 30;

constexpr char kMagic[] = "PAR1";

enum Encoding : int32_t { kPlain = 0, kRle = 3, kRleDictionary = 8 };
enum PageType : int32_t { kDataPage = 0, kDictionaryPage = 2 };

template <typename T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
std::string Bytes(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

void PutU32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// The largest prefix of `s` no longer than `limit` that ends on a UTF-8
// character boundary (any prefix when `s` is not UTF-8 there).
size_t CutPoint(std::string_view s, size_t limit) {
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return n == 0 ? limit : n;
}

// An upper bound of every string that starts with `prefix`, no longer than
// it: the prefix with its last character incremented (dropping characters
// that cannot be); nullopt when none exists.
std::optional<std::string> UpperBound(std::string prefix) {
  while (!prefix.empty()) {
    // The last character, when it is well-formed UTF-8.
    size_t start = prefix.size() - 1;
    while (start > 0 && prefix.size() - start < 4 && (static_cast<unsigned char>(prefix[start]) & 0xc0) == 0x80) {
      --start;
    }
    const auto lead = static_cast<unsigned char>(prefix[start]);
    const size_t len = prefix.size() - start;
    const size_t want = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (want == len) {
      uint32_t cp = len == 1 ? lead : lead & (0x7f >> len);
      for (size_t i = start + 1; i < prefix.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(prefix[i]) & 0x3f);
      }
      ++cp;
      if (cp == 0xd800) cp = 0xe000;
      if (cp <= 0x10ffff) {
        prefix.resize(start);
        if (cp < 0x80) {
          prefix.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          prefix.push_back(static_cast<char>(0xc0 | (cp >> 6)));
          prefix.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
          prefix.push_back(static_cast<char>(0xe0 | (cp >> 12)));
          prefix.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
          prefix.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
          prefix.push_back(static_cast<char>(0xf0 | (cp >> 18)));
          prefix.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
          prefix.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
          prefix.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
        return prefix;
      }
      prefix.resize(start);
      continue;
    }
    // Not UTF-8: increment the last byte, dropping 0xff bytes.
    const auto last = static_cast<unsigned char>(prefix.back());
    if (last == 0xff) {
      prefix.pop_back();
      continue;
    }
    prefix.back() = static_cast<char>(last + 1);
    return prefix;
  }
  return std::nullopt;
}

// Minimum, maximum and null count of a column chunk, in the type's order.
struct Stats {
  int64_t null_count = 0;
  int64_t nan_count = 0;
  bool any = false;  // a non-null, non-NaN value was seen
  int64_t imin = 0, imax = 0;
  double dmin = 0, dmax = 0;
  std::string_view smin, smax;

  void Clear() { *this = Stats(); }

  void AddInt(int64_t v) {
    if (!any) {
      imin = imax = v;
      any = true;
    } else {
      imin = std::min(imin, v);
      imax = std::max(imax, v);
    }
  }
  void AddDouble(double v) {
    if (std::isnan(v)) {
      ++nan_count;
      return;
    }
    if (!any) {
      dmin = dmax = v;
      any = true;
    } else {
      dmin = std::min(dmin, v);
      dmax = std::max(dmax, v);
    }
  }
  void AddString(std::string_view v) {
    if (!any) {
      smin = smax = v;
      any = true;
    } else {
      // std::string_view compares bytes as unsigned char.
      if (v < smin) smin = v;
      if (smax < v) smax = v;
    }
  }
};

// What the footer says of a column chunk.
struct ChunkMeta {
  int32_t type = 0;
  std::vector<int32_t> encodings;
  int64_t num_values = 0;
  int64_t uncompressed = 0;  // pages with their headers
  int64_t compressed = 0;
  int64_t data_page_offset = 0;
  int64_t dictionary_page_offset = -1;
  int64_t null_count = 0;
  int64_t nan_count = -1;  // floating point only
  bool has_bounds = false;
  std::string min, max;
  bool min_exact = true, max_exact = true;
  bool legacy_bounds = false;  // also the deprecated min/max fields
};

struct RowGroupMeta {
  std::vector<ChunkMeta> chunks;
  int64_t num_rows = 0;
  int64_t file_offset = 0;
  int64_t uncompressed = 0;
  int64_t compressed = 0;
};

}  // namespace

std::optional<Compression> ParseCompression(std::string_view name) {
  if (name == "none") return Compression::kNone;
  if (name == "snappy") return Compression::kSnappy;
  if (name == "gzip") return Compression::kGzip;
  if (name == "zstd") return Compression::kZstd;
  return std::nullopt;
}

std::string_view CompressionName(Compression c) {
  switch (c) {
    case Compression::kNone: return "none";
    case Compression::kSnappy: return "snappy";
    case Compression::kGzip: return "gzip";
    case Compression::kZstd: return "zstd";
  }
  return "none";
}

struct FileWriter::Impl {
  Impl(SchemaPtr s, WriterOptions o, OutputStream* out)
      : schema(std::move(s)),
        options(std::move(o)),
        out(out),
        compressor(options.compression),
        pieces(schema->leaves().size()) {
    options.row_group_bytes = std::clamp<size_t>(options.row_group_bytes, 1, kMaxRowGroupBytes);
  }

  Error Append(RowBuffer::Impl& rows);
  Error FlushRowGroup();
  Error Close();
  // The memory the buffers hold, growth room included: the row group is the
  // unit of memory, so what it really takes decides when it is written.
  size_t buffered_bytes() const {
    size_t total = 0;
    for (const ColumnPiece& p : pieces) total += p.capacity_bytes();
    return total;
  }

  // Output, through a buffer.
  Error Output(std::string_view bytes);
  Error FlushOutput();
  Error Start();

  Error WriteChunk(size_t leaf_index, ChunkMeta* meta);
  // Encodes the page of entries [e0, e1) holding values [v0, v1) into
  // body_; dictionary indices when `dictionary`.
  void EncodePage(const LeafColumn& leaf, const ColumnPiece& p, size_t e0, size_t e1, size_t v0, size_t v1,
                  bool dictionary);
  // Compresses body_ and appends the page (header and body) to *dst, or
  // writes it out when dst is null.
  Error EmitPage(int32_t page_type, int32_t num_values, int32_t encoding, std::string* dst, ChunkMeta* meta);
  // Writes the dictionary page and the data pages that wait for it.
  Error FlushDictionary(const LeafColumn& leaf, ChunkMeta* meta);
  void Finish(const LeafColumn& leaf, ChunkMeta* meta);
  void ResetDictionary();
  void WriteFooter(std::string* footer) const;
  void WriteStatistics(CompactWriter& w, const ChunkMeta& c) const;

  SchemaPtr schema;
  WriterOptions options;
  OutputStream* out;
  Compressor compressor;
  std::vector<ColumnPiece> pieces;
  size_t rows = 0;

  bool started = false;
  bool closed = false;
  Error failed;
  int64_t pos = 0;  // file offset of the next byte
  std::string out_buf;
  std::vector<RowGroupMeta> row_groups;
  int64_t total_rows = 0;

  // Scratch, reused from page to page.
  std::string body_;
  std::string compressed_;
  std::string header_;
  std::string pending_;  // data pages waiting for their dictionary page
  std::vector<uint32_t> indices_;

  // The dictionary of the chunk being written.
  absl::flat_hash_map<std::string_view, uint32_t> dict_strings_;
  absl::flat_hash_map<uint64_t, uint32_t> dict_fixed_;
  std::vector<std::string_view> dict_string_values_;
  std::string dict_fixed_values_;
  size_t dict_bytes_ = 0;
  size_t dict_count_ = 0;
  Stats stats_;
};

Error FileWriter::Impl::Output(std::string_view bytes) {
  pos += static_cast<int64_t>(bytes.size());
  if (out_buf.size() + bytes.size() > kOutputChunk) {
    if (Error err = FlushOutput()) return err;
    if (bytes.size() >= kOutputChunk) return out->Write(bytes);
  }
  out_buf.append(bytes);
  return Error();
}

Error FileWriter::Impl::FlushOutput() {
  if (out_buf.empty()) return Error();
  Error err = out->Write(out_buf);
  out_buf.clear();
  return err;
}

Error FileWriter::Impl::Start() {
  if (started) return Error();
  started = true;
  return Output(std::string_view(kMagic, 4));
}

namespace {

// The capacity, in bytes, of `a`'s buffers once `b` is appended.
size_t GrownCapacity(const ColumnPiece& a, const ColumnPiece& b) {
  auto grown = [](size_t size, size_t capacity, size_t more) {
    return size + more <= capacity ? capacity : std::max(2 * capacity, size + more);
  };
  return grown(a.defs.size(), a.defs.capacity(), b.defs.size()) +
         grown(a.reps.size(), a.reps.capacity(), b.reps.size()) +
         grown(a.values.size(), a.values.capacity(), b.values.size()) +
         4 * grown(a.ends.size(), a.ends.capacity(), b.ends.size());
}

}  // namespace

Error FileWriter::Impl::Append(RowBuffer::Impl& r) {
  if (failed) return failed;
  if (closed) return Error::New("parquet: append after close");
  if (r.schema != schema) return Error::New("parquet: rows of another schema");
  if (r.rows == 0) return Error();
  if (rows > 0) {
    // Appending grows the buffers (doubling those that are full): when that
    // would pass the limit, the rows so far make the row group, and these
    // start the next one.
    size_t projected = 0;
    for (size_t i = 0; i < pieces.size(); ++i) projected += GrownCapacity(pieces[i], r.pieces[i]);
    if (projected > options.row_group_bytes) {
      if (Error err = FlushRowGroup()) return err;
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (rows == 0) {
      std::swap(pieces[i], r.pieces[i]);
      r.pieces[i].clear();
    } else {
      pieces[i].Append(r.pieces[i]);
      r.pieces[i].clear();
    }
  }
  rows += r.rows;
  r.rows = 0;
  if (buffered_bytes() >= options.row_group_bytes) return FlushRowGroup();
  return Error();
}

void FileWriter::Impl::EncodePage(const LeafColumn& leaf, const ColumnPiece& p, size_t e0, size_t e1, size_t v0,
                                  size_t v1, bool dictionary) {
  body_.clear();
  auto levels = [&](const std::vector<uint8_t>& l, uint8_t max) {
    const size_t at = body_.size();
    body_.append(4, '\0');
    AppendRleHybrid(l.data() + e0, e1 - e0, BitWidth(max), body_);
    PutU32(&body_[at], static_cast<uint32_t>(body_.size() - at - 4));
  };
  if (leaf.max_rep > 0) levels(p.reps, leaf.max_rep);
  levels(p.defs, leaf.max_def);
  if (dictionary) {
    uint32_t max_index = 0;
    for (size_t i = 0; i < v1 - v0; ++i) max_index = std::max(max_index, indices_[i]);
    // Width 0 would be valid for a one-value dictionary, but not every
    // reader takes it.
    const int width = std::max(1, BitWidth(max_index));
    body_.push_back(static_cast<char>(width));
    AppendRleHybrid(indices_.data(), v1 - v0, width, body_);
    return;
  }
  const size_t width = FixedWidth(leaf.physical);
  if (leaf.physical == PhysicalType::kBoolean) {
    AppendPlainBooleans(reinterpret_cast<const uint8_t*>(p.values.data()) + v0, v1 - v0, body_);
  } else if (width != 0) {
    body_.append(p.values, v0 * width, (v1 - v0) * width);
  } else {
    for (size_t v = v0; v < v1; ++v) {
      const uint32_t start = v == 0 ? 0 : p.ends[v - 1];
      const uint32_t len = p.ends[v] - start;
      char n[4];
      PutU32(n, len);
      body_.append(n, 4);
      body_.append(p.values, start, len);
    }
  }
}

Error FileWriter::Impl::EmitPage(int32_t page_type, int32_t num_values, int32_t encoding, std::string* dst,
                                 ChunkMeta* meta) {
  std::string_view page = body_;
  if (options.compression != Compression::kNone) {
    if (Error err = compressor.Compress(body_, &compressed_)) return err;
    page = compressed_;
  }
  if (body_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      page.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Error::New("parquet: a page exceeds 2 GiB");
  }
  header_.clear();
  CompactWriter w(&header_);
  // PageHeader: 1 type, 2 uncompressed_page_size, 3 compressed_page_size,
  // 5 data_page_header / 7 dictionary_page_header.
  w.BeginStruct();
  w.FieldI32(1, page_type);
  w.FieldI32(2, static_cast<int32_t>(body_.size()));
  w.FieldI32(3, static_cast<int32_t>(page.size()));
  if (page_type == kDataPage) {
    w.FieldStruct(5);
    w.FieldI32(1, num_values);
    w.FieldI32(2, encoding);
    w.FieldI32(3, kRle);  // definition levels
    w.FieldI32(4, kRle);  // repetition levels
    w.EndStruct();
  } else {
    w.FieldStruct(7);
    w.FieldI32(1, num_values);
    w.FieldI32(2, encoding);
    w.EndStruct();
  }
  w.EndStruct();
  meta->uncompressed += static_cast<int64_t>(header_.size() + body_.size());
  meta->compressed += static_cast<int64_t>(header_.size() + page.size());
  if (std::find(meta->encodings.begin(), meta->encodings.end(), encoding) == meta->encodings.end()) {
    meta->encodings.push_back(encoding);
  }
  if (dst != nullptr) {
    dst->append(header_);
    dst->append(page);
    return Error();
  }
  if (Error err = Output(header_)) return err;
  return Output(page);
}

Error FileWriter::Impl::FlushDictionary(const LeafColumn& leaf, ChunkMeta* meta) {
  if (dict_count_ > 0) {
    body_.clear();
    if (leaf.physical == PhysicalType::kByteArray) {
      for (std::string_view s : dict_string_values_) {
        char n[4];
        PutU32(n, static_cast<uint32_t>(s.size()));
        body_.append(n, 4);
        body_.append(s);
        stats_.AddString(s);
      }
    } else {
      body_ = dict_fixed_values_;
      const size_t width = FixedWidth(leaf.physical);
      for (size_t i = 0; i < dict_count_; ++i) {
        const char* v = dict_fixed_values_.data() + i * width;
        switch (leaf.physical) {
          case PhysicalType::kInt32: stats_.AddInt(Load<int32_t>(v)); break;
          case PhysicalType::kInt64: stats_.AddInt(Load<int64_t>(v)); break;
          case PhysicalType::kFloat: stats_.AddDouble(Load<float>(v)); break;
          case PhysicalType::kDouble: stats_.AddDouble(Load<double>(v)); break;
          default: break;
        }
      }
    }
    meta->dictionary_page_offset = pos;
    if (Error err = EmitPage(kDictionaryPage, static_cast<int32_t>(dict_count_), kPlain, nullptr, meta)) {
      return err;
    }
  }
  meta->data_page_offset = pos;
  Error err = Output(pending_);
  pending_.clear();
  return err;
}

void FileWriter::Impl::ResetDictionary() {
  dict_strings_.clear();
  dict_fixed_.clear();
  dict_string_values_.clear();
  dict_fixed_values_.clear();
  dict_bytes_ = 0;
  dict_count_ = 0;
}

Error FileWriter::Impl::WriteChunk(size_t leaf_index, ChunkMeta* meta) {
  const LeafColumn& leaf = schema->leaves()[leaf_index];
  const ColumnPiece& p = pieces[leaf_index];
  const size_t width = FixedWidth(leaf.physical);
  const size_t entries = p.defs.size();
  meta->type = static_cast<int32_t>(leaf.physical);
  meta->num_values = static_cast<int64_t>(entries);

  ResetDictionary();
  stats_.Clear();
  pending_.clear();
  bool dictionary = leaf.physical != PhysicalType::kBoolean;
  bool judged = false;
  const bool repeated = leaf.max_rep > 0;

  size_t e = 0, v = 0;
  while (e < entries) {
    // The page: whole rows, until about kPageBytes of levels and values.
    size_t e1 = e, v1 = v, bytes = 0;
    while (e1 < entries) {
      if (bytes >= kPageBytes && (!repeated || p.reps[e1] == 0)) break;
      bytes += repeated ? 2 : 1;
      if (p.defs[e1] == leaf.max_def) {
        if (width != 0) {
          bytes += width;
        } else {
          bytes += 4 + p.ends[v1] - (v1 == 0 ? 0 : p.ends[v1 - 1]);
        }
        ++v1;
      }
      ++e1;
    }
    for (size_t i = e; i < e1; ++i) {
      if (p.defs[i] != leaf.max_def) ++stats_.null_count;
    }
    const auto num_values = static_cast<int32_t>(e1 - e);
    if (dictionary && v1 > v) {
      indices_.resize(v1 - v);
      if (width == 0) {
        for (size_t i = v; i < v1; ++i) {
          const uint32_t start = i == 0 ? 0 : p.ends[i - 1];
          const std::string_view s(p.values.data() + start, p.ends[i] - start);
          auto [it, inserted] = dict_strings_.try_emplace(s, static_cast<uint32_t>(dict_count_));
          if (inserted) {
            dict_string_values_.push_back(s);
            dict_bytes_ += 4 + s.size();
            ++dict_count_;
          }
          indices_[i - v] = it->second;
        }
      } else {
        for (size_t i = v; i < v1; ++i) {
          const char* src = p.values.data() + i * width;
          uint64_t key = width == 4 ? Load<uint32_t>(src) : Load<uint64_t>(src);
          auto [it, inserted] = dict_fixed_.try_emplace(key, static_cast<uint32_t>(dict_count_));
          if (inserted) {
            dict_fixed_values_.append(src, width);
            dict_bytes_ += width;
            ++dict_count_;
          }
          indices_[i - v] = it->second;
        }
      }
      if (!judged) {
        // The first page with values decides whether a dictionary pays:
        // for values that rarely repeat (row ids, instants) it is as large
        // as the values themselves, and the indices come on top.
        judged = true;
        const size_t n = v1 - v;
        const size_t plain = width != 0 ? n * width : 4 * n + p.ends[v1 - 1] - (v == 0 ? 0 : p.ends[v - 1]);
        const size_t encoded = dict_bytes_ + (n * static_cast<size_t>(BitWidth(dict_count_)) + 7) / 8;
        if (encoded >= plain) {
          dictionary = false;
          ResetDictionary();
          if (Error err = FlushDictionary(leaf, meta)) return err;
        }
      }
    }
    if (dictionary && v1 > v) {
      EncodePage(leaf, p, e, e1, v, v1, true);
      if (Error err = EmitPage(kDataPage, num_values, kRleDictionary, &pending_, meta)) return err;
      if (dict_bytes_ > kDictionaryLimit) {
        // The rest of the chunk goes PLAIN.
        dictionary = false;
        if (Error err = FlushDictionary(leaf, meta)) return err;
      }
    } else {
      // PLAIN: values, or a page of nulls only.
      EncodePage(leaf, p, e, e1, v, v1, false);
      for (size_t i = v; i < v1; ++i) {
        switch (leaf.physical) {
          case PhysicalType::kBoolean: stats_.AddInt(p.values[i]); break;
          case PhysicalType::kInt32: stats_.AddInt(Load<int32_t>(p.values.data() + 4 * i)); break;
          case PhysicalType::kInt64: stats_.AddInt(Load<int64_t>(p.values.data() + 8 * i)); break;
          case PhysicalType::kFloat: stats_.AddDouble(Load<float>(p.values.data() + 4 * i)); break;
          case PhysicalType::kDouble: stats_.AddDouble(Load<double>(p.values.data() + 8 * i)); break;
          case PhysicalType::kByteArray: {
            const uint32_t start = i == 0 ? 0 : p.ends[i - 1];
            stats_.AddString(std::string_view(p.values.data() + start, p.ends[i] - start));
            break;
          }
        }
      }
      if (dictionary) {
        if (Error err = EmitPage(kDataPage, num_values, kPlain, &pending_, meta)) return err;
      } else {
        if (meta->data_page_offset == 0) meta->data_page_offset = pos;
        if (Error err = EmitPage(kDataPage, num_values, kPlain, nullptr, meta)) return err;
      }
    }
    e = e1;
    v = v1;
  }
  if (dictionary) {
    if (Error err = FlushDictionary(leaf, meta)) return err;
  }
  if (meta->data_page_offset == 0) meta->data_page_offset = pos;
  Finish(leaf, meta);
  return Error();
}

void FileWriter::Impl::Finish(const LeafColumn& leaf, ChunkMeta* meta) {
  // Levels are always written (every column is optional somewhere).
  meta->encodings.push_back(kRle);
  std::sort(meta->encodings.begin(), meta->encodings.end());
  meta->null_count = stats_.null_count;
  if (leaf.physical == PhysicalType::kFloat || leaf.physical == PhysicalType::kDouble) {
    meta->nan_count = stats_.nan_count;
  }
  if (!stats_.any) return;
  meta->has_bounds = true;
  meta->legacy_bounds = leaf.physical != PhysicalType::kByteArray;
  switch (leaf.physical) {
    case PhysicalType::kBoolean:
      meta->min = std::string(1, static_cast<char>(stats_.imin));
      meta->max = std::string(1, static_cast<char>(stats_.imax));
      break;
    case PhysicalType::kInt32:
      meta->min = Bytes(static_cast<int32_t>(stats_.imin));
      meta->max = Bytes(static_cast<int32_t>(stats_.imax));
      break;
    case PhysicalType::kInt64:
      meta->min = Bytes(stats_.imin);
      meta->max = Bytes(stats_.imax);
      break;
    case PhysicalType::kFloat:
    case PhysicalType::kDouble: {
      // A zero bound is written as -0.0 (minimum) and +0.0 (maximum), so
      // either zero's presence stays within the bounds.
      const double lo = stats_.dmin == 0 ? -0.0 : stats_.dmin;
      const double hi = stats_.dmax == 0 ? 0.0 : stats_.dmax;
      if (leaf.physical == PhysicalType::kFloat) {
        meta->min = Bytes(static_cast<float>(lo));
        meta->max = Bytes(static_cast<float>(hi));
      } else {
        meta->min = Bytes(lo);
        meta->max = Bytes(hi);
      }
      break;
    }
    case PhysicalType::kByteArray: {
      if (stats_.smin.size() <= kStatBytes) {
        meta->min = std::string(stats_.smin);
      } else {
        meta->min = std::string(stats_.smin.substr(0, CutPoint(stats_.smin, kStatBytes)));
        meta->min_exact = false;
      }
      if (stats_.smax.size() <= kStatBytes) {
        meta->max = std::string(stats_.smax);
      } else {
        std::optional<std::string> bound =
            UpperBound(std::string(stats_.smax.substr(0, CutPoint(stats_.smax, kStatBytes))));
        if (bound) {
          meta->max = std::move(*bound);
          meta->max_exact = false;
        } else {
          // No shorter upper bound exists (all 0xff bytes): no bounds.
          meta->has_bounds = false;
        }
      }
      break;
    }
  }
}

Error FileWriter::Impl::FlushRowGroup() {
  if (failed) return failed;
  if (closed) return Error::New("parquet: flush after close");
  if (rows == 0) return Error();
  if (Error err = Start()) return failed = err;
  RowGroupMeta rg;
  rg.num_rows = static_cast<int64_t>(rows);
  rg.file_offset = pos;
  rg.chunks.resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (Error err = WriteChunk(i, &rg.chunks[i])) return failed = err;
    rg.uncompressed += rg.chunks[i].uncompressed;
    rg.compressed += rg.chunks[i].compressed;
    // The encoded chunk is out: give the memory of its values back.
    pieces[i].Release();
  }
  total_rows += rg.num_rows;
  row_groups.push_back(std::move(rg));
  rows = 0;
  // Scratch that one large value grew is not kept for the whole file.
  if (body_.capacity() > 4 * kPageBytes) std::string().swap(body_);
  if (compressed_.capacity() > 4 * kPageBytes) std::string().swap(compressed_);
  if (pending_.capacity() > 4 * kPageBytes) std::string().swap(pending_);
#ifdef __GLIBC__
  // The row group's buffers were freed a column at a time, between the
  // scratch of the pages: give the holes back to the system, or the next
  // row group's growth finds them too scattered and adds its own.
  malloc_trim(0);
#endif
  if (Error err = FlushOutput()) return failed = err;
  return Error();
}

void FileWriter::Impl::WriteStatistics(CompactWriter& w, const ChunkMeta& c) const {
  // Statistics: 1 max, 2 min (deprecated, signed order), 3 null_count,
  // 5 max_value, 6 min_value, 7 is_max_value_exact, 8 is_min_value_exact,
  // 9 nan_count.
  w.FieldStruct(12);
  if (c.has_bounds && c.legacy_bounds) {
    w.FieldBinary(1, c.max);
    w.FieldBinary(2, c.min);
  }
  w.FieldI64(3, c.null_count);
  if (c.has_bounds) {
    w.FieldBinary(5, c.max);
    w.FieldBinary(6, c.min);
    w.FieldBool(7, c.max_exact);
    w.FieldBool(8, c.min_exact);
  }
  if (c.nan_count >= 0) w.FieldI64(9, c.nan_count);
  w.EndStruct();
}

void FileWriter::Impl::WriteFooter(std::string* footer) const {
  CompactWriter w(footer);
  const std::vector<LeafColumn>& leaves = schema->leaves();
  // FileMetaData: 1 version, 2 schema, 3 num_rows, 4 row_groups,
  // 6 created_by, 7 column_orders.
  w.BeginStruct();
  w.FieldI32(1, 1);
  w.FieldList(2, CType::kStruct, schema->thrift_element_count());
  footer->append(schema->thrift_elements());
  w.FieldI64(3, total_rows);
  w.FieldList(4, CType::kStruct, static_cast<uint32_t>(row_groups.size()));
  for (const RowGroupMeta& rg : row_groups) {
    // RowGroup: 1 columns, 2 total_byte_size, 3 num_rows, 5 file_offset,
    // 6 total_compressed_size, 7 ordinal.
    w.StructElement();
    w.FieldList(1, CType::kStruct, static_cast<uint32_t>(rg.chunks.size()));
    for (size_t i = 0; i < rg.chunks.size(); ++i) {
      const ChunkMeta& c = rg.chunks[i];
      const int64_t start = c.dictionary_page_offset >= 0 ? c.dictionary_page_offset : c.data_page_offset;
      // ColumnChunk: 2 file_offset, 3 meta_data.
      w.StructElement();
      w.FieldI64(2, start);
      w.FieldStruct(3);
      // ColumnMetaData: 1 type, 2 encodings, 3 path_in_schema, 4 codec,
      // 5 num_values, 6 total_uncompressed_size, 7 total_compressed_size,
      // 9 data_page_offset, 11 dictionary_page_offset, 12 statistics.
      w.FieldI32(1, c.type);
      w.FieldList(2, CType::kI32, static_cast<uint32_t>(c.encodings.size()));
      for (int32_t e : c.encodings) w.I32(e);
      w.FieldList(3, CType::kBinary, static_cast<uint32_t>(leaves[i].path.size()));
      for (const std::string& part : leaves[i].path) w.Binary(part);
      w.FieldI32(4, compressor.codec());
      w.FieldI64(5, c.num_values);
      w.FieldI64(6, c.uncompressed);
      w.FieldI64(7, c.compressed);
      w.FieldI64(9, c.data_page_offset);
      if (c.dictionary_page_offset >= 0) w.FieldI64(11, c.dictionary_page_offset);
      WriteStatistics(w, c);
      w.EndStruct();
      w.EndStruct();
    }
    w.FieldI64(2, rg.uncompressed);
    w.FieldI64(3, rg.num_rows);
    w.FieldI64(5, rg.file_offset);
    w.FieldI64(6, rg.compressed);
    const auto ordinal = &rg - row_groups.data();
    if (ordinal <= std::numeric_limits<int16_t>::max()) w.FieldI16(7, static_cast<int16_t>(ordinal));
    w.EndStruct();
  }
  if (!options.created_by.empty()) w.FieldBinary(6, options.created_by);
  // ColumnOrder: TYPE_ORDER (TypeDefinedOrder) for every leaf.
  w.FieldList(7, CType::kStruct, static_cast<uint32_t>(leaves.size()));
  for (size_t i = 0; i < leaves.size(); ++i) {
    w.StructElement();
    w.FieldEmptyStruct(1);
    w.EndStruct();
  }
  w.EndStruct();
}

Error FileWriter::Impl::Close() {
  if (failed) return failed;
  if (closed) return Error::New("parquet: closed twice");
  if (Error err = FlushRowGroup()) return err;
  if (Error err = Start()) return failed = err;
  std::string footer;
  WriteFooter(&footer);
  char n[4];
  PutU32(n, static_cast<uint32_t>(footer.size()));
  footer.append(n, 4);
  footer.append(kMagic, 4);
  closed = true;
  if (Error err = Output(footer)) return failed = err;
  if (Error err = FlushOutput()) return failed = err;
  return Error();
}

FileWriter::FileWriter(SchemaPtr schema, WriterOptions options, OutputStream* out)
    : impl_(std::make_unique<Impl>(std::move(schema), std::move(options), out)) {}
FileWriter::~FileWriter() = default;

Error FileWriter::Append(RowBuffer& rows) { return impl_->Append(*rows.impl_); }
Error FileWriter::FlushRowGroup() { return impl_->FlushRowGroup(); }
size_t FileWriter::buffered_bytes() const { return impl_->buffered_bytes(); }
Error FileWriter::Close() { return impl_->Close(); }

}  // namespace sorvik::parquet
