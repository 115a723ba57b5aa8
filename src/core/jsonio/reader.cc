/*
 * Pulls JSON values one by one from a byte buffer or a stream and checks the syntax on the way.
 * The unread bytes of buf_ lie between head_ and tail_, and base_ counts the bytes already
 * dropped, so base_ + head_ is the absolute offset. LoadMore shifts and refills a stream's buffer,
 * which moves indexes and views; keep_ holds back the bytes of a token being captured, and
 * scratch_ gathers strings with escapes or refills inside. Numbers and booleans try a fast path
 * within the buffer before the general scanner. Repeated calls walk arrays and objects, steered by
 * value_expected_ and open_. The first failure reported is the one kept.
 */
#include "core/jsonio/reader.h"
#include "core/unicode/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "core/strings/strings.h"

namespace sorvik::jsonio {

namespace {

// Takes an int so that the negative mark for the end of input can be passed in and counts as no
// digit.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// These four are the whitespace of JSON; std::isspace would also accept vertical tab and form
// feed.
bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

constexpr uint32_t kReplacement = 0xFFFD;

// How an unexpected byte is named in messages.
std::string Found(int c) {
  if (c < 0) return "end of input";
  return std::string(1, static_cast<char>(c));
}

// Adapts an istream to the read function: the count of bytes, 0 at the end, -1 when the stream is
// broken. A short last read sets the stream's fail state although it delivered bytes, so gcount()
// decides here, and the next call returns 0 by the check at the top.
std::ptrdiff_t ReadFromStream(void* ctx, char* dst, size_t n) {
  auto* in = static_cast<std::istream*>(ctx);
  if (!*in) return in->bad() ? -1 : 0;
  in->read(dst, static_cast<std::streamsize>(n));
  const std::streamsize got = in->gcount();
  if (got == 0 && in->bad()) return -1;
  return got;
}

}  // namespace

const Error& EndOfInput() {
  // Never destroyed, so it stays valid during static destruction too.
  static const Error* const kEof = new Error(Error::New("EOF"));
  return *kEof;
}

// --- Input management ---

void JsonReader::ResetCommon() {
  head_ = 0;
  tail_ = 0;
  base_ = 0;
  keep_ = kNoKeep;
  error_ = Error();
  depth_ = 0;
  open_.clear();
  // The next array or object call has to open a container, not continue one.
  value_expected_ = true;
  line_mode_ = false;
  context_floor_ = 0;
}

// The bytes are not copied, so they must outlive the reader's use of them and the views it
// returns. A null read_fn_ marks this mode.
void JsonReader::ResetBytes(std::string_view bytes) {
  ResetCommon();
  read_fn_ = nullptr;
  read_ctx_ = nullptr;
  buf_ = bytes.data();
  tail_ = bytes.size();
}

void JsonReader::ResetLine(std::string_view bytes) {
  ResetBytes(bytes);
  // This must follow ResetBytes, which clears the flag through ResetCommon.
  line_mode_ = true;
}

void JsonReader::ResetStream(std::istream& in, size_t buffer_size) { ResetStream(&ReadFromStream, &in, buffer_size); }

void JsonReader::ResetStream(ReadFn fn, void* ctx, size_t buffer_size) {
  ResetCommon();
  read_fn_ = fn;
  read_ctx_ = ctx;
  // A buffer grown by an earlier long token is kept: no allocation per reset.
  if (own_buf_.size() < std::max<size_t>(buffer_size, 16)) {
    // The floor of 16 also keeps the size above zero, as LoadMore grows the buffer by doubling it.
    own_buf_.resize(std::max<size_t>(buffer_size, 16));
  }
  // With head_ and tail_ both 0 the buffer counts as empty, so the first access leads to LoadMore.
  buf_ = own_buf_.data();
}

// Returns true when at least one new byte has arrived. Afterwards callers must work from head_ and
// buf_ again, as both may have changed.
bool JsonReader::LoadMore() {
  // Consumed bytes are dropped on a refill, except those of a token still
  // being captured.
  size_t keep_from = head_;
  // keep_ is an absolute offset, so base_ is subtracted to get an index into the buffer.
  if (keep_ != kNoKeep) keep_from = std::min(keep_from, keep_ - base_);
  if (read_fn_ == nullptr) {
    // A line stands for a stream that had it all in one read: this refill
    // finds nothing more, and drops what such a reader would drop.
    if (line_mode_) context_floor_ = std::max(context_floor_, keep_from);
    SetEndOfInput();
    return false;
  }
  // The sum base_ + head_ stays the same: with base_ 100, head_ 40, tail_ 64 and nothing kept, 24
  // bytes move to the front, head_ becomes 0 and base_ 140.
  if (keep_from > 0) {
    std::memmove(own_buf_.data(), own_buf_.data() + keep_from, tail_ - keep_from);
    tail_ -= keep_from;
    head_ -= keep_from;
    base_ += keep_from;
  }
  // The buffer can still be full after the shift when one token fills it. Without growing, the
  // read would ask for 0 bytes and its result of 0 would pass for the end of input.
  if (tail_ == own_buf_.size()) own_buf_.resize(own_buf_.size() * 2);
  buf_ = own_buf_.data();
  const std::ptrdiff_t n = read_fn_(read_ctx_, own_buf_.data() + tail_, own_buf_.size() - tail_);
  if (n < 0) {
    ReportError("read", "failed to read input");
    return false;
  }
  if (n == 0) {
    SetEndOfInput();
    return false;
  }
  tail_ += static_cast<size_t>(n);
  return true;
}

// Returns with head_ on a byte that is not whitespace, or with head_ equal to tail_ when no more
// input could be had.
void JsonReader::SkipWhitespaceSlow() {
  for (;;) {
    while (head_ < tail_) {
      if (!IsSpace(buf_[head_])) return;
      ++head_;
    }
    if (!LoadMore()) return;
  }
}

int JsonReader::NextToken() {
  SkipWhitespace();
  // The cast keeps bytes from 0x80 up positive; a plain signed char 0xFF would look like the -1
  // for the end of input. The byte is consumed, so a caller that just wanted to look must step
  // head_ back.
  if (head_ < tail_) return static_cast<unsigned char>(buf_[head_++]);
  return -1;
}

// The caller has already consumed the first letter. What follows the literal is not looked at
// here: in "nullx" the x is left to the next read.
bool JsonReader::ExpectLiteral(const char* rest, std::string_view operation) {
  for (const char* p = rest; *p != '\0'; ++p) {
    const int c = NextByte();
    if (c != static_cast<unsigned char>(*p)) {
      ReportError(operation, fmt::format("invalid literal, expect {} but found {}", *p, Found(c)));
      return false;
    }
  }
  value_expected_ = false;
  return true;
}

// depth_ and open_ grow together, and the closing bracket must undo both.
bool JsonReader::EnterContainer(char kind, std::string_view operation) {
  if (depth_ >= max_depth_) {
    ReportError(operation, "exceeded max depth");
    return false;
  }
  ++depth_;
  open_.push_back(kind);
  return true;
}

void JsonReader::ReportError(std::string_view operation, std::string_view message) {
  // A later failure is usually a result of the first, so the first is kept.
  if (failed()) return;
  // The test before subtracting avoids wrapping below zero: with head_ 4 the excerpt starts at 0,
  // with head_ 30 at 20. context_floor_ then hides bytes that a stream reader would have dropped
  // by now.
  const size_t peek_start = std::max(head_ > 10 ? head_ - 10 : 0, context_floor_);
  const size_t peek_end = std::min(head_ + 10, tail_);
  const size_t context_start = std::max(head_ > 50 ? head_ - 50 : 0, context_floor_);
  const size_t context_end = std::min(head_ + 50, tail_);
  const std::string_view parsing =
      peek_end > peek_start ? std::string_view(buf_ + peek_start, peek_end - peek_start) : "";
  const std::string_view context =
      context_end > context_start ? std::string_view(buf_ + context_start, context_end - context_start) : "";
  error_ = Errorf("{}: {}, error found in #{} byte of ...|{}|..., bigger context ...|{}|...", operation, message,
                  base_ + head_, parsing, context);
}

// --- Peeking ---

bool JsonReader::AtEnd() {
  // After this, head_ can reach tail_ just when a refill brought nothing, so an empty buffer alone
  // does not count as the end.
  SkipWhitespace();
  return head_ >= tail_;
}

// --- Strings ---

bool JsonReader::ScanHex4(StringMode mode, std::string_view operation, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = NextByte();
    const int h = c < 0 ? -1 : strings::HexDigitValue(static_cast<char>(c));
    if (h < 0) {
      ReportError(operation, fmt::format("invalid \\u escape, expect hex digit but found {}", Found(c)));
      return false;
    }
    // In raw mode the digits are kept as written, upper or lower case, while the value is computed
    // beside them.
    if (mode == StringMode::kRaw) scratch_.push_back(static_cast<char>(c));
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

// Called with head_ just past a backslash.
bool JsonReader::ScanEscape(StringMode mode, std::string_view operation) {
  const int c = NextByte();
  char plain;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      // Raw text keeps the escape itself; ScanHex4 adds the four digits behind it.
      if (mode == StringMode::kRaw) scratch_.append("\\u", 2);
      uint32_t u;
      if (!ScanHex4(mode, operation, &u)) return false;
      if (mode != StringMode::kUnescape) return true;
      for (;;) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          unicode::AppendRune(scratch_, kReplacement);  // lone low surrogate
          return true;
        }
        if (u < 0xD800 || u > 0xDBFF) {
          unicode::AppendRune(scratch_, u);
          return true;
        }
        // A high surrogate: pair it with a following \u low surrogate.
        if (PeekByte() != '\\') {
          unicode::AppendRune(scratch_, kReplacement);
          return true;
        }
        ++head_;
        if (PeekByte() != 'u') {
          unicode::AppendRune(scratch_, kReplacement);
          return ScanEscape(mode, operation);
        }
        ++head_;
        uint32_t low;
        if (!ScanHex4(mode, operation, &low)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unicode::AppendRune(scratch_, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
        unicode::AppendRune(scratch_, kReplacement);
        u = low;  // judged on its own
      }
    }
    default: ReportError(operation, fmt::format("invalid escape char after \\: {}", Found(c))); return false;
  }
  if (mode == StringMode::kUnescape) {
    scratch_.push_back(plain);
  } else if (mode == StringMode::kRaw) {
    // ScanString copies the text before the backslash but not the backslash, so it is put back
    // here.
    scratch_.push_back('\\');
    scratch_.push_back(static_cast<char>(c));
  }
  return true;
}

