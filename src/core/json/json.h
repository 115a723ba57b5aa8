// The reflective JSON codec.
//
// A JsonCodec is a frozen configuration (HTML escaping, sorted map keys,
// case-sensitive member names, indentation, tag key "json", its own
// extensions). For each type it meets it builds, once, a tree of
// CodecEncoders and CodecDecoders from the type descriptors (core/types) and
// keeps it in a thread-safe cache; extension hooks run while that tree is
// built, so encoding or decoding a value costs one virtual call per field.
//
// Records: members in field order under the field name or the name given by
// the `json` tag; fields tagged exactly json:"-" and unexported fields are
// never read or written; the options "omitempty" and "string" apply as in Go.
// Embedded records (or references to records) without a JSON name have their
// fields lifted into the outer object, with Go's rules for name conflicts
// (shallower wins, then the one named by a tag; otherwise both are dropped).
// Decoding matches member names exactly first and then, unless the codec is
// case-sensitive, ignoring ASCII case; unknown members are skipped.
//
// Other kinds: booleans, integers, floats (NaN and infinities are the error
// "unsupported value: NaN"), texts, lists and arrays, maps whose keys are
// texts or integers (or have a text form), references (null when missing,
// allocated on decode), instants (RFC 3339 texts with up to nine fractional
// digits), values with a text form or their own JSON form (core/types
// capabilities), and dynamic values (sorvik::Any), written by their dynamic
// type. Decoding into an empty Any gives a generic value: JSON objects become
// std::map<std::string, Any>, arrays std::vector<Any>, strings std::string,
// numbers double, booleans bool, null an empty Any. Decoding into an Any
// that holds a value decodes into that value (null empties it).
//
// Decoding leaves a value unchanged for JSON null, except that null clears
// references, lists, maps and dynamic values. Lists are replaced, maps are
// merged into, records keep fields that the input does not mention.
//
// Errors: decoding errors are reported on the JsonReader (first error wins)
// and returned by Unmarshal; encoding errors go to the JsonWriter's error
// slot and are returned by Marshal.
#ifndef SORVIK_CORE_JSON_JSON_H_
#define SORVIK_CORE_JSON_JSON_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/types/types.h"

namespace sorvik::json {

// The reader and writer that encoders and decoders work on are part of the
// codec's vocabulary; they live in jsonio.
using jsonio::Attachment;
using jsonio::JsonReader;
using jsonio::JsonWriter;
using jsonio::ValueType;

// Where a value that is a text at heart keeps it: a std::string at
// `text_offset` and, for a nullable text, a bool presence flag at
// `exists_offset` (-1: always present). Record codecs handle fields whose
// codecs declare such a layout inline, without calls through the codec
// interface (see PlainText below).
struct TextLayout {
  size_t text_offset = 0;
  std::ptrdiff_t exists_offset = -1;
  // For encoders: a present empty text is empty for omit-empty too.
  bool blank_is_empty = false;
};

// Writes values of one type. Encoders are shared between threads: they must
// not keep per-value state.
class CodecEncoder {
 public:
  virtual ~CodecEncoder() = default;
  // True when an omit-empty field holding *value is left out. Plain values
  // are empty when zero, false, an empty text, list or map, or a missing
  // reference; records (instants included) never are.
  virtual bool IsEmpty(const void* value) const = 0;
  virtual void Encode(const void* value, JsonWriter& w) const = 0;
  // Set when Encode writes `null` for an absent value and otherwise the
  // text with WriteString, and IsEmpty is "absent, or blank when
  // blank_is_empty": then a record encoder may do the same itself.
  virtual std::optional<TextLayout> PlainText() const { return std::nullopt; }
};

// Reads values of one type. Problems are reported on the reader.
class CodecDecoder {
 public:
  virtual ~CodecDecoder() = default;
  virtual void Decode(void* value, JsonReader& r) const = 0;
  // Set when Decode, given a JSON string, stores its text (ReadString) and
  // marks the value present unless the read failed: then a record decoder
  // may do the same itself for string values.
  virtual std::optional<TextLayout> PlainText() const { return std::nullopt; }
};

using EncoderPtr = std::shared_ptr<CodecEncoder>;
using DecoderPtr = std::shared_ptr<CodecDecoder>;

// One field of a record as the codec is about to bind it. Extensions may
// replace any member in OnStruct; `field` is a copy of the declaration, so
// an extension that wants the codec to see another tag rewrites field.tag.
struct FieldBinding {
  RecordField field;
  // Names accepted when decoding / written when encoding; both empty for
  // unexported fields.
  std::vector<std::string> from_names;
  std::vector<std::string> to_names;
  // For the field's own value (a pointer to the field is passed in).
  EncoderPtr encoder;
  DecoderPtr decoder;
  // Field indexes from the described record down to this field.
  std::vector<int> levels;
};

class JsonCodec;

struct RecordBindings {
  const Type* type = nullptr;
  std::vector<FieldBinding> fields;
  const JsonCodec* codec = nullptr;  // the codec describing the record
};

// Hooks into how a JsonCodec builds its encoders and decoders. The defaults
// answer nothing, return what they are given, and change nothing.
//
// Make hooks: the first answer wins, asking process-wide extensions (in
// registration order), then the codec's own extensions (in order), then the
// named-type registrations. Wrap hooks run over every encoder or decoder
// made for a type, in the same order. Key hooks make the encoder that writes
// a map key as a JSON string and the decoder that reads one back from a JSON
// string. OnStruct runs when a record type is first described: process-wide
// extensions first, then the codec's own, in order; only after all of them
// are "omitempty" and "string" read from each binding's tag.
class CodecExtension {
 public:
  virtual ~CodecExtension() = default;
  virtual EncoderPtr MakeEncoder(const Type* type);
  virtual DecoderPtr MakeDecoder(const Type* type);
  virtual EncoderPtr MakeKeyEncoder(const Type* type);
  virtual DecoderPtr MakeKeyDecoder(const Type* type);
  virtual EncoderPtr WrapEncoder(const Type* type, EncoderPtr encoder);
  virtual DecoderPtr WrapDecoder(const Type* type, DecoderPtr decoder);
  virtual void OnStruct(RecordBindings& bindings);
};

// --- Process-wide registrations (start-up only, before any JSON work) -------
// A codec builds each type once; registrations made after it built a type
// do not reach that type. The codec itself needs no start-up step.

// An extension of every JsonCodec.
void RegisterExtension(std::shared_ptr<CodecExtension> extension);
// The encoder / decoder of a named type; they also serve references to it (a
// missing reference is written as null; decoding allocates it).
void RegisterTypeEncoder(const Type* type, EncoderPtr encoder);
void RegisterTypeDecoder(const Type* type, DecoderPtr decoder);

// --- Configuration -----------------------------------------------------------

struct CodecOptions {
  bool escape_html = false;     // '<', '>', '&' in strings as \u003c ...
  bool sort_map_keys = false;   // maps written in ascending key order
  bool case_sensitive = false;  // member names matched exactly only
  int indent_step = 0;          // 0: compact output
  std::string tag_key = "json";
  std::vector<std::shared_ptr<CodecExtension>> extensions;
  // Containers nested deeper than this fail to decode.
  int max_depth = JsonReader::kDefaultMaxDepth;
};

class JsonCodec {
 public:
  explicit JsonCodec(CodecOptions options = {});
  ~JsonCodec();
  JsonCodec(const JsonCodec&) = delete;
  JsonCodec& operator=(const JsonCodec&) = delete;

