// JsonReader: a pull reader of JSON text.
//
// The reader walks JSON values from a byte buffer (ResetBytes) or from a
// stream through a reusable read buffer (ResetStream). Callers peek at the
// kind of the next value and then read, iterate or skip it. The reader keeps
// one error slot instead of returning errors from every call: the first
// error wins, except that the end-of-input condition may be replaced by a
// real error. Once a real error is held, reads return zero values and the
// iteration calls return false, so loops always end.
//
// End of input: reading a number needs to look one byte past it, so a number
// that runs to the end of the input sets EndOfInput() while still returning
// the number. Callers that read a lone value therefore accept "no error or
// only end of input" (see OkOrEndOfInput).
//
// Lifetimes: string_views returned by ReadString, ReadStringRaw,
// ReadNumberText, ReadObject keys and SkipAndReturnBytes point into the
// caller's bytes, the read buffer or a scratch buffer of the reader. They
// stay valid until the next call on the reader (or until the bytes given to
// ResetBytes go away, whichever is first). Copy what must live longer.
//
// Nesting deeper than max_depth() (arrays and objects together) is an error,
// so hostile input cannot exhaust the stack of recursive decoders.
//
// Once its buffers have grown to fit the input, the reader does not allocate
// again across resets. It belongs to one thread at a time.
#ifndef SORVIK_CORE_JSONIO_READER_H_
#define SORVIK_CORE_JSONIO_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/jsonio/attachment.h"
#include "core/jsonio/scan_detail.h"

namespace sorvik::json {
class JsonCodec;
}  // namespace sorvik::json

namespace sorvik::jsonio {

// The kind of the next value, judged by its first byte.
enum class ValueType { kInvalid, kString, kNumber, kNull, kBool, kArray, kObject };

namespace internal {
// The kind of value that a byte starts.
struct ValueTypeTable {
  ValueType v[256] = {};
};
inline constexpr ValueTypeTable kValueTypeOf = [] {
  ValueTypeTable t;
  t.v[static_cast<unsigned char>('"')] = ValueType::kString;
  t.v[static_cast<unsigned char>('-')] = ValueType::kNumber;
  for (int c = '0'; c <= '9'; ++c) t.v[c] = ValueType::kNumber;
  t.v[static_cast<unsigned char>('n')] = ValueType::kNull;
  t.v[static_cast<unsigned char>('t')] = ValueType::kBool;
  t.v[static_cast<unsigned char>('f')] = ValueType::kBool;
  t.v[static_cast<unsigned char>('[')] = ValueType::kArray;
  t.v[static_cast<unsigned char>('{')] = ValueType::kObject;
  return t;
}();
}  // namespace internal

// The sentinel held by a reader that ran out of input (message "EOF").
const Error& EndOfInput();

// True for success and for the end-of-input condition alone.
inline bool OkOrEndOfInput(const Error& err) { return !err || err == EndOfInput(); }

class JsonReader {
 public:
  static constexpr int kDefaultMaxDepth = 1000;
  static constexpr size_t kDefaultBufferSize = 512;

  // Pulls up to `n` bytes into `dst`: returns the count, 0 at the end of the
  // stream, or a negative value on a read failure.
  using ReadFn = std::ptrdiff_t (*)(void* ctx, char* dst, size_t n);

  JsonReader() = default;
  explicit JsonReader(std::string_view bytes) { ResetBytes(bytes); }
  explicit JsonReader(const char* bytes) { ResetBytes(std::string_view(bytes)); }
  // The reader keeps a view of its bytes: a temporary string would dangle.
  explicit JsonReader(std::string&&) = delete;

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Starts over on `bytes` (not copied: they must outlive the reads) with no
  // error and depth zero.
  void ResetBytes(std::string_view bytes);
  void ResetBytes(const char* bytes) { ResetBytes(std::string_view(bytes)); }
  void ResetBytes(std::string&&) = delete;
  // Starts over on a stream, read through a buffer of at least `buffer_size`
  // bytes (grown when one token does not fit, and kept at its size across
  // resets). The stream must outlive the reads. For text already in memory,
  // such as a log line, ResetBytes is cheaper: it copies nothing.
  void ResetStream(std::istream& in, size_t buffer_size = kDefaultBufferSize);
  void ResetStream(ReadFn fn, void* ctx, size_t buffer_size = kDefaultBufferSize);
  // Starts over on `bytes` (not copied) as ResetStream would on a stream of
  // exactly these bytes read through a buffer that holds them whole: the
  // same values, errors and error texts (whose context shows only the bytes
  // such a stream reader would still hold), without the copy into the
  // buffer. For line parsers that promise stream behaviour.
  void ResetLine(std::string_view bytes);
  void ResetLine(std::string&&) = delete;