// Called with head_ just past the opening quote. On success *out holds the
// unescaped or raw text (nothing in validate mode).
bool JsonReader::ScanString(StringMode mode, std::string_view operation, std::string_view* out, size_t scanned) {
  const bool copy = mode != StringMode::kValidate;
  // Marks the start of the run that has not been copied yet; it moves on after each escape and
  // each refill.
  size_t start = head_;
  bool in_scratch = false;  // whether the text so far lives in scratch_
  for (;;) {
    const char* b = buf_;
    // A caller that has already searched part of the string passes that index as scanned, so those
    // bytes are not searched again.
    const size_t from = std::max(head_, scanned);
    scanned = 0;  // indexes move when a refill shifts the buffer
    const size_t i = static_cast<size_t>(internal::FindStringStop(b + from, b + tail_) - b);
    // No quote, backslash or control character was found in the buffer. The piece so far is saved
    // in scratch_ first, because setting head_ to the end lets LoadMore drop it.
    if (i == tail_) {
      if (copy) {
        if (!in_scratch) scratch_.clear();
        scratch_.append(b + start, i - start);
        in_scratch = true;
      }
      head_ = i;
      if (!LoadMore()) {
        ReportError(operation, "unterminated string");
        return false;
      }
      start = head_;
      continue;
    }
    const char c = b[i];
    if (c == '"') {
      head_ = i + 1;
      // In validate mode out may be null, as SkipValue passes it, so it must not be touched.
      if (!copy) return true;
      // A string that lies whole in the buffer without escapes is returned as a view of it, with
      // no copy. Otherwise the last run joins the text in scratch_, and the view lasts until
      // scratch_ is used again.
      if (!in_scratch) {
        *out = std::string_view(b + start, i - start);
      } else {
        scratch_.append(b + start, i - start);
        *out = scratch_;
      }
      return true;
    }
    head_ = i + 1;
    if (c != '\\') {
      ReportError(operation,
                  fmt::format("invalid control character 0x{:02x} in string", static_cast<unsigned char>(c)));
      return false;
    }
    if (copy) {
      // scratch_ may hold an earlier string, so it is cleared before the first piece of this one.
      if (!in_scratch) scratch_.clear();
      scratch_.append(b + start, i - start);
      in_scratch = true;
    }
    if (!ScanEscape(mode, operation)) return false;
    start = head_;
  }
}

