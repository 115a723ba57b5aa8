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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors/errors.h"
#include "core/jsonio/attachment.h"
#include "core/jsonio/scan_detail.h"

namespace sorvik::json {
class JsonCodec;
}  // namespace sorvik::json

namespace sorvik::jsonio {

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
  // The output so far. buffer() and mutable_buffer() hand out the string
  // itself, trimmed to the output and exact until the next write (which may
  // size room into it again); after edits through mutable_buffer() the
  // writer goes on appending after whatever the string then holds.
  const std::string& buffer() const {
    Sync();
    return buf_;
  }
  std::string& mutable_buffer() {
    Sync();
    return buf_;
  }
  // The output's length, without trimming anything.
  size_t size() const { return cur_ != nullptr ? static_cast<size_t>(cur_ - buf_.data()) : buf_.size(); }
  // The last byte written; the output must not be empty.
  char back() const { return cur_ != nullptr ? cur_[-1] : buf_.back(); }
  // Drops the output from byte `n` on (n <= size()).
  void Truncate(size_t n) {
    if (cur_ != nullptr) {
      cur_ = buf_.data() + n;
    } else {
      buf_.resize(n);
    }
  }
  // Replaces the byte at `pos` (< size()).
  void ReplaceByte(size_t pos, char c) { buf_[pos] = c; }
  // Moves the output out, leaving the writer empty.
  std::string TakeBuffer() {
    Sync();
    return std::exchange(buf_, std::string());
  }
  // Raw bytes must not point into this writer's own output: making room
  // may move it.
  [[gnu::always_inline]] void WriteRaw(std::string_view bytes) {
    char* p = Room(bytes.size());
    internal::CopyBytes(p, bytes.data(), bytes.size());
    cur_ = p + bytes.size();
  }
  // Appends what `format(std::string&)` appends to an empty string: for
  // formatters that write into strings (times, base64), so that the output
  // is not trimmed for them.
  template <typename Format>
  void WriteFormatted(Format&& format) {
    scratch_.clear();
    format(scratch_);
    WriteRaw(scratch_);
  }
  [[gnu::always_inline]] void WriteRawByte(char c) {
    char* p = Room(1);
    *p = c;
    cur_ = p + 1;
  }

  // --- Literals and structure ---
  void WriteNull() { WriteLiteral("null", 4); }
  void WriteTrue() { WriteLiteral("true", 4); }
  void WriteFalse() { WriteLiteral("false", 5); }
  void WriteBool(bool v) { v ? WriteTrue() : WriteFalse(); }
  void WriteObjectStart();
  void WriteObjectEnd();
  void WriteEmptyObject() { WriteLiteral("{}", 2); }
  void WriteArrayStart();
  void WriteArrayEnd();
  void WriteEmptyArray() { WriteLiteral("[]", 2); }
  // The separator between members or elements.
  void WriteMore();
  // `"name":` (or `"name": ` when indenting), the name escaped as a string.
  void WriteObjectField(std::string_view name, bool escape_html = false);

  // --- Strings ---
  void WriteString(std::string_view s) { WriteStringImpl(s, false); }
  void WriteStringEscapeHTML(std::string_view s) { WriteStringImpl(s, true); }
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
  const json::JsonCodec* codec() const { return codec_; }
  void set_codec(const json::JsonCodec* codec) { codec_ = codec; }

 private:
  // At least n bytes of room at the end of the output: the returned pointer
  // is where the output ends; advance cur_ past what was written there.
  [[gnu::always_inline]] char* Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) Grow(n);
    return cur_;
  }
  void Grow(size_t n);
  // Trims buf_ to the output, so that others see a plain string; writing
  // then starts by sizing room again.
  void Sync() const {
    if (cur_ == nullptr) return;
    buf_.resize(static_cast<size_t>(cur_ - buf_.data()));
    cur_ = end_ = nullptr;
  }
  void WriteLiteral(const char* text, size_t n) {
    char* p = Room(n);
    std::memcpy(p, text, n);
    cur_ = p + n;
  }
  void WriteIndentation(int delta);
  void WriteStringImpl(std::string_view s, bool html);
  // Appends `s` escaped, without quotes; `first_stop` is the first byte of
  // `s` that may need escaping (or its end).
  void AppendEscaped(std::string_view s, const char* first_stop, bool html);

  // The output is written through a cursor into buf_, which is sized ahead
  // of it: [data, cur_) is the output and [cur_, end_) room whose bytes are
  // not part of it (std::string cannot grow without filling, so it grows in
  // steps and the appends themselves are plain stores). Null cursors mean
  // buf_ holds exactly the output. Mutable so that a const reader of the
  // output can have it trimmed.
  mutable std::string buf_;
  mutable char* cur_ = nullptr;
  mutable char* end_ = nullptr;
  std::string scratch_;  // WriteFormatted's text, kept for its capacity
  Error error_;
  Attachment attachment_;
  const json::JsonCodec* codec_ = nullptr;
  int indent_step_ = 0;
  int indentation_ = 0;
};

}  // namespace sorvik::jsonio

#endif  // SORVIK_CORE_JSONIO_WRITER_H_