  // Skips white space and tells the kind of the next value without
  // consuming it. At the end of input: kInvalid, with EndOfInput() set.
  ValueType WhatIsNext() {
    SkipWhitespace();
    if (head_ >= tail_) return ValueType::kInvalid;
    return internal::kValueTypeOf.v[static_cast<unsigned char>(buf_[head_])];
  }
  // Skips white space and tells whether the input is exhausted.
  bool AtEnd();

  // --- Scalars ---
  // The unescaped text of a string (a null reads as the empty text). Lone
  // UTF-16 surrogates become U+FFFD; bad escapes and raw control bytes are
  // errors. Other bytes, valid UTF-8 or not, are passed through unchanged.
  [[gnu::always_inline]] std::string_view ReadString() {
    // Inline for the common case: a string without escapes, whole in the
    // buffer.
    if (!error_) {
      SkipWhitespace();
      if (head_ < tail_ && buf_[head_] == '"') {
        const char* first = buf_ + head_ + 1;
        const char* stop = internal::FindStringStop(first, buf_ + tail_);
        if (stop != buf_ + tail_ && *stop == '"') {
          head_ = static_cast<size_t>(stop - buf_) + 1;
          value_expected_ = false;
          return std::string_view(first, static_cast<size_t>(stop - first));
        }
        return ReadStringFrom(static_cast<size_t>(stop - buf_));
      }
    }
    return ReadStringSlow();
  }
  // The bytes between the quotes, escapes left as written (but checked); a
  // null reads as the empty text.
  std::string_view ReadStringRaw();
  // The number literal exactly as written ("12.50").
  std::string_view ReadNumberText();
  // Consumes a null and returns true; otherwise consumes nothing and returns
  // false (no error is set).
  bool ReadNull() {
    if (error_ && failed()) return false;
    SkipWhitespace();
    if (head_ >= tail_ || buf_[head_] != 'n') return false;
    return ReadNullLiteral();
  }
  bool ReadBool();
  // Integers: only integer literals; out-of-range values report "overflow".
  int8_t ReadInt8();
  int16_t ReadInt16();
  int32_t ReadInt32();
  int64_t ReadInt64();
  uint8_t ReadUint8();
  uint16_t ReadUint16();
  uint32_t ReadUint32();
  uint64_t ReadUint64();
  // Correctly rounded; a literal beyond the type's range is an error.
  float ReadFloat32();
  double ReadFloat64();
  // The literal at the precision of long double (64-bit mantissa on x86).
  long double ReadBigFloat();

