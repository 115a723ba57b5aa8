/*
 * Reads JSON values as instants and writes them back, as RFC 3339 texts, strftime texts or Unix
 * counts, the form chosen by a tag on the record field. When a record type is bound, OnStruct
 * turns the tag into a codec, through the registries or as a strftime format, and puts adapters
 * around it in the field's binding. At run time the adapters pass the reader or writer to the
 * codec and move the result into or out of the field. A failed decode leaves its error on the
 * reader and returns the zero instant, so the reader must be checked before the result is used.
 */
#include "time/tcodec/tcodec.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/startup/startup.h"
#include "core/text/text.h"
#include "time/gluetimestamp/gluetimestamp.h"
#include "time/strftime/strftime.h"

namespace sorvik::tcodec {
namespace {

using jsonio::JsonReader;
using jsonio::JsonWriter;
using jsonio::ValueType;

constexpr std::string_view kOpDecodeTime = "DecodeTime";
constexpr std::string_view kOpReadUnixSeconds = "ReadUnixSeconds";
constexpr std::string_view kOpReadUnixTimestamp = "ReadUnixTimestamp";
constexpr std::string_view kOpLookupTimeCodec = "LookupTimeCodec";

// --- Reading the start of a value --------------------------------------------

enum class Start { kDone, kText, kNumber };

// The part of decoding that every codec but the standard one shares. kDone
// means the caller returns the zero instant: the value was null or an empty
// string, or an error was reported. kText leaves the string in *text (valid
// until the next call on the reader); kNumber leaves the number unread.
Start ReadStart(JsonReader& r, std::string_view op, bool numbers, std::string_view* text) {
  // With `numbers` false, a JSON number leaves the switch like an object or a boolean and ends in
  // the error below.
  switch (r.WhatIsNext()) {
    case ValueType::kString:
      *text = r.ReadString();
      // An empty string gives kDone without an error, so "" decodes to the zero instant just as
      // null does. A failed read takes the same way out, with its error already on the reader.
      if (r.failed() || text->empty()) return Start::kDone;
      return Start::kText;
    case ValueType::kNull: r.ReadNull(); return Start::kDone;
    case ValueType::kNumber:
      if (numbers) return Start::kNumber;
      break;
    default: break;
  }
  // The unwanted value is consumed before the error is reported.
  r.Skip();
  r.ReportError(op, "invalid JSON value");
  return Start::kDone;
}

// An RFC 3339 text as an instant; a bad text is reported on the reader
// and gives the zero instant. The common UTC form skips ErrorOr's traffic.
Instant DecodeRFC3339(JsonReader& r, std::string_view s) {
  // The direct form gives nothing both for bad texts and for valid ones it does not cover, such as
  // "+02:00" offsets. Only the general parser below can tell the two apart, and its message is the
  // one reported.
  if (std::optional<Instant> t = Instant::ParseCommonRFC3339(s)) return *t;
  ErrorOr<Instant> parsed = Instant::ParseRFC3339(s);
  if (!parsed.ok()) {
    r.ReportError(kOpDecodeTime, parsed.error().message());
    return Instant();
  }
  return *parsed;
}

// --- Decimal numbers -----------------------------------------------------------

// A decimal number as written: optional sign, digits with an optional
// fraction (".5" and "5." too), optional exponent.
struct Decimal {
  bool negative = false;
  // Both digit views point into the scanned text, so a Decimal must not outlive it. Either may be
  // empty, but a successful scan leaves at least one digit between them.
  std::string_view int_digits;
  std::string_view frac_digits;
  int64_t exponent = 0;  // clamped far beyond any representable magnitude
};

// True only if the whole text is one number; on false, *d may be partly filled. "-12.50e3" gives
// negative, int_digits "12", frac_digits "50" and exponent 3.
bool ScanDecimal(std::string_view s, Decimal* d) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d->negative = s[i++] == '-';
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  d->int_digits = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    d->frac_digits = s.substr(start, i - start);
  }
  // Rejects a sign or a point with no digit near it, such as "-", "." or "e5".
  if (d->int_digits.empty() && d->frac_digits.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    start = i;
    int64_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Once e has nine digits further ones are read but not added, so e stays at or below
      // 999999999 and cannot overflow however long the exponent is.
      if (e < 100000000) e = e * 10 + (s[i] - '0');
      ++i;
    }
    // An exponent mark needs at least one digit: "1e" and "1e+" are not numbers.
    if (i == start) return false;
    d->exponent = neg ? -e : e;
  }
  // Anything left over, a trailing space included, makes the text invalid.
  return i == s.size();
}

Error SyntaxError(std::string_view s) { return Errorf("cannot parse {} as a decimal number", text::Quote(s)); }

Error RangeError(std::string_view s) { return Errorf("{} is out of range", text::Quote(s)); }