// Expects head_ on the opening quote, already seen by the caller, and no earlier failure, since
// neither is checked here.
std::string_view JsonReader::ReadStringFrom(size_t scanned) {
  value_expected_ = false;
  ++head_;  // the opening quote
  std::string_view s;
  if (ScanString(StringMode::kUnescape, "ReadString", &s, scanned)) return s;
  return {};
}

std::string_view JsonReader::ReadStringSlow() { return ReadStringAs(StringMode::kUnescape, "ReadString"); }

std::string_view JsonReader::ReadStringRaw() { return ReadStringAs(StringMode::kRaw, "ReadStringRaw"); }

std::string_view JsonReader::ReadStringAs(StringMode mode, std::string_view operation) {
  if (failed()) return {};
  value_expected_ = false;
  const int c = NextToken();
  if (c == '"') {
    std::string_view s;
    if (ScanString(mode, operation, &s)) return s;
    return {};
  }
  // Null reads as an empty view without an error, so a caller that must tell it from "" has to
  // look at the next type first.
  if (c == 'n') {
    ExpectLiteral("ull", operation);
    return {};
  }
  ReportError(operation, fmt::format("expects \" or n, but found {}", Found(c)));
  return {};
}

// --- Literals ---

bool JsonReader::ReadNullLiteral() {
  // Steps over the n, which the caller must have seen at head_.
  ++head_;
  return ExpectLiteral("ull", "ReadNull");
}