  // --- Containers ---
  // Iterates an array: true while another element follows (read it before
  // calling again). A null reads as an empty array.
  bool ReadArray() {
    // Inline for the separator between elements.
    if (!error_ && !value_expected_ && depth_ > 0 && open_.back() == '[') {
      SkipWhitespace();
      if (head_ < tail_ && buf_[head_] == ',') {
        ++head_;
        value_expected_ = true;
        return true;
      }
    }
    return ReadArraySlow();
  }
  // Iterates an object: true while another member follows, with its
  // unescaped name in *key (valid until the next call); read the member's
  // value before calling again. A null reads as an empty object.
  [[gnu::always_inline]] bool ReadObject(std::string_view* key) {
    // Inline for the common member (a separator and a name without
    // escapes, then its colon, all in the buffer) and for the object's end.
    if (!error_ && !value_expected_ && depth_ > 0 && open_.back() == '{') {
      SkipWhitespace();
      if (head_ < tail_) {
        if (buf_[head_] == ',' && ReadPlainKey(SkipSpaceFrom(head_ + 1), key)) return true;
        if (buf_[head_] == '}') {
          ++head_;
          --depth_;
          open_.pop_back();
          return false;
        }
      }
    }
    return ReadObjectSlow(key);
  }
  // For decoders that know which member usually comes next: true when the
  // object being read goes on with a member whose name in quotes and its
  // colon are exactly the bytes of `token` (as compact JSON writes them; the
  // name must need no escaping), which are then consumed as ReadObject
  // would. False, consuming nothing, otherwise: ReadObject reads the member.
  [[gnu::always_inline]] bool ReadObjectToken(std::string_view token) {
    if (error_ || value_expected_ || depth_ <= 0 || open_.back() != '{') return false;
    SkipWhitespace();
    if (head_ >= tail_ || buf_[head_] != ',') return false;
    const size_t at = head_ + 1;
    if (tail_ - at < token.size() || !internal::EqualBytes(buf_ + at, token.data(), token.size())) {
      return false;
    }
    head_ = at + token.size();
    value_expected_ = true;
    return true;
  }
  // Callback forms: `fn(JsonReader&)` / `fn(JsonReader&, std::string_view)`
  // returns false to stop. True when the container was read to its end
  // without error.
  template <typename F>
  bool ReadArrayCB(F&& fn);
  template <typename F>
  bool ReadObjectCB(F&& fn);

  // Consumes the next value, checking that it is well-formed JSON.
  void Skip();
  // Like Skip, returning the value's bytes without surrounding white space.
  std::string_view SkipAndReturnBytes();

  // --- Error slot ---
  // Records "<operation>: <message>, error found in #<offset> byte of
  // ...|<10 bytes either side>|..., bigger context ...|<50 bytes either
  // side>|..." unless a real error is already held. The offset is
  // InputOffset(), usually just past the offending byte; the context comes
  // from the bytes still in the buffer.
  void ReportError(std::string_view operation, std::string_view message);
  const Error& error() const { return error_; }
  // Replaces the held error (success clears it).
  void SetError(Error err) { error_ = std::move(err); }
  // True when a real error (not just end of input) is held.
  bool failed() const { return error_ && error_ != EndOfInput(); }
  // Bytes consumed since the last reset.
  int64_t InputOffset() const { return static_cast<int64_t>(base_ + head_); }

  // --- Attachment slot and owner ---
  const Attachment& attachment() const { return attachment_; }
  Attachment SetAttachment(Attachment a) {
    Attachment old = attachment_;
    attachment_ = a;
    return old;
  }
  template <typename T>
  T* attached() const {
    return attachment_.As<T>();
  }
  const json::JsonCodec* codec() const { return codec_; }
  void set_codec(const json::JsonCodec* codec) { codec_ = codec; }

  int max_depth() const { return max_depth_; }
  void set_max_depth(int depth) { max_depth_ = depth; }
  int depth() const { return depth_; }

 private:
  static constexpr size_t kNoKeep = static_cast<size_t>(-1);

  enum class StringMode { kUnescape, kRaw, kValidate };