// The exact value of the number, truncated toward zero, as a signed 64-bit
// integer; values outside that range are an error rather than wrapped.
ErrorOr<int64_t> ParseTruncatedInt(std::string_view s) {
  Decimal d;
  if (!ScanDecimal(s, &d)) return SyntaxError(s);
  // All significant digits, and the power of ten that scales them.
  std::string digits;
  digits.reserve(d.int_digits.size() + d.frac_digits.size());
  digits.append(d.int_digits).append(d.frac_digits);
  // Leading zeros go so that the digit count measures the size of the number. A text of zeros
  // alone returns here, before its exponent matters: "0e999" is 0, not out of range.
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return int64_t{0};
  digits.erase(0, lead);
  // The digits were joined without the point, so the fraction's length is taken off the exponent.
  // "12.5e1" becomes digits "125" with scale 1 - 1 = 0, which is 125.
  int64_t scale = d.exponent - static_cast<int64_t>(d.frac_digits.size());
  if (scale < 0) {
    // A negative scale cuts digits off the end, which truncates toward zero: "1.75" is "175" with
    // scale -2 and leaves "1". If no digit would remain, as in "0.05" ("5" with scale -2), the
    // value is 0.
    if (-scale >= static_cast<int64_t>(digits.size())) return int64_t{0};
    digits.resize(digits.size() - static_cast<size_t>(-scale));
    scale = 0;
  }
  // 2^63 has 19 digits, so a longer number cannot fit. The check also bounds the scaling loop:
  // with at least one digit present, scale is at most 18 here.
  if (static_cast<int64_t>(digits.size()) + scale > 19) return RangeError(s);
  // At most 19 digits: fits an unsigned 64-bit integer.
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  for (int64_t i = 0; i < scale; ++i) {
    if (v > UINT64_MAX / 10) return RangeError(s);
    v *= 10;
  }
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are out of range.
  const uint64_t limit = d.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return RangeError(s);
  // Negating in unsigned arithmetic lets 2^63 become the smallest int64_t without a signed
  // overflow.
  return d.negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// The number as the nearest 64-bit float.
ErrorOr<double> ParseFloat64(std::string_view s) {
  Decimal d;
  // The scan fixes the accepted syntax. std::from_chars alone would also take "inf" and "nan".
  if (!ScanDecimal(s, &d)) return SyntaxError(s);
  std::string_view body = s;
  // std::from_chars does not accept a leading '+', which ScanDecimal allows.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // std::from_chars uses this one code for values too large and too small and leaves v unchanged,
  // so the two have to be told apart from the digits.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; only overflow is an error.
    size_t int_sig = d.int_digits.size() - std::min(d.int_digits.size(), d.int_digits.find_first_not_of('0'));
    int64_t magnitude = int_sig > 0 ? static_cast<int64_t>(int_sig) + d.exponent : d.exponent;
    if (magnitude > 0) return RangeError(s);
    return d.negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || end != body.data() + body.size()) return SyntaxError(s);
  return v;
}

// --- Codec kinds ---------------------------------------------------------------

class StdCodecImpl : public TimeCodec {
 public:
  Instant DecodeTime(JsonReader& r) const override {
    // null is the unset value, as for every other codec: the pointer
    // adapters write it for an unset reference and must read it back.
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      return Instant();
    }
    // Unlike the codecs that go through ReadStart, this one hands an empty string to the parser
    // instead of reading it as the zero instant.
    std::string_view s = r.ReadString();
    if (r.failed()) return Instant();
    return DecodeRFC3339(r, s);
  }
  void EncodeTime(const Instant& t, JsonWriter& w) const override {
    w.WriteFormatted([&](std::string& buf) { t.AppendQuotedRFC3339(buf, 9); });
  }
};

// The RFC 3339 layouts, by how they write the fraction of a second.
struct LayoutForm {
  // False for a layout that ParseLayout does not know; the other two fields then mean nothing.
  bool supported = false;
  bool fixed = false;  // exactly `digits` digits, else up to `digits`
  int digits = 0;
};

// Takes the RFC 3339 date and time, an optional fraction and the zone. ".000" gives fixed with 3
// digits, ".999999999" gives up to 9 digits, and no fraction gives whole seconds.
LayoutForm ParseLayout(std::string_view layout) {
  constexpr std::string_view kHead = "2006-01-02T15:04:05";
  constexpr std::string_view kTail = "Z07:00";
  LayoutForm form;
  // The length test must come first: for a shorter layout the subtraction before the tail
  // comparison would wrap around and substr would throw.
  if (layout.size() < kHead.size() + kTail.size() || layout.substr(0, kHead.size()) != kHead ||
      layout.substr(layout.size() - kTail.size()) != kTail) {
    return form;
  }
  std::string_view frac = layout.substr(kHead.size(), layout.size() - kHead.size() - kTail.size());
  if (frac.empty()) {
    form.supported = true;
    return form;
  }
  // A point followed by one to nine digits, hence 2 to 10 bytes.
  if (frac[0] != '.' || frac.size() < 2 || frac.size() > 10) return form;
  const char digit = frac[1];
  if (digit != '0' && digit != '9') return form;
  // The digits must all be alike; a mix such as ".009" is not supported.
  for (char c : frac.substr(1)) {
    if (c != digit) return form;
  }
  form.supported = true;
  form.fixed = digit == '0';
  form.digits = static_cast<int>(frac.size()) - 1;
  return form;
}