bool JsonReader::ReadBool() {
  if (failed()) return false;
  value_expected_ = false;
  SkipWhitespace();
  // Whole in the buffer, the usual case: one comparison per literal.
  if (tail_ - head_ >= 5) {
    // Five bytes are asked for so that both comparisons stay inside the buffer. A true that ends
    // the input with four bytes left takes the general path below, with the same result.
    if (std::memcmp(buf_ + head_, "true", 4) == 0) {
      head_ += 4;
      return true;
    }
    if (std::memcmp(buf_ + head_, "false", 5) == 0) {
      head_ += 5;
      return false;
    }
  }
  const int c = NextToken();
  if (c == 't') return ExpectLiteral("rue", "ReadBool");
  if (c == 'f') {
    ExpectLiteral("alse", "ReadBool");
    return false;
  }
  ReportError("ReadBool", fmt::format("expect t or f, but found {}", Found(c)));
  return false;
}

// --- Numbers ---

bool JsonReader::BeginNumber(std::string_view operation) {
  if (failed()) return false;
  value_expected_ = false;
  SkipWhitespace();
  const int c = PeekByte();
  if (c == '-' || IsDigit(c)) return true;
  // The unexpected byte is consumed, so the reported offset lies just past it, as after NextToken.
  if (c >= 0) ++head_;
  ReportError(operation, fmt::format("expect number, but found {}", Found(c)));
  return false;
}

// Scans one number literal starting at head_. Reaching the end of input
// right after a complete number leaves EndOfInput() set, as a number cannot
// be known to be complete before the byte after it is seen.
std::string_view JsonReader::ScanNumber(std::string_view operation) {
  // A capture may already be running, as when SkipAndReturnBytes skips a number. Its earlier start
  // must then stay in force, so keep_ is set here just when unused and is restored on each way
  // out.
  const size_t saved_keep = keep_;
  // An absolute offset stays right when a refill shifts the buffer.
  const size_t start = base_ + head_;
  if (keep_ == kNoKeep) keep_ = start;
  auto fail = [&](int c) {
    keep_ = saved_keep;
    if (c >= 0) ++head_;
    ReportError(operation, fmt::format("invalid number, unexpected {}", Found(c)));
    return std::string_view();
  };
  int c = PeekByte();
  if (c == '-') {
    ++head_;
    c = PeekByte();
  }
  if (c == '0') {
    ++head_;
    c = PeekByte();
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, 01 fails.
    if (IsDigit(c)) return fail(c);
  } else if (IsDigit(c)) {
    do {
      ++head_;
      c = PeekByte();
    } while (IsDigit(c));
  } else {
    return fail(c);
  }
  if (c == '.') {
    ++head_;
    c = PeekByte();
    if (!IsDigit(c)) return fail(c);
    do {
      ++head_;
      c = PeekByte();
    } while (IsDigit(c));
  }
  if (c == 'e' || c == 'E') {
    ++head_;
    c = PeekByte();
    if (c == '+' || c == '-') {
      ++head_;
      c = PeekByte();
    }
    if (!IsDigit(c)) return fail(c);
    do {
      ++head_;
      c = PeekByte();
    } while (IsDigit(c));
  }
  keep_ = saved_keep;
  // The start is turned back into an index with the present base_. The view holds until the next
  // refill, so callers parse it at once.
  return std::string_view(buf_ + (start - base_), base_ + head_ - start);
}

