// JsonWriter: an appending JSON writer.
//
// The writer appends tokens to an output buffer that callers may read and
// edit in place (for example to reopen an object by dropping its closing
// brace). It does not check that the tokens form a valid document: encoders
// drive it and are responsible for the structure. Failures that an encoder
// meets (and non-finite floats) go into the writer's error slot; the first
// error is kept.
//
// Output form:
//   * strings: WriteString escapes only '"', '\\', \n, \r, \t and the other
//     control bytes (as \u00XX); WriteStringEscapeHTML additionally writes
//     '<', '>', '&' as \u003c, \u003e, \u0026 and U+2028/U+2029 as \u2028
//     and \u2029 (they end lines in JavaScript, which is what HTML escaping
//     protects). Bytes that are not valid UTF-8 are copied unchanged.
//   * integers in decimal;
//   * floats in the shortest text that reads back to the same value at the
//     type's precision, in plain decimal notation, except for non-zero
//     magnitudes below 1e-6 or from 1e21, which use an exponent with a sign
//     and at least two digits: 1e-07, 1.5e+21.
//   * with an indentation step, objects and arrays open onto a new line,
//     each member or element on its own line indented by step * depth, and
//     member names are followed by ": ".
//
// A writer belongs to one thread at a time. Reset() makes it reusable
// without giving back the buffer's memory.
#ifndef SORVIK_CORE_JSONIO_WRITER_H_
#define SORVIK_CORE_JSONIO_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors/error.h"
#include "core/jsonio/attachment.h"

namespace sorvik::json {

class JsonCodec;

// Appends the writer's text for `value` at the precision of `bits` (32 or
// 64) to `out`: the shortest digits that read back as the same value of that
// type, in plain notation for magnitudes in [1e-6, 1e21) (padded with zeros
// where the digits end before the decimal point) and in exponent form
// otherwise. At 32 bits `value` is first rounded to a float. With
// `trim_exponent` a one-digit exponent loses its leading zero (1e-7 instead
// of 1e-07), as some JSON writers print it. Returns false and appends
// nothing for NaN and infinities (also a double beyond the float range).
bool AppendFloat(std::string& out, double value, int bits, bool trim_exponent = false);

// The text Go's %f prints for a non-finite float: "NaN", "+Inf" or "-Inf";
// for a finite value its plain decimal form.
std::string FormatFloatVerb(double value);

class JsonWriter {
 public:
  explicit JsonWriter(int indent_step = 0) : indent_step_(indent_step) {}

  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Clears the buffer (keeping its capacity), the error, the attachment and
  // the nesting state; keeps the indentation step and the codec.
  void Reset();

  // --- Output buffer ---
  const std::string& buffer() const { return buf_; }
  // For in-place edits: truncation, replacing bytes, appending.
  std::string& mutable_buffer() { return buf_; }
  // Moves the output out, leaving the writer empty.
  std::string TakeBuffer() { return std::exchange(buf_, std::string()); }
  void WriteRaw(std::string_view bytes) { buf_.append(bytes); }
  void WriteRawByte(char c) { buf_.push_back(c); }

  // --- Literals and structure ---
  void WriteNull() { buf_.append("null", 4); }
  void WriteTrue() { buf_.append("true", 4); }
  void WriteFalse() { buf_.append("false", 5); }
  void WriteBool(bool v) { v ? WriteTrue() : WriteFalse(); }
  void WriteObjectStart();
  void WriteObjectEnd();
  void WriteEmptyObject() { buf_.append("{}", 2); }
  void WriteArrayStart();
  void WriteArrayEnd();
  void WriteEmptyArray() { buf_.append("[]", 2); }
  // The separator between members or elements.
  void WriteMore();
  // `"name":` (or `"name": ` when indenting), the name escaped as a string.
  void WriteObjectField(std::string_view name, bool escape_html = false);

  // --- Strings ---
  void WriteString(std::string_view s);
  void WriteStringEscapeHTML(std::string_view s);
  // As WriteString, but each byte that is not part of valid UTF-8 is written
  // as \ufffd, so that the output is always valid UTF-8 (log lines).
  void WriteStringReplacingInvalidUTF8(std::string_view s);

  // --- Numbers ---
  void WriteInt8(int8_t v) { WriteInt64(v); }
  void WriteInt16(int16_t v) { WriteInt64(v); }
  void WriteInt32(int32_t v) { WriteInt64(v); }
  void WriteInt64(int64_t v);
  void WriteUint8(uint8_t v) { WriteUint64(v); }
  void WriteUint16(uint16_t v) { WriteUint64(v); }
  void WriteUint32(uint32_t v) { WriteUint64(v); }
  void WriteUint64(uint64_t v);
  // NaN and infinities write nothing and set the error
  // "unsupported value: NaN" (or +Inf, -Inf).
  void WriteFloat32(float v);
  void WriteFloat64(double v);

  // --- Error slot ---
  // The first error set since the last Reset; success when none.
  const Error& error() const { return error_; }
  // Records `err` unless an error is already held.
  void SetError(Error err) {
    if (!error_) error_ = std::move(err);
  }
  void ClearError() { error_ = Error(); }

  // --- Attachment slot ---
  const Attachment& attachment() const { return attachment_; }
  // Stores `a` and returns the previous attachment, so callers can restore it.
  Attachment SetAttachment(Attachment a) { return std::exchange(attachment_, a); }
  template <typename T>
  T* attached() const {
    return attachment_.As<T>();
  }

  // --- Configuration ---
  int indent_step() const { return indent_step_; }
  void set_indent_step(int step) { indent_step_ = step; }
  // The codec that owns or lent this writer, if any.
  const JsonCodec* codec() const { return codec_; }
  void set_codec(const JsonCodec* codec) { codec_ = codec; }

 private:
  void WriteIndentation(int delta);
  void WriteStringImpl(std::string_view s, bool html);
  // Appends `s` escaped, without quotes; `first_stop` is the first byte of
  // `s` that may need escaping (or its end).
  void AppendEscaped(std::string_view s, const char* first_stop, bool html);

  std::string buf_;
  Error error_;
  Attachment attachment_;
  const JsonCodec* codec_ = nullptr;
  int indent_step_ = 0;
  int indentation_ = 0;
};

}  // namespace sorvik::json

#endif  // SORVIK_CORE_JSONIO_WRITER_H_