// The layout shapes only what is written: decoding takes any RFC 3339 text, whatever fraction the
// layout names. An unsupported layout is not refused at construction but reported on each use.
class LayoutCodecImpl : public TimeCodec {
 public:
  LayoutCodecImpl(std::string layout, LayoutForm form) : layout_(std::move(layout)), form_(form) {}

  Instant DecodeTime(JsonReader& r) const override {
    // Reported before the reader is touched, so the value stays unread.
    if (!form_.supported) {
      r.ReportError(kOpDecodeTime, Unsupported().message());
      return Instant();
    }
    std::string_view s;
    if (ReadStart(r, kOpDecodeTime, false, &s) != Start::kText) return Instant();
    return DecodeRFC3339(r, s);
  }

  void EncodeTime(const Instant& t, JsonWriter& w) const override {
    if (!form_.supported) {
      w.SetError(Unsupported());
      return;
    }
    w.WriteFormatted([&](std::string& buf) {
      if (!form_.fixed) {
        t.AppendQuotedRFC3339(buf, form_.digits);
        return;
      }
      // Written without a fraction, then the fixed digits go in front of
      // the zone ("THH:MM:SS" ends 9 bytes after the 'T').
      buf.push_back('"');
      t.AppendRFC3339(buf, 0);
      // Looks for the first 'T' in buf, so nothing before this text may contain one. In
      // "2024-03-05T07:08:09Z" after the opening quote the 'T' is at 11, so `at` is 20, the place
      // of the 'Z'.
      const size_t at = buf.find('T') + 9;
      char frac[10] = {'.'};
      int ns = t.Nanosecond();
      // Fills all nine places from the last to the first, zeros included. 120000000 ns gives
      // ".120000000", and three digits insert ".120"; digits beyond the layout are cut, not
      // rounded.
      for (int i = 9; i >= 1; --i, ns /= 10) frac[i] = static_cast<char>('0' + ns % 10);
      buf.insert(at, frac, static_cast<size_t>(form_.digits) + 1);
      buf.push_back('"');
    });
  }

 private:
  Error Unsupported() const { return Errorf("unsupported time layout {}", text::Quote(layout_)); }

  // Kept for the error message; encoding and decoding go by form_.
  std::string layout_;
  LayoutForm form_;
};

// Shared by all strftime codecs, which ask it for the current year when a text has none. Atomic so
// that SetClock may replace it while others decode.
std::atomic<ClockFunc> g_clock{&Instant::Now};

// Whether seconds * 1e6 truncates to a signed 64-bit count (2^63 is the
// first magnitude that does not).
bool MicrosecondsFit(double seconds) {
  constexpr double kLimit = 9223372036854775808.0;
  const double micros = seconds * 1e6;
  // Both comparisons are false for NaN, so NaN is refused together with the infinities and values
  // that are too large.
  return micros > -kLimit && micros < kLimit;
}

// Texts are parsed and written by the strftime functions with one format; the year is filled in
// here when the parsed one is 1900.
class StrftimeCodecImpl : public TimeCodec {
 public:
  explicit StrftimeCodecImpl(std::string format) : format_(std::move(format)) {}

  Instant DecodeTime(JsonReader& r) const override {
    std::string_view s;
    if (ReadStart(r, kOpDecodeTime, false, &s) != Start::kText) return Instant();
    ErrorOr<Instant> parsed = strftime::Parse(format_, s);
    if (!parsed.ok()) {
      r.ReportError(kOpDecodeTime, parsed.error().message());
      return Instant();
    }
    Instant t = *parsed;
    const CivilFields f = t.Fields();
    // 1900 is taken as the mark of a text without a year.
    if (f.year == 1900) {
      // The text had no year: take this year, or last year for a date later
      // than January read in January (December logs read at New Year).
      const CivilFields now = g_clock.load(std::memory_order_relaxed)().UTC().Fields();
      int64_t year = now.year;
      // With a clock in January 2025, a December date gets 2024 and a January date gets 2025.
      if (now.month == 1 && f.month > 1) --year;
      // Moves the date by the difference in years, so for 2024 it adds 124 and leaves month and
      // day to AddDate.
      t = t.AddDate(year - 1900, 0, 0);
    }
    return t;
  }