std::string_view JsonReader::ReadNumberText() {
  if (!BeginNumber("ReadNumberText")) return {};
  return ScanNumber("ReadNumberText");
}

namespace {

// Parses a plain integer literal at [p, end) that is followed by a byte
// other than a digit, '.', 'e' or 'E' within the buffer: returns the bytes
// used, or 0 when the general path must decide (no such byte, a fraction or
// exponent, leading zeros, a minus sign for unsigned types, out of range).
template <typename T>
size_t FastInteger(const char* p, const char* end, T* out) {
  const char* const start = p;
  bool neg = false;
  if (p < end && *p == '-') {
    if constexpr (std::is_unsigned_v<T>) return 0;
    neg = true;
    ++p;
  }
  const char* const digits = p;
  uint64_t v = 0;
  bool overflow = false;
  while (p < end && IsDigit(static_cast<unsigned char>(*p))) {
    // The flag is collected without leaving the loop, as the checks below need p behind the last
    // digit.
    overflow |= __builtin_mul_overflow(v, 10, &v);
    overflow |= __builtin_add_overflow(v, static_cast<uint64_t>(*p - '0'), &v);
    ++p;
  }
  // Digits that run to the end of the buffer may go on after a refill: 12 could be the start of
  // 123. Setting the bit 0x20 makes E equal to e, so one comparison covers both.
  if (p == end || p == digits || overflow || (*digits == '0' && p - digits > 1) || *p == '.' || (*p | 0x20) == 'e') {
    return 0;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  // The negative side reaches one further: for int8_t, 128 is accepted with a minus sign and
  // refused without.
  if (v > kMax + (neg ? 1 : 0)) return 0;
  // The sign is applied in unsigned arithmetic, where 0 - v is defined even for the most negative
  // 64-bit value, whose magnitude has no positive int64_t.
  if constexpr (std::is_signed_v<T>) {
    *out = neg ? static_cast<T>(static_cast<int64_t>(0 - v)) : static_cast<T>(v);
  } else {
    *out = static_cast<T>(v);
  }
  return static_cast<size_t>(p - start);
}

template <typename T>
struct FloatLimits;
// The largest mantissa and power of ten that the type holds exactly.
template <>
struct FloatLimits<double> {
  static constexpr uint64_t kMaxMantissa = uint64_t{1} << 53;
  // 10^22 is the last exact power because 5^22 still fits in 53 bits and 5^23 does not; the
  // factors of two go into the exponent.
  static constexpr int kMaxPow10 = 22;
};
template <>
struct FloatLimits<float> {
  static constexpr uint64_t kMaxMantissa = uint64_t{1} << 24;
  // By the same measure 5^10 = 9765625 is below 2^24, while 5^11 is above it.
  static constexpr int kMaxPow10 = 10;
};

// Indexed by the exponent. The float entries above 1e10 are rounded, but FastFloat stops at
// kMaxPow10 and does not use them.
template <typename T>
constexpr T kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Parses a number literal at [p, end) that is followed by another byte
// within the buffer, when mantissa and power of ten are both exact in T: one
// multiplication or division then rounds correctly. Returns the bytes used,
// or 0 when the general path must decide.
template <typename T>
size_t FastFloat(const char* p, const char* end, T* out) {
  const char* const start = p;
  bool neg = false;
  if (p < end && *p == '-') {
    neg = true;
    ++p;
  }
  if (p == end || !IsDigit(static_cast<unsigned char>(*p))) return 0;
  uint64_t m = 0;
  // Nineteen digits stay below 2^64, so m is exact up to there. The loops run on past that, and
  // the check at the end rejects the result. Zeros after the point count too, a single leading
  // zero does not.
  int digits = 0;  // wraps m beyond 19
  int exp10 = 0;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && IsDigit(static_cast<unsigned char>(*p))) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      ++p;
    }
  }
  if (p < end && *p == '.') {
    ++p;
    const char* const frac = p;
    while (p < end && IsDigit(static_cast<unsigned char>(*p))) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      ++p;
    }
    if (p == frac) return 0;
    exp10 = -static_cast<int>(p - frac);
  }
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      ++p;
    }
    const char* const e = p;
    int ev = 0;
    while (p < end && IsDigit(static_cast<unsigned char>(*p))) {
      // Capping the exponent keeps ev from overflowing on long digit runs; a value that large is
      // outside the accepted range anyway.
      if (ev < 10000) ev = ev * 10 + (*p - '0');
      ++p;
    }
    if (p == e) return 0;
    exp10 += eneg ? -ev : ev;
  }
  // A digit can still follow here just after a leading zero, as in 01, which the general path then
  // reports. At the end of the buffer the number might go on after a refill.
  if (p == end || IsDigit(static_cast<unsigned char>(*p)) || digits > 19 || m > FloatLimits<T>::kMaxMantissa ||
      exp10 < -FloatLimits<T>::kMaxPow10 || exp10 > FloatLimits<T>::kMaxPow10) {
    return 0;
  }
  T v = static_cast<T>(m);
  // 12.5 gives m = 125 and exp10 = -1, hence 125 / 10. Dividing matters: 0.1 is not exact, so
  // multiplying by it would round twice.
  v = exp10 < 0 ? v / kPow10<T>[-exp10] : v * kPow10<T>[exp10];
  *out = neg ? -v : v;
  return static_cast<size_t>(p - start);
}

}  // namespace