  const CodecOptions& options() const { return options_; }

  // --- Encoding ---
  ErrorOr<std::string> Marshal(ConstValueRef value) const;
  template <class T>
  ErrorOr<std::string> Marshal(const T& value) const {
    return Marshal(ConstValueRef::Of(value));
  }
  // Appends the value to `w`; errors go to w's error slot. A writer that no
  // codec owns reports this one as its codec() while the value is written.
  void Encode(ConstValueRef value, JsonWriter& w) const;

  // --- Decoding ---
  // Decodes one JSON value, which must be all of `json` (white space aside).
  Error Unmarshal(std::string_view json, ValueRef value) const;
  template <class T>
  Error Unmarshal(std::string_view json, T* value) const {
    return Unmarshal(json, ValueRef::Of(*value));
  }
  // Reads the next value from `r`; errors go to r's error slot. As for
  // Encode, an unowned reader reports this codec while the value is read.
  void Decode(JsonReader& r, ValueRef value) const;

  // --- Pools ---
  // A reader over `bytes` with no error, no attachment, and codec() == this.
  JsonReader* BorrowReader(std::string_view bytes) const;
  void ReturnReader(JsonReader* r) const;
  // An empty writer with this codec's indentation and codec() == this.
  JsonWriter* BorrowWriter() const;
  void ReturnWriter(JsonWriter* w) const;

  // --- The built tree (built on first use, then cached) ---
  const CodecEncoder* EncoderOf(const Type* type) const;
  const CodecDecoder* DecoderOf(const Type* type) const;

  struct Impl;

 private:
  CodecOptions options_;
  std::unique_ptr<Impl> impl_;
};

// HTML escaping on, everything else off.
const JsonCodec& DefaultCodec();

// Decodes the next value of `r` with the codec that lent `r` (the default
// codec when none did).
void ReadValue(JsonReader& r, ValueRef value);
// Encodes with the writer's codec (the default codec when it has none).
void WriteValue(JsonWriter& w, ConstValueRef value);

// Convenience wrappers over DefaultCodec().
template <class T>
ErrorOr<std::string> Marshal(const T& value) {
  return DefaultCodec().Marshal(value);
}
template <class T>
Error Unmarshal(std::string_view json, T* value) {
  return DefaultCodec().Unmarshal(json, value);
}

}  // namespace sorvik::json

#endif  // SORVIK_CORE_JSON_JSON_H_