  void EncodeTime(const Instant& t, JsonWriter& w) const override {
    // Formatted aside and written as it is; only a format whose literal
    // bytes need escaping takes the slow way through WriteString.
    thread_local std::string text;
    // The buffer keeps its memory from one call to the next on the same thread, and also its old
    // text, which must go first.
    text.clear();
    strftime::AppendFormat(text, t, format_);
    for (const char ch : text) {
      // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would pass
      // for control characters in the test below.
      const unsigned char c = static_cast<unsigned char>(ch);
      // Control characters, the quote and the backslash are what JSON requires to be escaped in a
      // string.
      if (c < 0x20 || c == '"' || c == '\\') {
        w.WriteString(text);
        return;
      }
    }
    w.WriteRawByte('"');
    w.WriteRaw(text);
    w.WriteRawByte('"');
  }

 private:
  std::string format_;
};

// Seconds as a JSON number or as a decimal text, with fractions kept to the microsecond.
class UnixSecondsCodecImpl : public TimeCodec {
 public:
  Instant DecodeTime(JsonReader& r) const override {
    std::string_view s;
    double seconds = 0;
    switch (ReadStart(r, kOpReadUnixSeconds, true, &s)) {
      case Start::kDone: return Instant();
      case Start::kNumber:
        seconds = r.ReadFloat64();
        if (r.failed()) return Instant();
        break;
      case Start::kText: {
        ErrorOr<double> v = ParseFloat64(s);
        if (!v.ok()) {
          r.ReportError(kOpReadUnixSeconds, v.error().message());
          return Instant();
        }
        seconds = *v;
        break;
      }
    }
    // Checked here because UnixSeconds answers an out-of-range value with a plain zero instant,
    // which would hide the error.
    if (!MicrosecondsFit(seconds)) {
      r.ReportError(kOpReadUnixSeconds, fmt::format("{} seconds is out of range", text::FormatFloatV(seconds)));
      return Instant();
    }
    return UnixSeconds(seconds);
  }

  void EncodeTime(const Instant& t, JsonWriter& w) const override {
    // The zero instant is written as null, which ReadStart turns back into the zero instant.
    if (t.IsZero()) {
      w.WriteNull();
      return;
    }
    // Whole microseconds; the integer and fraction parts added as floats,
    // both truncated toward zero like a nanosecond count divided by 1e9.
    int64_t sec = t.Unix();
    int64_t nsec = t.Nanosecond();
    nsec -= nsec % 1000;
    // Gives both parts the same sign. 1.5 seconds before 1970 is held as -2 s and 500000000 ns; it
    // becomes -1 s and -500000000 ns, and the sum is -1.5.
    if (sec < 0 && nsec > 0) {
      sec += 1;
      nsec -= kSecond;
    }
    w.WriteFloat64(static_cast<double>(sec) + static_cast<double>(nsec) / 1e9);
  }
};

// One class for milliseconds, microseconds and nanoseconds, which differ only in unit_. Fractions
// of a unit are truncated toward zero.
class UnixCodecImpl : public TimeCodec {
 public:
  explicit UnixCodecImpl(Duration unit) : unit_(unit) {}

  Instant DecodeTime(JsonReader& r) const override {
    std::string_view s;
    switch (ReadStart(r, kOpReadUnixTimestamp, true, &s)) {
      case Start::kDone: return Instant();
      case Start::kNumber:
        // Taken as text and not as a float, because a double holds only 53 significant bits and
        // would change the last digits of a nanosecond count.
        s = r.ReadNumberText();
        if (r.failed()) return Instant();
        break;
      case Start::kText: break;
    }
    ErrorOr<int64_t> count = ParseTruncatedInt(s);
    if (!count.ok()) {
      r.ReportError(kOpReadUnixTimestamp, count.error().message());
      return Instant();
    }
    // Split into seconds first so that no count of any unit overflows.
    const int64_t per_second = kSecond / unit_;
    // C++ division truncates toward zero and the remainder keeps the sign: -1500 ms becomes -1 s
    // and -500000000 ns.
    return Instant::FromUnix(*count / per_second, (*count % per_second) * unit_);
  }

  void EncodeTime(const Instant& t, JsonWriter& w) const override {
    if (t.IsZero()) {
      w.WriteNull();
      return;
    }
    __int128 n = static_cast<__int128>(t.Unix()) * kSecond + t.Nanosecond();
    // Truncates toward zero, also before 1970: -1500 microseconds are -1 in milliseconds.
    n /= unit_;
    if (n >= INT64_MIN && n <= INT64_MAX) {
      w.WriteInt64(static_cast<int64_t>(n));
      return;
    }
    // Beyond 64 bits (nanoseconds after 2262): the exact integer, which
    // other readers can still take, instead of a wrapped one.
    char digits[48];
    int len = 0;
    bool negative = n < 0;
    // The magnitude is taken in unsigned arithmetic, where negation cannot overflow.
    unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                                   : static_cast<unsigned __int128>(n);
    // Digits come out lowest first and the sign last, so the reverse below puts them in reading
    // order. A 128-bit magnitude has at most 39 digits, which fits the buffer with its sign.
    do {
      digits[len++] = static_cast<char>('0' + static_cast<int>(u % 10));
      u /= 10;
    } while (u != 0);
    if (negative) digits[len++] = '-';
    std::reverse(digits, digits + len);
    w.WriteRaw(std::string_view(digits, static_cast<size_t>(len)));
  }