  void ResetCommon();
  bool LoadMore();
  // The byte at head_ (refilling if needed), or -1 at the end of input.
  int PeekByte() {
    if (head_ < tail_ || LoadMore()) return static_cast<unsigned char>(buf_[head_]);
    return -1;
  }
  int NextByte() {
    const int c = PeekByte();
    if (c >= 0) ++head_;
    return c;
  }
  [[gnu::always_inline]] void SkipWhitespace() {
    // Bytes above the blank are never white space.
    if (head_<tail_&& static_cast<unsigned char>(buf_[head_])> ' ') return;
    SkipWhitespaceSlow();
  }
  void SkipWhitespaceSlow();
  // The index of the first byte at or after i that is not white space, or
  // tail_; never refills.
  [[gnu::always_inline]] size_t SkipSpaceFrom(size_t i) const {
    // Bytes above the blank are never white space: the usual case is one test.
    while (i < tail_ && static_cast<unsigned char>(buf_[i]) <= ' ' &&
           (buf_[i] == ' ' || buf_[i] == '\n' || buf_[i] == '\r' || buf_[i] == '\t')) {
      ++i;
    }
    return i;
  }
  // Reads a member name that starts with its quote at buf_[i], has no
  // escapes and is followed by its colon, all in the buffer; false (having
  // consumed nothing) for anything else.
  [[gnu::always_inline]] bool ReadPlainKey(size_t i, std::string_view* key) {
    if (i >= tail_ || buf_[i] != '"') return false;
    const char* first = buf_ + i + 1;
    const char* stop = internal::FindStringStop(first, buf_ + tail_);
    if (stop == buf_ + tail_ || *stop != '"') return false;
    i = SkipSpaceFrom(static_cast<size_t>(stop - buf_) + 1);
    if (i >= tail_ || buf_[i] != ':') return false;
    head_ = i + 1;
    value_expected_ = true;
    *key = std::string_view(first, static_cast<size_t>(stop - first));
    return true;
  }
  bool ReadArraySlow();
  bool ReadObjectSlow(std::string_view* key);
  bool ReadNullLiteral();
  std::string_view ReadStringSlow();
  // A string or null read in `mode`, errors naming `operation`: the whole
  // of ReadStringSlow and ReadStringRaw.
  std::string_view ReadStringAs(StringMode mode, std::string_view operation);
  // Continues ReadString with head_ at the opening quote and the bytes up to
  // `scanned` known to be plain.
  std::string_view ReadStringFrom(size_t scanned);
  // Skips white space and consumes one byte; -1 at the end of input.
  int NextToken();
  bool ExpectLiteral(const char* rest, std::string_view operation);
  bool EnterContainer(char kind, std::string_view operation);
  void SetEndOfInput() {
    if (!error_) error_ = EndOfInput();
  }
  bool BeginNumber(std::string_view operation);
  std::string_view ScanNumber(std::string_view operation);
  // `scanned`: the bytes from head_ up to this index are known to be plain.
  bool ScanString(StringMode mode, std::string_view operation, std::string_view* out, size_t scanned = 0);
  bool ScanEscape(StringMode mode, std::string_view operation);
  bool ScanHex4(StringMode mode, std::string_view operation, uint32_t* out);
  bool ReadObjectKey(std::string_view* key);
  bool SkipValue(int depth);
  template <typename T>
  T ReadInteger(std::string_view operation);
  template <typename T>
  T ReadFloat(std::string_view operation);

  // Input: bytes [head_, tail_) of buf_ are unread. In stream mode buf_ is
  // own_buf_'s storage and base_ counts the bytes dropped before buf_[0].
  const char* buf_ = nullptr;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t base_ = 0;
  // Absolute offset from which a refill must keep bytes (kNoKeep: none).
  size_t keep_ = kNoKeep;

  std::string own_buf_;
  ReadFn read_fn_ = nullptr;  // null in bytes mode
  void* read_ctx_ = nullptr;

  std::string scratch_;  // unescaped strings, strings that straddle a refill

  Error error_;
  Attachment attachment_;
  const json::JsonCodec* codec_ = nullptr;
  int max_depth_ = kDefaultMaxDepth;
  int depth_ = 0;
  // The kinds ('[' or '{') of the open containers, innermost last.
  std::string open_;
  // True when the next token must start a value (at the top level, or after
  // ReadArray/ReadObject announced an element); false when a separator or
  // closing bracket must follow.
  bool value_expected_ = true;
  // ResetLine's bytes: the first index that error contexts may show, where
  // a stream reader would have dropped the bytes before it on a refill.
  bool line_mode_ = false;
  size_t context_floor_ = 0;
};

template <typename F>
bool JsonReader::ReadArrayCB(F&& fn) {
  while (ReadArray()) {
    if (!fn(*this)) return false;
  }
  return !failed();
}

template <typename F>
bool JsonReader::ReadObjectCB(F&& fn) {
  std::string_view key;
  while (ReadObject(&key)) {
    if (!fn(*this, key)) return false;
  }
  return !failed();
}

}  // namespace sorvik::jsonio

#endif  // SORVIK_CORE_JSONIO_READER_H_
