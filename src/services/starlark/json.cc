/*
 * Converts between Starlark values and JSON text, and offers both directions as built-ins of one
 * shared module. Encoding walks a value recursively and appends to a single writer; after an error
 * the partial text is dropped with that writer. Decoding is a recursive descent over a string view
 * whose methods share one cursor: the method for a construct starts on its first byte and leaves
 * the cursor just past it on success. Fail reports the cursor as the offset, so the cursor has to
 * stand at the offending byte before Fail is called.
 */
#include "services/starlark/json.h"
#include "core/unicode/unicode.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "core/jsonio/writer.h"
#include "core/text/text.h"

namespace sorvik::starlark {
namespace {

// Nesting deeper than this is refused, in both directions; it also stops
// encoding a container that holds itself.
constexpr int kMaxDepth = 1000;

Error Encode(jsonio::JsonWriter& w, const Value& v, int depth);

// Serves both lists and tuples. The depth passed in is that of the container itself, so elements
// are encoded one level deeper. An error returns at once and leaves the array unclosed in the
// writer.
Error EncodeArray(jsonio::JsonWriter& w, const std::vector<Value>& elems, int depth) {
  w.WriteRawByte('[');
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) w.WriteRawByte(',');
    if (Error err = Encode(w, elems[i], depth + 1)) return err;
  }
  w.WriteRawByte(']');
  return Error();
}

Error Encode(jsonio::JsonWriter& w, const Value& v, int depth) {
  // The outermost value has depth 0, so 1001 nested lists pass if the innermost is empty; an
  // element inside that one would be at depth 1001 and is refused.
  if (depth > kMaxDepth) return Error::New("json.encode: nesting too deep (does a value contain itself?)");
  switch (v.kind()) {
    case Kind::kNone: w.WriteNull(); return Error();
    case Kind::kBool: w.WriteBool(v.bool_value()); return Error();
    // The digits go out as text with no trip through double, so integers past 2^53 keep their
    // exact value.
    case Kind::kInt: w.WriteRaw(v.int_value().ToString()); return Error();
    case Kind::kFloat: {
      double f = v.float_value();
      // JSON has no spelling for NaN or infinity, and String() would yield nan or +inf, so these
      // have to stop here.
      if (!std::isfinite(f)) return Errorf("json.encode: cannot encode non-finite float {}", v.String());
      w.WriteRaw(v.String());  // shortest digits, valid JSON number text
      return Error();
    }
    case Kind::kString: w.WriteString(v.string_value()); return Error();
    case Kind::kList: {
      // While the guard lives the list refuses changes, so the elements cannot move under the
      // loop. Its destructor releases the list on the error paths too.
      auto guard = v.list()->Iterate();
      return EncodeArray(w, v.list()->elements(), depth);
    }
    case Kind::kTuple: return EncodeArray(w, v.tuple()->elements(), depth);
    case Kind::kDict: {
      auto guard = v.dict()->Iterate();
      w.WriteRawByte('{');
      bool first = true;
      for (const auto& [key, value] : v.dict()->items()) {
        // Keys are not converted to text: a dict with the key 1 fails here, even if earlier
        // members are already in the writer.
        if (key.kind() != Kind::kString) {
          return Errorf("json.encode: dict has {} key, want string", key.Type());
        }
        if (!first) w.WriteRawByte(',');
        first = false;
        w.WriteString(key.string_value());
        w.WriteRawByte(':');
        if (Error err = Encode(w, value, depth + 1)) return err;
      }
      w.WriteRawByte('}');
      return Error();
    }
    default: return Errorf("json.encode: cannot encode {} as JSON", v.Type());
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view s) : s_(s) {}

  ErrorOr<Value> Document() {
    auto v = Parse(0);
    if (!v.ok()) return v;
    SkipSpace();
    // One value must use up the whole text. In "true false" the cursor stops at offset 5, on the
    // second word.
    if (pos_ != s_.size()) return Fail("unexpected character after value");
    return v;
  }

 private:
  Error Fail(std::string_view what) const { return Errorf("json.decode: at offset {}, {}", pos_, what); }

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves the cursor only on a match and does not look at what follows: nullx reads as null, and
  // the x is refused by whichever caller continues from there.
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  ErrorOr<Value> Parse(int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("unexpected end of input");
    char c = s_[pos_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      auto str = String();
      if (!str.ok()) return str.error();
      return Value::String(std::move(*str));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    if (Literal("null")) return Value::None();
    if (Literal("true")) return Value::Bool(true);
    if (Literal("false")) return Value::Bool(false);
    return Fail("unexpected character " + text::QuoteByte(static_cast<uint8_t>(c)));
  }

  ErrorOr<Value> Object(int depth) {
    ++pos_;  // '{'
    Value dict = Value::NewDict();
    SkipSpace();
    // An empty object has to be settled before the loop, because the loop demands a name on each
    // round. That same demand refuses a comma right before the closing brace.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return dict;
    }
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected member name");
      auto name = String();
      if (!name.ok()) return name.error();
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      auto value = Parse(depth + 1);
      if (!value.ok()) return value;
      if (Error err = dict.dict()->SetKey(Value::String(std::move(*name)), std::move(*value))) return err;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return dict;
      }
      return Fail("expected ',' or '}'");
    }
  }

  ErrorOr<Value> Array(int depth) {
    ++pos_;  // '['
    std::vector<Value> elems;
    SkipSpace();
    // The loop below begins with a value, so the empty array needs its own exit. After a comma
    // Parse runs again, which makes [1,] fail on the bracket.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value::NewList();
    }
    while (true) {
      auto value = Parse(depth + 1);
      if (!value.ok()) return value;
      elems.push_back(std::move(*value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Value::NewList(std::move(elems));
      }
      return Fail("expected ',' or ']'");
    }
  }

  // Checks the JSON grammar by hand, then converts the slice. For -2.5e3 the cursor passes the
  // sign, the 2, the .5 and the e3, integral turns false, and the result is the float -2500. The
  // hand check is needed because from_chars also takes forms JSON forbids, such as a point with no
  // digits after it.
  ErrorOr<Value> Number() {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (s_[pos_] == '-') ++pos_;
    size_t int_start = pos_;
    size_t n = digits();
    if (n == 0) return Fail("invalid number");
    // A single 0 is allowed, as in 0.5. For 01 the scan counted two digits, so the cursor goes
    // back to offset 1, just after the zero.
    if (n > 1 && s_[int_start] == '0') {
      pos_ = int_start + 1;
      return Fail("invalid number: leading zero");
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return Fail("invalid number: digits expected after '.'");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("invalid number: digits expected in exponent");
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (integral) {
      auto i = BigInt::Parse(text);
      if (!i.ok()) return i.error();
      return Value::Int(std::move(*i));
    }
    double f = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), f);
    if (res.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero, as strtod has it.
      bool negative = text[0] == '-';
      size_t e = text.find_first_of("eE");
      bool tiny = e != std::string_view::npos && text[e + 1] == '-';
      f = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (res.ec != std::errc()) {
      return Fail("invalid number");
    }
    return Value::Float(f);
  }

  // Four hex digits at pos_; -1 when malformed.
  int Hex4() {
    // A short or malformed group leaves pos_ on its first digit, so the error points there. The
    // cursor moves only once four digits have been read.
    if (pos_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + static_cast<size_t>(i)];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  ErrorOr<std::string> String() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
      // control characters, so UTF-8 text would be refused.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int r = Hex4();
          if (r < 0) return Fail("invalid \\u escape");
          uint32_t rune = static_cast<uint32_t>(r);
          if (rune >= 0xD800 && rune < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            int low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          // A lone surrogate has no UTF-8 form.
          if (rune >= 0xD800 && rune < 0xE000) rune = 0xFFFD;
          unicode::AppendRune(out, rune);
          break;
        }
        // The escape letter was already consumed, so the cursor steps back to report the letter's
        // own offset.
        default: --pos_; return Fail("invalid escape " + text::QuoteByte(static_cast<uint8_t>(e)));
      }
    }
  }

  // Borrowed, so the text must outlive the decoder.
  std::string_view s_;
  // Stays at or below s_.size(), which the substr calls rely on: substr throws when its start lies
  // past the end.
  size_t pos_ = 0;
};

}  // namespace