 private:
  Duration unit_;  // nanoseconds per unit; divides a second
};

// Decodes with one codec and encodes with another. The two accessors let Join and Split take the
// halves out again, so joined codecs do not pile up in layers.
class JoinCodec : public TimeCodec {
 public:
  JoinCodec(TimeDecoderPtr decode, TimeEncoderPtr encode) : decode_(std::move(decode)), encode_(std::move(encode)) {}
  Instant DecodeTime(JsonReader& r) const override { return decode_->DecodeTime(r); }
  void EncodeTime(const Instant& t, JsonWriter& w) const override { encode_->EncodeTime(t, w); }
  const TimeDecoderPtr& decoder() const { return decode_; }
  const TimeEncoderPtr& encoder() const { return encode_; }

 private:
  TimeDecoderPtr decode_;
  TimeEncoderPtr encode_;
};

// Tries its codecs in order and keeps the first that succeeds, so the order decides ambiguous
// input: with "unix" before "unix_ms", 1700000000000 is read as seconds, since it still fits.
// Writing uses the separate encoder, not the list.
class MultipleFormatCodecImpl : public TimeCodec {
 public:
  MultipleFormatCodecImpl(std::vector<TimeCodecPtr> codecs, TimeEncoderPtr encoder)
      : codecs_(std::move(codecs)), encoder_(std::move(encoder)) {}

  Instant DecodeTime(JsonReader& r) const override {
    // A single codec needs no second try, so it reads from the caller's reader and reports its own
    // error there.
    if (codecs_.size() == 1) return codecs_[0]->DecodeTime(r);
    // Takes the value off the outer reader once and keeps its bytes, so that each codec can start
    // again from the beginning.
    std::string_view bytes = r.SkipAndReturnBytes();
    if (r.failed()) return Instant();
    if (codecs_.empty()) {
      r.ReportError(kOpDecodeTime, "no time formats to try");
      return Instant();
    }
    // The inner reader comes from the same configuration as the outer one, or from the default if
    // the outer has none.
    const json::JsonCodec& config = r.codec() != nullptr ? *r.codec() : json::DefaultCodec();
    JsonReader* sub = config.BorrowReader(bytes);
    Instant result;
    bool ok = false;
    for (size_t i = 0; i < codecs_.size(); ++i) {
      // The codec before has consumed the value, so the next one must begin with the bytes anew.
      if (i > 0) sub->ResetBytes(bytes);
      Instant t = codecs_[i]->DecodeTime(*sub);
      // A bare number read to the end of the bytes leaves the end-of-input
      // condition behind; that is a success when it produced an instant.
      if (!sub->error() || (!t.IsZero() && sub->error() == jsonio::EndOfInput())) {
        result = t;
        ok = true;
        break;
      }
    }
    // Reports the error of the last codec tried. It has to be read before the inner reader is
    // given back, as that reader may then serve someone else.
    if (!ok) r.SetError(sub->error());
    config.ReturnReader(sub);
    return result;
  }

  void EncodeTime(const Instant& t, JsonWriter& w) const override { encoder_->EncodeTime(t, w); }

 private:
  std::vector<TimeCodecPtr> codecs_;
  TimeEncoderPtr encoder_;
};

// Makes the glue timestamp encoder usable where a TimeEncoder is expected.
class GlueEncoder : public TimeEncoder {
 public:
  void EncodeTime(const Instant& t, JsonWriter& w) const override { glue_.EncodeTime(t, w); }

 private:
  gluetimestamp::CodecTimeEncoder glue_;
};

// For a field whose tag could not be resolved: every use fails with `err`.
class ErrCodec : public json::CodecEncoder, public json::CodecDecoder {
 public:
  ErrCodec(Error err, std::string operation) : err_(std::move(err)), operation_(std::move(operation)) {}
  // Never empty, so that a field dropped when empty is still encoded and its error comes to light.
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void*, JsonWriter& w) const override { w.SetError(err_); }
  void Decode(void*, JsonReader& r) const override { r.ReportError(operation_, err_.message()); }

 private:
  Error err_;
  std::string operation_;
};

// --- Field adapters ----------------------------------------------------------

class JsonTimeDecoder : public json::CodecDecoder {
 public:
  explicit JsonTimeDecoder(TimeDecoderPtr decode) : decode_(std::move(decode)) {}
  void Decode(void* v, JsonReader& r) const override {
    Instant t = decode_->DecodeTime(r);
    // On an error the field keeps the value it had.
    if (r.failed()) return;
    *static_cast<Instant*>(v) = t;
  }