template <typename T>
T JsonReader::ReadInteger(std::string_view operation) {
  // With an error set, the end of input included, the fast path is left out and BeginNumber
  // decides.
  if (!error_) {
    SkipWhitespace();
    T value;
    // A result of 0 means that nothing was consumed, so the general path starts again from the
    // same byte.
    if (const size_t n = FastInteger(buf_ + head_, buf_ + tail_, &value)) {
      head_ += n;
      value_expected_ = false;
      return value;
    }
  }
  if (!BeginNumber(operation)) return 0;
  const std::string_view text = ScanNumber(operation);
  if (text.empty()) return 0;
  // The form decides, not the value: 1.0 and 1e3 are refused although both are whole numbers.
  if (text.find_first_of(".eE") != std::string_view::npos) {
    ReportError(operation, fmt::format("expect integer, but found {}", text));
    return 0;
  }
  const char* first = text.data();
  if constexpr (std::is_unsigned_v<T>) {
    if (*first == '-') {
      // Negative zero is the one value with a minus sign that an unsigned type takes; -5 is
      // reported as an overflow.
      if (text.find_first_not_of("-0") == std::string_view::npos) return 0;  // -0
      ReportError(operation, fmt::format("overflow: {}", text));
      return 0;
    }
  }
  T value = 0;
  const auto r = std::from_chars(first, text.data() + text.size(), value);
  // The scanner has already checked the syntax, so a failure here means that the value does not
  // fit T.
  if (r.ec != std::errc()) {
    ReportError(operation, fmt::format("overflow: {}", text));
    return 0;
  }
  return value;
}

int8_t JsonReader::ReadInt8() { return ReadInteger<int8_t>("ReadInt8"); }
int16_t JsonReader::ReadInt16() { return ReadInteger<int16_t>("ReadInt16"); }
int32_t JsonReader::ReadInt32() { return ReadInteger<int32_t>("ReadInt32"); }
int64_t JsonReader::ReadInt64() { return ReadInteger<int64_t>("ReadInt64"); }
uint8_t JsonReader::ReadUint8() { return ReadInteger<uint8_t>("ReadUint8"); }
uint16_t JsonReader::ReadUint16() { return ReadInteger<uint16_t>("ReadUint16"); }
uint32_t JsonReader::ReadUint32() { return ReadInteger<uint32_t>("ReadUint32"); }
uint64_t JsonReader::ReadUint64() { return ReadInteger<uint64_t>("ReadUint64"); }

template <typename T>
T JsonReader::ReadFloat(std::string_view operation) {
  if (!error_) {
    SkipWhitespace();
    T value;
    if (const size_t n = FastFloat(buf_ + head_, buf_ + tail_, &value)) {
      head_ += n;
      value_expected_ = false;
      return value;
    }
  }
  if (!BeginNumber(operation)) return 0;
  const std::string_view text = ScanNumber(operation);
  if (text.empty()) return 0;
  const char* first = text.data();
  const char* last = first + text.size();
  T value = 0;
  auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc()) return value;
  // Out of range: an underflow rounds to zero or a subnormal as in other
  // JSON readers; an overflow is an error.
  bool tiny;
  long double wide = 0;
  // The wider type tells the two cases apart where it can hold the value: for a float, 1e-50 is
  // tiny and becomes 0, while 1e39 is above the maximum and is reported.
  if (std::from_chars(first, last, wide).ec == std::errc()) {
    tiny = std::fabs(wide) < static_cast<long double>(std::numeric_limits<T>::max());
  } else {
    // Out of range even for long double, so the text decides: a negative exponent, or without an
    // exponent a leading "0.", means tiny. wide is still 0 then, so 1e-9999 reads as 0.
    const size_t e = text.find_first_of("eE");
    tiny = e != std::string_view::npos ? text[e + 1] == '-' : (text.starts_with("0.") || text.starts_with("-0."));
  }
  if (tiny) {
    value = static_cast<T>(wide);
    return value;
  }
  ReportError(operation, fmt::format("value out of range: {}", text));
  return 0;
}