ErrorOr<std::string> JSONEncode(const Value& v) {
  jsonio::JsonWriter w;
  if (Error err = Encode(w, v, 0)) return err;
  return w.TakeBuffer();
}

ErrorOr<Value> JSONDecode(std::string_view text) { return Decoder(text).Document(); }

Value JSONModule() {
  static std::once_flag once;
  static Value* module = nullptr;
  // Threads that arrive during the first call wait until the module is complete. The Value is
  // never deleted, so it stays usable while other statics are destroyed.
  std::call_once(once, [] {
    // Both built-ins hold their own copy of this check and run it before they touch args[0].
    auto one_arg = [](std::string_view fn, std::span<const Value> args) -> Error {
      if (args.size() != 1) return Errorf("{}: got {} arguments, want 1", fn, args.size());
      return Error();
    };
    StringDict members;
    members["encode"] = Value::FromBuiltin(
        std::make_shared<const Builtin>("json.encode", [one_arg](std::span<const Value> args) -> ErrorOr<Value> {
          if (Error err = one_arg("json.encode", args)) return err;
          auto s = JSONEncode(args[0]);
          if (!s.ok()) return s.error();
          return Value::String(std::move(*s));
        }));
    members["decode"] = Value::FromBuiltin(
        std::make_shared<const Builtin>("json.decode", [one_arg](std::span<const Value> args) -> ErrorOr<Value> {
          if (Error err = one_arg("json.decode", args)) return err;
          if (args[0].kind() != Kind::kString) {
            return Errorf("json.decode: got {}, want string", args[0].Type());
          }
          return JSONDecode(args[0].string_value());
        }));
    module = new Value(Value::FromModule(std::make_shared<const Module>("json", std::move(members))));
  });
  return *module;
}

}  // namespace sorvik::starlark