 private:
  TimeDecoderPtr decode_;
};

class JsonTimePtrDecoder : public json::CodecDecoder {
 public:
  explicit JsonTimePtrDecoder(TimeDecoderPtr decode) : decode_(std::move(decode)) {}
  void Decode(void* v, JsonReader& r) const override {
    Instant t = decode_->DecodeTime(r);
    if (r.failed()) return;
    auto& ref = *static_cast<Ref<Instant>*>(v);
    // A zero instant, as from null or an empty text, clears the reference instead of pointing it
    // at a zero value. Otherwise a set reference is assigned through, and only an unset one gets a
    // new instant.
    if (t.IsZero()) {
      ref.reset();
    } else if (ref) {
      *ref = t;
    } else {
      ref.Emplace(t);
    }
  }

 private:
  TimeDecoderPtr decode_;
};

class JsonTimeEncoder : public json::CodecEncoder {
 public:
  explicit JsonTimeEncoder(TimeEncoderPtr encode) : encode_(std::move(encode)) {}
  bool IsEmpty(const void* v) const override { return static_cast<const Instant*>(v)->IsZero(); }
  void Encode(const void* v, JsonWriter& w) const override { encode_->EncodeTime(*static_cast<const Instant*>(v), w); }

 private:
  TimeEncoderPtr encode_;
};

class JsonTimePtrEncoder : public json::CodecEncoder {
 public:
  explicit JsonTimePtrEncoder(TimeEncoderPtr encode) : encode_(std::move(encode)) {}
  bool IsEmpty(const void* v) const override {
    const auto& ref = *static_cast<const Ref<Instant>*>(v);
    return !ref || ref->IsZero();
  }
  void Encode(const void* v, JsonWriter& w) const override {
    const auto& ref = *static_cast<const Ref<Instant>*>(v);
    // Only an unset reference is null here. One that holds the zero instant goes to the encoder,
    // which decides: the Unix codecs write null, the standard one a text.
    if (!ref) {
      w.WriteNull();
      return;
    }
    encode_->EncodeTime(*ref, w);
  }

 private:
  TimeEncoderPtr encode_;
};

}  // namespace

// --- Registry ------------------------------------------------------------------

Error Registry::Register(std::string_view name, TimeCodecPtr codec) {
  if (codec == nullptr) return Error::New("nil codec");
  if (name.empty()) return Error::New("anonymous time codec");
  // A name already taken is refused and the first codec stays, unlike in Extend.
  if (codecs_.find(name) != codecs_.end()) return Error::New("duplicate time codec " + std::string(name));
  codecs_.emplace(std::string(name), std::move(codec));
  return Error();
}

// For registrations that must not fail: any error goes to startup::StopOnError.
void Registry::MustRegister(std::string_view name, TimeCodecPtr codec) {
  startup::StopOnError(Register(name, std::move(codec)));
}

TimeCodecPtr Registry::Lookup(std::string_view name) const {
  auto it = codecs_.find(name);
  return it == codecs_.end() ? nullptr : it->second;
}

// Copies the entries of other registries into this one. A name already present is replaced, so
// among several registries the last one wins.
void Registry::Extend(std::initializer_list<const Registry*> others) {
  for (const Registry* other : others) {
    if (other == nullptr || other == this) continue;
    for (const auto& [name, codec] : other->codecs_) codecs_[name] = codec;
  }
}

Registry& DefaultRegistry() {
  // Its five codecs are the package's own, so they are there from first
  // use, start-up or not.
  static Registry* const registry = [] {
    // Built once, on first use, and never freed, so it stays usable while other static objects are
    // destroyed.
    auto* r = new Registry();
    r->MustRegister("rfc3339", Join(LayoutCodec(kLayoutRFC3339), LayoutCodec(kLayoutRFC3339Nano)));
    r->MustRegister("unix", UnixSecondsCodec());
    r->MustRegister("unix_ms", UnixMillisecondsCodec());
    r->MustRegister("unix_us", UnixMicrosecondsCodec());
    r->MustRegister("unix_ns", UnixNanosecondsCodec());
    return r;
  }();
  return *registry;
}

TimeCodecPtr Lookup(std::string_view name) { return DefaultRegistry().Lookup(name); }

// --- Codecs ----------------------------------------------------------------

TimeCodecPtr StdCodec() {
  // One codec serves all callers, as it holds no state.
  static const TimeCodecPtr* codec = new TimeCodecPtr(std::make_shared<StdCodecImpl>());
  return *codec;
}

// The layout is parsed once, here. The result is never null; an unsupported layout shows as an
// error when the codec is used.
TimeCodecPtr LayoutCodec(std::string_view layout) {
  return std::make_shared<LayoutCodecImpl>(std::string(layout), ParseLayout(layout));
}