float JsonReader::ReadFloat32() { return ReadFloat<float>("ReadFloat32"); }
double JsonReader::ReadFloat64() { return ReadFloat<double>("ReadFloat64"); }

long double JsonReader::ReadBigFloat() {
  if (!BeginNumber("ReadBigFloat")) return 0;
  const std::string_view text = ScanNumber("ReadBigFloat");
  if (text.empty()) return 0;
  long double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Unlike ReadFloat, this reports a value too small for the type as well as one too large.
  if (r.ec != std::errc()) {
    ReportError("ReadBigFloat", fmt::format("value out of range: {}", text));
    return 0;
  }
  return value;
}

// --- Containers ---

bool JsonReader::ReadArraySlow() {
  if (failed()) return false;
  const int c = NextToken();
  // One method both opens and continues an array. value_expected_ tells which, and at depth 0
  // there is nothing to continue. For [1,2] the caller gets true, reads 1, gets true, reads 2,
  // then gets false.
  if (value_expected_ || depth_ == 0) {
    if (c == 'n') {
      ExpectLiteral("ull", "ReadArray");
      return false;
    }
    if (c != '[') {
      ReportError("ReadArray", fmt::format("expect [ or n, but found {}", Found(c)));
      return false;
    }
    const int next = NextToken();
    if (next == ']') {
      // An empty array ends here without being entered, so depth_ and open_ need no undoing. Null
      // and an empty array both return false without an error.
      value_expected_ = false;
      return false;
    }
    if (next < 0) {
      ReportError("ReadArray", "expect value or ], but found end of input");
      return false;
    }
    // The byte belongs to the first element, whose own read must see it. It was just taken from
    // the buffer, so stepping back cannot leave the buffer.
    --head_;
    if (!EnterContainer('[', "ReadArray")) return false;
    value_expected_ = true;
    return true;
  }
  if (open_.back() != '[') {
    ReportError("ReadArray", "not inside an array");
    return false;
  }
  if (c == ',') {
    // The element is not looked at yet, so in [1,] the bracket is met by the read that follows.
    value_expected_ = true;
    return true;
  }
  if (c == ']') {
    --depth_;
    open_.pop_back();
    // The closed array was itself a value of the container around it, so a separator or closing
    // bracket comes next there.
    value_expected_ = false;
    return false;
  }
  ReportError("ReadArray", fmt::format("expect , or ], but found {}", Found(c)));
  return false;
}

// Expects head_ just past the name's opening quote, and leaves it past the colon, ready for the
// member's value.
bool JsonReader::ReadObjectKey(std::string_view* key) {
  if (!ScanString(StringMode::kUnescape, "ReadObject", key)) return false;
  // In stream mode a refill while looking for the colon may move the
  // buffer under the key.
  if (read_fn_ != nullptr && key->data() != scratch_.data()) {
    // A name already in scratch_ is out of reach of refills and needs no copy. This one still lies
    // in the buffer.
    scratch_.assign(key->data(), key->size());
    *key = scratch_;
  }
  const int c = NextToken();
  if (c != ':') {
    ReportError("ReadObject", fmt::format("expect : after object field, but found {}", Found(c)));
    return false;
  }
  value_expected_ = true;
  return true;
}