TimeCodecPtr StrftimeCodec(std::string_view format) { return std::make_shared<StrftimeCodecImpl>(std::string(format)); }

TimeCodecPtr UnixSecondsCodec() { return std::make_shared<UnixSecondsCodecImpl>(); }
TimeCodecPtr UnixMillisecondsCodec() { return std::make_shared<UnixCodecImpl>(kMillisecond); }
TimeCodecPtr UnixMicrosecondsCodec() { return std::make_shared<UnixCodecImpl>(kMicrosecond); }
TimeCodecPtr UnixNanosecondsCodec() { return std::make_shared<UnixCodecImpl>(kNanosecond); }

// Gives the zero instant for NaN and for values whose microseconds do not fit 64 bits; a caller
// that needs an error must check beforehand, as UnixSecondsCodecImpl does. The test also comes
// before the cast, which is undefined for a double out of range.
Instant UnixSeconds(double seconds) {
  if (!MicrosecondsFit(seconds)) return Instant();
  const int64_t n = static_cast<int64_t>(seconds * 1e6);  // toward zero
  // 1.5 gives n = 1500000, so 1 s and 500000 microseconds; -1.5 gives -1 s and -500000
  // microseconds.
  return Instant::FromUnix(n / 1000000, (n % 1000000) * kMicrosecond);
}

// Returns the clock used until now, so that a caller can put it back. Null selects Instant::Now.
ClockFunc SetClock(ClockFunc clock) { return g_clock.exchange(clock != nullptr ? clock : &Instant::Now); }

TimeCodecPtr Join(TimeDecoderPtr decoder, TimeEncoderPtr encoder) {
  // Of a codec that is itself joined only the half needed is kept. A null argument passes through
  // both casts and is replaced by the standard codec below.
  if (auto j = std::dynamic_pointer_cast<const JoinCodec>(decoder)) decoder = j->decoder();
  if (auto j = std::dynamic_pointer_cast<const JoinCodec>(encoder)) encoder = j->encoder();
  if (decoder == nullptr) decoder = StdCodec();
  if (encoder == nullptr) encoder = StdCodec();
  return std::make_shared<JoinCodec>(std::move(decoder), std::move(encoder));
}

std::pair<TimeDecoderPtr, TimeEncoderPtr> Split(TimeCodecPtr codec) {
  // A null codec stays null in both halves; NewTimeDecoder and NewTimeEncoder then use the
  // standard codec. This is how an empty list of formats ends up there.
  if (codec == nullptr) return {nullptr, nullptr};
  if (auto j = std::dynamic_pointer_cast<const JoinCodec>(codec)) return {j->decoder(), j->encoder()};
  return {codec, codec};
}

// An empty list is accepted here and fails on decoding.
TimeCodecPtr MultipleFormatCodec(std::vector<TimeCodecPtr> codecs, TimeEncoderPtr encoder) {
  if (encoder == nullptr) encoder = GlueTimestampEncoder();
  return std::make_shared<MultipleFormatCodecImpl>(std::move(codecs), std::move(encoder));
}

TimeEncoderPtr GlueTimestampEncoder() {
  static const TimeEncoderPtr* encoder = new TimeEncoderPtr(std::make_shared<GlueEncoder>());
  return *encoder;
}

// --- Field adapters ----------------------------------------------------------

json::DecoderPtr NewTimeDecoder(TimeDecoderPtr decoder, const Type* type) {
  if (decoder == nullptr) decoder = StdCodec();
  // Only fields that hold an Instant or a Ref<Instant> have an adapter; other types give null.
  if (type == TypeOf<Instant>()) return std::make_shared<JsonTimeDecoder>(std::move(decoder));
  if (type == TypeOf<Ref<Instant>>()) return std::make_shared<JsonTimePtrDecoder>(std::move(decoder));
  return nullptr;
}

json::EncoderPtr NewTimeEncoder(TimeEncoderPtr encoder, const Type* type) {
  if (encoder == nullptr) encoder = StdCodec();
  if (type == TypeOf<Instant>()) return std::make_shared<JsonTimeEncoder>(std::move(encoder));
  if (type == TypeOf<Ref<Instant>>()) return std::make_shared<JsonTimePtrEncoder>(std::move(encoder));
  return nullptr;
}

// --- Tags ------------------------------------------------------------------

ErrorOr<std::vector<std::string>> TimeFormatsFromStructTag(std::string_view tag) {
  constexpr std::string_view kFormats = "formats:";
  // Without this prefix the whole tag is one name and YAML is not involved, so a format such as
  // "%H:%M" needs no quoting. An empty tag gives a list with one empty name, which is not the same
  // as an empty list.
  if (tag.substr(0, kFormats.size()) != kFormats) return std::vector<std::string>{std::string(tag)};
  auto fail = [](std::string_view cause) { return Errorf("failed to unmarshal tag: {}", cause); };
  std::vector<std::string> formats;
  // yaml-cpp reports bad input by throwing; the exception is turned into an Error here and does
  // not reach the caller.
  try {
    const YAML::Node doc = YAML::Load(std::string(tag));
    // YAML wants a space after the colon, so "formats:unix" is a plain text and fails here, while
    // "formats: [unix, unix_ms]" gives two names.
    if (!doc.IsMap()) return fail("the document is not a mapping with the key formats");
    const YAML::Node list = doc["formats"];
    // "formats:" with nothing after it is a valid empty list.
    if (!list || list.IsNull()) return formats;
    if (!list.IsSequence()) return fail("formats must be a list of texts");
    for (const YAML::Node& item : list) {
      if (!item.IsScalar()) return fail("formats must be a list of texts");
      formats.push_back(item.Scalar());
    }
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
  return formats;
}

// --- Extension ---------------------------------------------------------------

Extension::Extension(std::shared_ptr<const Registry> codecs, std::string tag_name)
    : codecs_(std::move(codecs)), tag_name_(std::move(tag_name)) {}

std::string_view Extension::TagName() const {
  return tag_name_.empty() ? std::string_view("tcodec") : std::string_view(tag_name_);
}

// The extension's own registry comes first, so it can override a name of the default one. A name
// found in neither becomes a strftime format, so a misspelled name is not reported here.
TimeCodecPtr Extension::ResolveSingleCodec(std::string_view name) const {
  // As a strftime format the empty name would write every instant as "".
  if (name.empty()) return StdCodec();
  if (codecs_ != nullptr) {
    if (TimeCodecPtr c = codecs_->Lookup(name)) return c;
  }
  if (TimeCodecPtr c = Lookup(name)) return c;
  return StrftimeCodec(name);
}

ErrorOr<TimeCodecPtr> Extension::ResolveCodecs(std::string_view tag) const {
  ErrorOr<std::vector<std::string>> names = TimeFormatsFromStructTag(tag);
  if (!names.ok()) return names.error();
  switch (names->size()) {
    // A null codec, which Split and the field adapters turn into the standard one.
    case 0: return TimeCodecPtr();
    case 1: return ResolveSingleCodec((*names)[0]);
    default: {
      std::vector<TimeCodecPtr> codecs;
      codecs.reserve(names->size());
      for (const std::string& name : *names) codecs.push_back(ResolveSingleCodec(name));
      return MultipleFormatCodec(std::move(codecs), GlueTimestampEncoder());
    }
  }
}

// Replaces the codecs of time fields that carry the tag; fields of other types or without the tag
// keep their bindings.
void Extension::OnStruct(json::RecordBindings& bindings) {
  const Type* instant_type = TypeOf<Instant>();
  const Type* ref_type = TypeOf<Ref<Instant>>();
  const std::string_view key = TagName();
  for (json::FieldBinding& b : bindings.fields) {
    const Type* type = b.field.type;
    if (type != instant_type && type != ref_type) continue;
    std::optional<std::string> tag = LookupTag(b.field.tag, key);
    if (!tag) continue;
    ErrorOr<TimeCodecPtr> codec = ResolveCodecs(*tag);
    if (!codec.ok()) {
      // A bad tag does not fail the whole record: one codec that holds the error takes both
      // directions, and it shows when the field is read or written.
      auto err = std::make_shared<ErrCodec>(codec.error(), std::string(kOpLookupTimeCodec));
      b.decoder = err;
      b.encoder = err;
      continue;
    }
    auto [decoder, encoder] = Split(*codec);
    json::DecoderPtr new_decoder = NewTimeDecoder(std::move(decoder), type);
    // If the present decoder is a decorator, it wraps the new one so that what it adds is kept.
    // This must happen before b.decoder is assigned, because d points into the old decoder.
    if (auto* d = dynamic_cast<const DecoderDecorator*>(b.decoder.get())) {
      new_decoder = d->WrapDecoder(type, std::move(new_decoder));
    }
    json::EncoderPtr new_encoder = NewTimeEncoder(std::move(encoder), type);
    if (auto* e = dynamic_cast<const EncoderDecorator*>(b.encoder.get())) {
      new_encoder = e->WrapEncoder(type, std::move(new_encoder));
    }
    b.decoder = std::move(new_decoder);
    b.encoder = std::move(new_encoder);
  }
}

// --- Start-up ----------------------------------------------------------------

Error Init() {
  (void)DefaultRegistry();
  // The codec keeps every extension it is given, so only the first call
  // registers one.
  static const bool registered = [] {
    // The initializer of a local static runs once even if several threads call Init at the same
    // time.
    json::RegisterExtension(std::make_shared<Extension>());
    return true;
  }();
  (void)registered;
  return Error();
}

}  // namespace sorvik::tcodec