bool JsonReader::ReadObjectSlow(std::string_view* key) {
  if (failed()) return false;
  const int c = NextToken();
  // The same two roles as in ReadArraySlow; true here also means that *key holds the member's
  // name. The view may lie in scratch_, so the caller must be done with it before reading a string
  // value.
  if (value_expected_ || depth_ == 0) {
    if (c == 'n') {
      ExpectLiteral("ull", "ReadObject");
      return false;
    }
    if (c != '{') {
      ReportError("ReadObject", fmt::format("expect {{ or n, but found {}", Found(c)));
      return false;
    }
    const int next = NextToken();
    if (next == '}') {
      value_expected_ = false;
      return false;
    }
    if (next != '"') {
      ReportError("ReadObject", fmt::format("expect \" after {{, but found {}", Found(next)));
      return false;
    }
    // The object is entered once a first name is certain, so {} does not touch depth_ or open_.
    if (!EnterContainer('{', "ReadObject")) return false;
    // The first name as the inline path reads the others, when it can.
    if (ReadPlainKey(head_ - 1, key)) return true;
    return ReadObjectKey(key);
  }
  if (open_.back() != '{') {
    ReportError("ReadObject", "not inside an object");
    return false;
  }
  if (c == ',') {
    const int next = NextToken();
    // The quote is demanded right after the comma, so {"a":1,} fails here.
    if (next != '"') {
      ReportError("ReadObject", fmt::format("expect \" after ,, but found {}", Found(next)));
      return false;
    }
    return ReadObjectKey(key);
  }
  if (c == '}') {
    --depth_;
    open_.pop_back();
    value_expected_ = false;
    return false;
  }
  ReportError("ReadObject", fmt::format("expect , or }}, but found {}", Found(c)));
  return false;
}

// --- Skipping ---

bool JsonReader::SkipValue(int depth) {
  // Skips one value by recursion, checking its syntax. depth counts the containers opened by this
  // skip alone; added to depth_ it gives skipped values the same nesting limit as read ones, which
  // also bounds the recursion.
  const int c = NextToken();
  switch (c) {
    case '"': return ScanString(StringMode::kValidate, "Skip", nullptr);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    // ScanNumber wants head_ on the first character, so the byte is put back. An empty result
    // means that it failed.
    case '9': --head_; return !ScanNumber("Skip").empty();
    case 't': return ExpectLiteral("rue", "Skip");
    case 'f': return ExpectLiteral("alse", "Skip");
    case 'n': return ExpectLiteral("ull", "Skip");
    case '[': {
      if (depth_ + depth >= max_depth_) {
        ReportError("Skip", "exceeded max depth");
        return false;
      }
      int next = NextToken();
      if (next == ']') return true;
      // At the end of input no byte was consumed, so there is none to put back; SkipValue then
      // reports the end.
      if (next >= 0) --head_;
      for (;;) {
        // After a comma another value must follow: in [1,] the bracket reaches the default case
        // and is an error.
        if (!SkipValue(depth + 1)) return false;
        next = NextToken();
        if (next == ']') return true;
        if (next != ',') {
          ReportError("Skip", fmt::format("expect , or ], but found {}", Found(next)));
          return false;
        }
      }
    }
    case '{': {
      if (depth_ + depth >= max_depth_) {
        ReportError("Skip", "exceeded max depth");
        return false;
      }
      int next = NextToken();
      if (next == '}') return true;
      for (;;) {
        if (next != '"') {
          ReportError("Skip", fmt::format("expect \" to start a member name, but found {}", Found(next)));
          return false;
        }
        // Names are checked as strings but not unescaped or kept.
        if (!ScanString(StringMode::kValidate, "Skip", nullptr)) return false;
        next = NextToken();
        if (next != ':') {
          ReportError("Skip", fmt::format("expect :, but found {}", Found(next)));
          return false;
        }
        if (!SkipValue(depth + 1)) return false;
        next = NextToken();
        if (next == '}') return true;
        if (next != ',') {
          ReportError("Skip", fmt::format("expect , or }}, but found {}", Found(next)));
          return false;
        }
        next = NextToken();
      }
    }
    default: ReportError("Skip", fmt::format("do not know how to skip: {}", Found(c))); return false;
  }
}

void JsonReader::Skip() {
  if (failed()) return;
  // The skipped value counts as read, so an array or object call that follows continues the
  // container around it.
  value_expected_ = false;
  SkipValue(0);
}

std::string_view JsonReader::SkipAndReturnBytes() {
  if (failed()) return {};
  value_expected_ = false;
  // Whitespace goes first, so that the returned bytes begin with the value itself.
  SkipWhitespace();
  const size_t saved_keep = keep_;
  const size_t start = base_ + head_;
  // Keeps the whole value in the buffer over refills, which may make the buffer grow to its size.
  // A capture already running started earlier and covers it.
  if (keep_ == kNoKeep) keep_ = start;
  const bool ok = SkipValue(0);
  keep_ = saved_keep;
  if (!ok) return {};
  // If the value began at offset 500 and refills have moved base_ to 480, it now starts at index
  // 20. The view holds until the next refill or reset.
  return std::string_view(buf_ + (start - base_), base_ + head_ - start);
}

}  // namespace sorvik::jsonio
