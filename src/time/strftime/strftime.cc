/*
 * Formats instants by strftime-style directives and parses text back into instants. Both
 * directions try a short path for common formats first. AppendFormat fills a stack buffer and, at
 * the first directive it can't handle, passes the rest of the format to Formatter, which writes
 * through Writer. Parsing tries FastParse and, if that declines, starts again from the beginning
 * with Parser, which also produces the errors. Lookup's composite expansions and the name tables
 * serve both directions, so a change there affects formatting and parsing together.
 */
#include "time/strftime/strftime.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/text/text.h"

namespace sorvik::strftime {
namespace {

constexpr std::string_view kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days of the month 0-31 as %e writes them: " 0" to " 9", then "10" to "31".
constexpr auto kSpacePaddedDaysTable = [] {
  // Day d sits at offset 2 * d: day 5 is at offset 10 and reads " 5", day 31 at offset 62 reads
  // "31".
  std::array<char, 64> t{};
  for (int d = 0; d < 32; ++d) {
    t[2 * d] = d < 10 ? ' ' : static_cast<char>('0' + d / 10);
    t[2 * d + 1] = static_cast<char>('0' + d % 10);
  }
  return t;
}();
constexpr const char* kSpacePaddedDays = kSpacePaddedDaysTable.data();

// The short names back to back, for fixed-size copies.
constexpr char kPackedDays[] = "SunMonTueWedThuFriSat";
// Month m starts at 3 * (m - 1), so March is at offset 6. Days start at 3 * weekday with Sunday as
// 0.
constexpr char kPackedMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Composite directives: each letter of an expansion is a directive, every
// other byte a literal separator.
std::string_view Lookup(unsigned char c) {
  switch (c) {
    case 'c': return "a b e H:M:S Y";
    case '+': return "a b e H:M:S Z Y";
    case 'F': return "Y-m-d";
    case 'D':
    case 'x': return "m/d/y";
    case 'v': return "e-b-Y";
    case 'T':
    case 'X': return "H:M:S";
    case 'r': return "I:M:S p";
    case 'R': return "H:M";
    // Empty means "not a composite", which both Emit and Parser::One test for. No letter used in
    // an expansion is itself a composite, so expanding goes one level deep.
    default: return {};
  }
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// ------------------------------------------------------------- formatting

// The pad byte: its top bit says a flag set it; the rest is the character.
constexpr unsigned char kNoPad = 0x80;         // flag -
// The low seven bits are zero, so PadChar gives NUL here. Code that pads must test for kNoPad
// first or set the width to 0.
constexpr unsigned char kDefaultPad = '0';     // no flag
// This is '0' (0x30) with the top bit set. It differs from kDefaultPad so that text, which is
// padded with spaces by default, gets zeros only when the flag asks for them.
constexpr unsigned char kZeroFlagPad = 0xB0;   // flag 0
constexpr unsigned char kSpaceFlagPad = 0xA0;  // flag _
// Larger widths are cut to this, which bounds the padding one directive can produce.
constexpr int kMaxWidth = 1024;

// True for the '-' flag as well, so SpaceUnlessFlagged leaves kNoPad as it is.
bool PadFlagged(unsigned char pad) { return (pad & 0x80) != 0; }
char PadChar(unsigned char pad) { return static_cast<char>(pad & 0x7F); }
// For directives padded with spaces unless a flag chose otherwise.
unsigned char SpaceUnlessFlagged(unsigned char pad) { return PadFlagged(pad) ? pad : kSpaceFlagPad; }

// Whether a byte right after '%' is the directive itself rather than a flag,
// a width digit or a colon.
constexpr auto kPlainDirective = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    // Plain does not mean known: an unknown letter passes too, and Emit then writes it out as
    // text.
    plain[c] = !(c == '-' || c == '_' || c == '^' || c == '#' || c == ':' || (c >= '0' && c <= '9'));
  }
  return plain;
}();
bool IsPlainDirective(unsigned char c) { return kPlainDirective[c]; }

// What the characters between '%' and the directive letter asked for. The defaults stand for a
// bare directive, and width 0 means that none was given.
struct Directive {
  int width = 0;
  unsigned char pad = kDefaultPad;
  bool upper = false;
  // Flag '#': text whose last byte sorts before 'a' goes to lower case, other text to upper case.
  // It decides the case even when '^' is also set.
  bool swap = false;
  // Colons before 'z': 0 gives +0530, 1 gives +05:30, 2 gives +05:30:00, and 3 leaves out trailing
  // parts that are zero.
  int colons = 0;
};

// Formatting collects its output in a small stack buffer and appends it to
// the caller's string in one go: no per-byte capacity bookkeeping of the
// string, and no allocation when the string already has room.
class Writer {
 public:
  explicit Writer(std::string& s) : s_(s), p_(buf_) {}
  // The last bytes reach the string only here, so the string must outlive the writer and is
  // incomplete while the writer is alive.
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void push_back(char c) {
    if (__builtin_expect(p_ == buf_ + kSize, 0)) Flush();
    *p_++ = c;
  }
  void Put2(const char* two) {
    std::memcpy(Cursor(2), two, 2);
    p_ += 2;
  }
  void Put3(const char* three) {
    std::memcpy(Cursor(3), three, 3);
    p_ += 3;
  }
  void append(const char* b, const char* e) { append(std::string_view(b, static_cast<size_t>(e - b))); }
  void append(std::string_view v) {
    // A piece over 128 bytes skips the buffer. The flush has to come first, or the piece would
    // land ahead of bytes written earlier.
    if (v.size() > kSize / 2) {
      Flush();
      s_.append(v);
      return;
    }
    std::memcpy(Cursor(v.size()), v.data(), v.size());
    p_ += v.size();
  }
  void append(size_t n, char c) {
    if (n > kSize / 2) {
      Flush();
      s_.append(n, c);
      return;
    }
    std::memset(Cursor(n), c, n);
    p_ += n;
  }
  // Room for n <= kSize / 2 bytes; Advance(n) commits them.
  char* Cursor(size_t n) {
    // After a flush the whole 256-byte buffer is free, which is why any n up to kSize / 2 fits.
    // The returned pointer is good only until the next call that may flush.
    if (__builtin_expect(p_ + n > buf_ + kSize, 0)) Flush();
    return p_;
  }
  // Moves on without a check: n must not exceed what the preceding Cursor call asked for.
  void Advance(size_t n) { p_ += n; }

 private:
  static constexpr size_t kSize = 256;

  void Flush() {
    s_.append(buf_, static_cast<size_t>(p_ - buf_));
    p_ = buf_;
  }

  std::string& s_;
  char* p_;
  char buf_[kSize];
};

// The two digits of v, for v from 0 to 99, start at 2 * v: 37 is at offset 74. Values outside that
// range would read past the table.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void AppendPadding(Writer& out, int n, char c) {
  // A count of zero or less writes nothing, so callers can pass width minus length without
  // comparing them first.
  if (n > 0) out.append(static_cast<size_t>(n), c);
}

// The string rule.
void AppendString(Writer& out, std::string_view text, const Directive& d, bool case_flags) {
  // Without a pad flag text is padded with spaces, unlike numbers: "%5p" gives "   AM" while
  // "%05p" gives "000AM".
  if (static_cast<int>(text.size()) < d.width && d.pad != kNoPad) {
    AppendPadding(out, d.width - static_cast<int>(text.size()), PadFlagged(d.pad) ? PadChar(d.pad) : ' ');
  }
  // For '#', the last byte picks the direction: "AM" ends in a capital and becomes "am", while
  // "Mon" ends in a small letter and becomes "MON".
  if (case_flags && !text.empty() && (d.swap || d.upper)) {
    // Only ASCII letters change case; digits and signs in abbreviations such
    // as "+05" stay as they are.
    const bool lower = d.swap && static_cast<unsigned char>(text.back()) < 'a';
    // In pieces, since a fixed zone's name (the %Z text) can be of any length.
    while (!text.empty()) {
      // 64 bytes stays below the most that Cursor can promise, whatever the length of the text.
      const size_t n = std::min<size_t>(text.size(), 64);
      char* p = out.Cursor(n);
      for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
          c = lower ? static_cast<char>(c | 0x20) : static_cast<char>(c & ~0x20);
        }
        p[i] = c;
      }
      out.Advance(n);
      text.remove_prefix(n);
    }
    return;
  }
  out.append(text);
}

// The number rule.
inline void AppendInt(Writer& out, int64_t v, int width, unsigned char pad) {
  // The common shapes first: two digits padded with zeros, and a
  // four-digit year.
  if (static_cast<uint64_t>(v) < 100 && width == 2 && PadChar(pad) == '0') {
    // A negative v becomes a huge number in the unsigned test above, so it can't get here and
    // index before the table. The '-' flag can't either, since its pad character is NUL and not
    // '0'.
    std::memcpy(out.Cursor(2), kDigitPairs + 2 * v, 2);
    out.Advance(2);
    return;
  }
  // Four digits already fill a width of up to 4, so no padding is due and the pad flag has no
  // effect.
  if (v >= 1000 && v <= 9999 && width <= 4) {
    char* p = out.Cursor(4);
    std::memcpy(p, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (v % 100), 2);
    out.Advance(4);
    return;
  }
  // With width 0 the paddings below come out negative, and AppendPadding ignores them.
  if (pad == kNoPad) width = 0;
  const char c = PadChar(pad);
  if (v >= 0 && v <= 9999) {
    const auto u = static_cast<unsigned>(v);
    const int n = u >= 1000 ? 4 : u >= 100 ? 3 : u >= 10 ? 2 : 1;
    AppendPadding(out, width - n, c);
    char* p = out.Cursor(4);
    // Splits the number into two table pairs and skips the leading zeros: 345 gives "03" and "45",
    // and the three-digit case copies "3", "4" and "5".
    const char* hi = kDigitPairs + 2 * (u / 100);
    const char* lo = kDigitPairs + 2 * (u % 100);
    switch (n) {
      case 4:
        p[0] = hi[0];
        p[1] = hi[1];
        p[2] = lo[0];
        p[3] = lo[1];
        break;
      case 3:
        p[0] = hi[1];
        p[1] = lo[0];
        p[2] = lo[1];
        break;
      case 2:
        p[0] = lo[0];
        p[1] = lo[1];
        break;
      default: p[0] = lo[1]; break;
    }
    out.Advance(static_cast<size_t>(n));
    return;
  }
  // The longest int64_t takes 20 characters with its sign, so to_chars can't run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  AppendPadding(out, width - static_cast<int>(r.ptr - buf), c);
  out.append(buf, r.ptr);
}

void AppendOffset(Writer& out, int zone_offset, const Directive& d) {
  // The offset text itself: sign, hours, then minutes and seconds.
  char text[32];
  int len = 0;
  // Widened before the sign is dropped, so that even the smallest int can be negated.
  int64_t offset = zone_offset;
  text[len++] = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // Hours by the number rule with width 2; a space pad would land between
  // the sign and the digit, so the two swap places.
  char digits[12];
  const auto r_end = std::to_chars(digits, digits + sizeof digits, offset / 3600).ptr;
  if (d.pad != kNoPad && r_end - digits < 2) {
    // For an offset of -12600 seconds the hour is the single digit 3. The default pad builds
    // "-0330", the '_' flag " -330" and the '-' flag "-330".
    if (PadChar(d.pad) == ' ') {
      text[1] = text[0];
      text[0] = ' ';
      len = 2;
    } else {
      text[len++] = PadChar(d.pad);
    }
  }
  for (const char* c = digits; c < r_end; ++c) text[len++] = *c;
  const int r = static_cast<int>(offset % 3600);
  // Only the three-colon form may stop after the hours: 7200 gives "+02", while 19800 leaves r =
  // 1800 and gives "+05:30".
  if (d.colons < 3 || r != 0) {
    if (d.colons > 0) text[len++] = ':';
    text[len++] = kDigitPairs[2 * (r / 60)];
    text[len++] = kDigitPairs[2 * (r / 60) + 1];
    // In the other forms leftover seconds are dropped and not rounded.
    if (d.colons == 2 || (d.colons == 3 && r % 60 != 0)) {
      text[len++] = ':';
      text[len++] = kDigitPairs[2 * (r % 60)];
      text[len++] = kDigitPairs[2 * (r % 60) + 1];
    }
  }
  // Right-align in the width with the pad character; zeros go between the
  // sign and the digits.
  int keep = 0;
  // keep is the number of pad characters still due, and is 0 when the text already fills the
  // width.
  if (d.pad != kNoPad && d.width > 1) keep = std::max(d.width, len) - len;
  if (keep > 0 && PadChar(d.pad) == '0') {
    // For "%010z" and "+0200", keep is 5: the sign goes out first, then five zeros, then "0200",
    // giving "+000000200".
    out.push_back(text[0]);
    AppendPadding(out, keep, '0');
    out.append(std::string_view(text + 1, static_cast<size_t>(len - 1)));
    return;
  }
  AppendPadding(out, keep, PadChar(d.pad));
  out.append(std::string_view(text, static_cast<size_t>(len)));
}

// Walks a format and writes each piece through a Writer. Run sends bare directives to EmitPlain
// and those with flags, a width or colons to HandleDirective; both end in Emit for whatever they
// don't write themselves.
class Formatter {
 public:
  Formatter(Writer& out, const Instant& t, const CivilFields& fields) : out_(out), t_(t), fields_(fields) {}

  void Run(std::string_view format) {
    const char* p = format.data();
    const char* end = p + format.size();
    while (p < end) {
      if (*p != '%') {
        // Literal runs between directives are short; copy byte by byte.
        out_.push_back(*p++);
        continue;
      }
      // A '%' that ends the format fails the length test and goes to HandleDirective, which prints
      // it as it is.
      if (p + 1 < end && IsPlainDirective(static_cast<unsigned char>(p[1]))) {
        EmitPlain(static_cast<unsigned char>(p[1]), p, p + 1);
        p += 2;
        continue;
      }
      p = HandleDirective(p, end);
    }
  }

 private:
  const CivilFields& F() const { return fields_; }

  // Handles the directive at `pct` and returns where formatting goes on.
  const char* HandleDirective(const char* pct, const char* end) {
    const char* p = pct + 1;
    if (p == end) {
      out_.push_back('%');
      return end;
    }
    Directive d;
    // Flags and widths may come in any order and repeat; the last pad flag or width wins. The loop
    // ends at the first byte that is neither.
    for (;;) {
      if (p == end) {
        // The format ended before a directive letter, so its own text is printed, with any width
        // applied: a trailing "%5" comes out as "   %5".
        AppendString(out_, std::string_view(pct, static_cast<size_t>(end - pct)), d, false);
        return end;
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c == '-') {
        d.pad = kNoPad;
      } else if (c == '0') {
        // Only a zero outside a number gets here: in "%010d" the first 0 is the flag, and the loop
        // below reads the second as part of 10.
        d.pad = kZeroFlagPad;
      } else if (c == '_') {
        d.pad = kSpaceFlagPad;
      } else if (c == '^') {
        d.upper = true;
      } else if (c == '#') {
        d.swap = true;
      } else if (c >= '1' && c <= '9') {
        int64_t w = 0;
        while (p < end && IsDigit(static_cast<unsigned char>(*p))) {
          // Stops growing once it passes kMaxWidth, so w stays at 10249 or less however many
          // digits follow. The remaining digits are still skipped.
          if (w <= kMaxWidth) w = w * 10 + (*p - '0');
          ++p;
        }
        d.width = static_cast<int>(std::min<int64_t>(w, kMaxWidth));
        // A width after '-' turns padding back on, with spaces: "%-5d" on day 7 gives four spaces
        // and "7".
        if (d.pad == kNoPad) d.pad = kSpaceFlagPad;
        // The digit loop has already moved p past the number, so the increment at the bottom must
        // be skipped.
        continue;
      } else {
        break;
      }
      ++p;
    }
    if (*p == ':') {
      const char* colon_start = p;
      while (p < end && *p == ':') ++p;
      const int colons = static_cast<int>(p - colon_start);
      if (p < end && *p == 'z') {
        // With four or more colons the directive is unknown and its whole text, including the 'z',
        // is printed.
        if (colons <= 3) {
          d.colons = colons;
          AppendOffset(out_, F().offset, d);
        } else {
          AppendString(out_, std::string_view(pct, static_cast<size_t>(p + 1 - pct)), d, false);
        }
        return p + 1;
      }
      // Colons without a 'z' are printed as text. Returning p leaves the next byte to Run as
      // ordinary format text, so "%:Y" prints unchanged.
      AppendString(out_, std::string_view(pct, static_cast<size_t>(p - pct)), d, false);
      return p;
    }
    Emit(static_cast<unsigned char>(*p), d, pct, p);
    return p + 1;
  }

  // A directive without flags or width: the common ones are written here
  // directly, the rest by Emit.
  [[gnu::always_inline]] void EmitPlain(unsigned char c, const char* pct, const char* at) {
    const CivilFields& f = F();
    switch (c) {
      case 'Y':
        // Other years need padding, a sign or more digits, which the table copy can't give, so
        // they fall through to EmitDefault.
        if (f.year >= 1000 && f.year <= 9999) {
          const auto y = static_cast<uint32_t>(f.year);
          char* p = out_.Cursor(4);
          std::memcpy(p, kDigitPairs + 2 * (y / 100), 2);
          std::memcpy(p + 2, kDigitPairs + 2 * (y % 100), 2);
          out_.Advance(4);
          return;
        }
        break;
      case 'm': out_.Put2(kDigitPairs + 2 * f.month); return;
      case 'd': out_.Put2(kDigitPairs + 2 * f.day); return;
      case 'H': out_.Put2(kDigitPairs + 2 * f.hour); return;
      case 'M': out_.Put2(kDigitPairs + 2 * f.minute); return;
      case 'S': out_.Put2(kDigitPairs + 2 * f.second); return;
      case 'e': {
        char two[2] = {f.day < 10 ? ' ' : static_cast<char>('0' + f.day / 10), static_cast<char>('0' + f.day % 10)};
        out_.Put2(two);
        return;
      }
      // Put3 copies exactly three bytes, the length of every short day and month name.
      case 'a': out_.Put3(kShortDays[f.weekday].data()); return;
      case 'b':
      case 'h': out_.Put3(kShortMonths[f.month - 1].data()); return;
      default: break;
    }
    EmitDefault(c, pct, at);
  }

  // Runs Emit with default settings. Kept out of line so that its code isn't repeated wherever
  // EmitPlain is inlined.
  [[gnu::noinline]] void EmitDefault(unsigned char c, const char* pct, const char* at) {
    Directive d;
    Emit(c, d, pct, at);
  }

  // Writes one directive; `pct` and `at` locate its text for the unknown case
  // (both null inside a composite expansion, which holds only known letters).
  void Emit(unsigned char c, const Directive& d, const char* pct, const char* at) {
    const int w = d.width;
    // Two ways to treat a width. at_least never goes below the usual size, so "%1d" on day 5 still
    // gives "05". by_default lets a given width replace it, so for year 7 "%Y" gives "0007" but
    // "%1Y" gives "7".
    auto at_least = [w](int n) { return w > n ? w : n; };
    auto by_default = [w](int n) { return w > 0 ? w : n; };
    switch (c) {
      case '%': AppendString(out_, "%", d, false); return;
      case 'n': AppendString(out_, "\n", d, false); return;
      case 't': AppendString(out_, "\t", d, false); return;
      case 'Y': AppendInt(out_, F().year, by_default(4), d.pad); return;
      case 'C': AppendInt(out_, F().year / 100, at_least(2), d.pad); return;
      case 'y': AppendInt(out_, F().year % 100, at_least(2), d.pad); return;
      // The ISO year can differ from the calendar year near January: 2021-01-01 belongs to week 53
      // of 2020, so %G gives 2020 there.
      case 'G': AppendInt(out_, t_.ISOWeek().first, by_default(4), d.pad); return;
      case 'g': AppendInt(out_, t_.ISOWeek().first % 100, at_least(2), d.pad); return;
      case 'V': AppendInt(out_, t_.ISOWeek().second, at_least(2), d.pad); return;
      case 'm': AppendInt(out_, F().month, at_least(2), d.pad); return;
      case 'B': AppendString(out_, kLongMonths[F().month - 1], d, true); return;
      case 'b':
      case 'h': AppendString(out_, kShortMonths[F().month - 1], d, true); return;
      case 'A': AppendString(out_, kLongDays[F().weekday], d, true); return;
      case 'a': AppendString(out_, kShortDays[F().weekday], d, true); return;
      case 'd': AppendInt(out_, F().day, at_least(2), d.pad); return;
      case 'e': AppendInt(out_, F().day, at_least(2), SpaceUnlessFlagged(d.pad)); return;
      case 'j': AppendInt(out_, F().yearday, at_least(3), d.pad); return;
      case 'H': AppendInt(out_, F().hour, at_least(2), d.pad); return;
      case 'k': AppendInt(out_, F().hour, at_least(2), SpaceUnlessFlagged(d.pad)); return;
      case 'I': {
        // Midnight and noon both leave remainder 0 and are written as 12.
        int h = F().hour % 12;
        AppendInt(out_, h == 0 ? 12 : h, at_least(2), d.pad);
        return;
      }
      case 'l': {
        int h = F().hour;
        AppendInt(out_, h > 12 ? h - 12 : h, at_least(2), SpaceUnlessFlagged(d.pad));
        return;
      }
      case 'M': AppendInt(out_, F().minute, at_least(2), d.pad); return;
      case 'S': AppendInt(out_, F().second, at_least(2), d.pad); return;
      // A width is only a minimum: "%3N" on 123456789 still writes all nine digits. The default of
      // nine keeps leading zeros, so 5000000 gives "005000000".
      case 'N': AppendInt(out_, t_.Nanosecond(), by_default(9), d.pad); return;
      // Cuts to whole microseconds without rounding: 1999 nanoseconds gives "000001".
      case 'f': AppendInt(out_, t_.Nanosecond() / 1000, by_default(6), d.pad); return;
      case 's': AppendInt(out_, t_.Unix(), w, SpaceUnlessFlagged(d.pad)); return;
      case 'p': AppendString(out_, F().hour < 12 ? "AM" : "PM", d, true); return;
      case 'P': AppendString(out_, F().hour < 12 ? "am" : "pm", d, true); return;
      case 'u': AppendWeekdayDigit(F().weekday == 0 ? 7 : F().weekday, d); return;
      case 'w': AppendWeekdayDigit(F().weekday, d); return;
      // Counts the Sundays up to and including this day; days before the first one are in week 0.
      // In 2024, Monday 1 January gives (0 + 7 - 1) / 7 = 0 and Sunday 7 January gives (6 + 7 - 0)
      // / 7 = 1.
      case 'U': AppendInt(out_, (F().yearday - 1 + 7 - F().weekday) / 7, at_least(2), d.pad); return;
      case 'W': {
        // The same count for Mondays, where Sunday closes a week and so needs its own formula. In
        // 2024, 1 January gives (0 + 8 - 1) / 7 = 1, Sunday the 7th gives (6 + 1) / 7 = 1 and
        // Monday the 8th gives 2.
        const int yday0 = F().yearday - 1;
        const int wd = F().weekday;
        AppendInt(out_, wd == 0 ? (yday0 + 1) / 7 : (yday0 + 8 - wd) / 7, at_least(2), d.pad);
        return;
      }
      case 'Z':
        // A zone without a name is written as its offset, under the same flags as %z.
        if (F().abbreviation.empty()) {
          AppendOffset(out_, F().offset, d);
        } else {
          AppendString(out_, F().abbreviation, d, true);
        }
        return;
      case 'z': AppendOffset(out_, F().offset, d); return;
      default: break;
    }
    std::string_view expansion = Lookup(c);
    if (!expansion.empty()) {
      // Only '^' reaches the parts of a composite: "%^c" writes its day and month names in
      // capitals, while width, pad and '#' are dropped.
      Directive inner;
      inner.upper = d.upper;
      for (char e : expansion) {
        if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
          if (inner.upper) {
            Emit(static_cast<unsigned char>(e), inner, nullptr, nullptr);
          } else {
            EmitPlain(static_cast<unsigned char>(e), nullptr, nullptr);
          }
        } else {
          out_.push_back(e);
        }
      }
      return;
    }
    // Unknown: its text up to the directive character, padded to width-1,
    // then the character itself.
    Directive last = d;
    // For "%5Q" the text "%5" is padded to 4, and the letter then brings the total to 5: "  %5Q".
    last.width = d.width - 1;
    AppendString(out_, std::string_view(pct, static_cast<size_t>(at - pct)), last, false);
    out_.push_back(static_cast<char>(c));
  }

  void AppendWeekdayDigit(int v, const Directive& d) {
    // There is no usual width here, so padding appears only when a width was given: "%3u" on a
    // Monday gives "001".
    if (d.pad != kNoPad) AppendPadding(out_, d.width - 1, PadChar(d.pad));
    out_.push_back(static_cast<char>('0' + v));
  }

  // All three are references, so the objects passed in must outlive the formatter.
  Writer& out_;
  const Instant& t_;
  const CivilFields& fields_;
};

// ---------------------------------------------------------------- parsing

Error ParseFormatError(unsigned char c) { return Error::New(fmt::format("cannot parse %{}", static_cast<char>(c))); }
Error ExpectedFormatError(unsigned char c) { return Error::New("expected " + text::QuoteByte(c)); }
Error ParseZFormatError(int colons) {
  return Error::New(colons == 0 ? "cannot parse %z" : colons == 1 ? "cannot parse %:z" : "cannot parse %::z");
}

// The abbreviation and offset a zone has on 2000-01-01 00:00:00 UTC.
Zone::Period LocationZone(Zone z) { return z.Lookup(946684800); }

// Reads the input along the format, with fi_ and ii_ as the two positions. Directives only store
// fields, and a later one overwrites an earlier one; Run combines them into an instant once both
// texts are used up. That is why %C, %p and %j work wherever they stand in the format. An object
// is good for one Run.
class Parser {
 public:
  Parser(std::string_view format, std::string_view input, Zone default_zone, Zone reference)
      : in_(input), fmt_(format), zone_(default_zone), reference_(reference) {}

  // On failure returns false and leaves the reason in error().
  bool Run(Instant* out) {
    while (fi_ < fmt_.size()) {
      const auto c = static_cast<unsigned char>(fmt_[fi_++]);
      if (c != '%') {
        if (!Expect(c)) return false;
        continue;
      }
      if (fi_ == fmt_.size()) return Fail(Error::New("stray %"));
      const auto d = static_cast<unsigned char>(fmt_[fi_++]);
      if (d == ':') {
        if (fi_ < fmt_.size() && fmt_[fi_] == 'z') {
          ++fi_;
          if (!ZoneOffset(1)) return false;
          continue;
        }
        if (fi_ < fmt_.size() && fmt_[fi_] == ':') {
          ++fi_;
          if (fi_ < fmt_.size() && fmt_[fi_] == 'z') {
            ++fi_;
            if (!ZoneOffset(2)) return false;
            continue;
          }
          return Fail(Error::New("expected 'z' after \"%::\""));
        }
        return Fail(Error::New("expected 'z' after \"%:\""));
      }
      // Fast leaves the input position alone when it declines, so One reads the same text again
      // and reports the error if there is one.
      if (Fast(d)) continue;
      if (!One(d, true)) return false;
    }
    if (ii_ < in_.size()) return Fail(Error::New("unconverted string: " + text::Quote(in_.substr(ii_))));
    // The century replaces whatever %y or %Y chose, in either order: %C of 19 with %y of 24 first
    // stores 2024 and ends as 1924. Zero means no century was read.
    if (century_ > 0) year_ = year_ % 100 + century_ * 100;
    // Hour12 has stored 12 as 0, so 12 PM becomes 12 and 3 PM becomes 15.
    if (pm_) hour_ += 12;
    // A day of the year replaces month and day. It is passed as a day of January, so this needs
    // Instant::Date to carry it into later months: day 60 of 2024 stands for 29 February.
    if (yday_ > 0) {
      *out = Instant::Date(year_, 1, yday_, hour_, minute_, second_, nsec_, zone_);
    } else {
      *out = Instant::Date(year_, month_, day_, hour_, minute_, second_, nsec_, zone_);
    }
    return true;
  }

  const Error& error() const { return error_; }

 private:
  // Up to n digits at the input position; consumes them only on success.
  bool ReadDigits(int n, int64_t* out) {
    size_t i = ii_;
    // Stops at n digits even if more follow, so "%Y%m" can split "202403" into 2024 and 03.
    const size_t limit = std::min(in_.size(), ii_ + static_cast<size_t>(n));
    int64_t v = 0;
    while (i < limit) {
      // Bytes below '0' wrap round to large unsigned values, so the one comparison rejects
      // everything that isn't a digit.
      const unsigned digit = static_cast<unsigned char>(in_[i]) - static_cast<unsigned>('0');
      if (digit > 9) break;
      v = v * 10 + digit;
      ++i;
    }
    if (i == ii_) return false;
    ii_ = i;
    *out = v;
    return true;
  }

  // The usual numeric directives when their input is well-formed; anything
  // else (and every error) goes through One, which reads from the same spot.
  bool Fast(unsigned char d) {
    const size_t start = ii_;
    int64_t v;
    switch (d) {
      // ReadDigits consumes nothing when it fails, so these four can return its result without
      // restoring the position.
      case 'Y': return ReadDigits(4, &year_);
      case 'H': return ReadDigits(2, &hour_);
      case 'M': return ReadDigits(2, &minute_);
      case 'S': return ReadDigits(2, &second_);
      case 'm':
        if (ReadDigits(2, &v) && v >= 1 && v <= 12) {
          month_ = v;
          return true;
        }
        break;
      case 'd':
        if (ReadDigits(2, &v) && v >= 1 && v <= 31) {
          day_ = v;
          return true;
        }
        break;
      default: return false;
    }
    // An out-of-range number such as month 13 has already been consumed, so the position must go
    // back before One reads it again.
    ii_ = start;
    return false;
  }

  // Returns false so that callers can store the error and leave in one statement.
  bool Fail(Error e) {
    error_ = std::move(e);
    return false;
  }

  bool AtEnd() const { return ii_ >= in_.size(); }
  // Must not be called at the end of the input; callers check AtEnd or the length first.
  unsigned char Peek() const { return static_cast<unsigned char>(in_[ii_]); }

  bool Expect(unsigned char c) {
    if (AtEnd() || Peek() != c) return Fail(ExpectedFormatError(c));
    ++ii_;
    return true;
  }

  // 1 to n digits.
  bool Number(int n, int64_t* out, int* digits = nullptr) {
    int64_t v = 0;
    int k = 0;
    while (k < n && !AtEnd() && IsDigit(Peek())) {
      v = v * 10 + (Peek() - '0');
      ++ii_;
      ++k;
    }
    // Tells the caller how many digits were read, which %N and %f need to scale a short fraction.
    if (digits) *digits = k;
    if (k == 0) return false;
    *out = v;
    return true;
  }

  // Exactly two digits.
  bool TwoDigits(int64_t* out) {
    // Nothing is consumed on failure. ZoneOffset depends on this when it tries for minutes that
    // may be absent.
    if (ii_ + 2 > in_.size() || !IsDigit(Peek()) || !IsDigit(static_cast<unsigned char>(in_[ii_ + 1]))) {
      return false;
    }
    *out = (Peek() - '0') * 10 + (in_[ii_ + 1] - '0');
    ii_ += 2;
    return true;
  }

  bool Name(const std::string_view* names, int count, int* index) {
    for (int i = 0; i < count; ++i) {
      std::string_view n = names[i];
      // Skips names longer than the rest of the input, so the comparison below stays inside it.
      if (in_.size() - ii_ < n.size()) continue;
      bool match = true;
      for (size_t k = 0; k < n.size() && match; ++k) {
        // Names are all letters, so folding bit 0x20 compares ignoring case.
        match = (static_cast<unsigned char>(in_[ii_ + k]) | 0x20) == (static_cast<unsigned char>(n[k]) | 0x20);
      }
      if (match) {
        ii_ += n.size();
        *index = i;
        return true;
      }
    }
    return false;
  }

  void OptionalSpace() {
    // Skips a single space, the one that %e, %k and %l write before a one-digit number.
    if (!AtEnd() && Peek() == ' ') ++ii_;
  }

  bool Digits(int n, unsigned char err, int64_t* out) {
    // err is the letter named in the message, which need not be the one in the format: a bad %e is
    // reported as %d and a bad %l as %I.
    if (!Number(n, out)) return Fail(ParseFormatError(err));
    return true;
  }

  bool Day(int64_t* out) {
    if (!Digits(2, 'd', out)) return false;
    if (*out < 1 || *out > 31) return Fail(ParseFormatError('d'));
    return true;
  }

  bool Hour12() {
    if (!Digits(2, 'I', &hour_)) return false;
    // Makes 12 the start of its half day, so that Run only has to add 12 for PM.
    if (hour_ == 12) hour_ = 0;
    return true;
  }

  // One directive; `composite_ok` is false inside an expansion.
  bool One(unsigned char d, bool composite_ok) {
    int64_t v = 0;
    int idx = 0;
    switch (d) {
      case '%': return Expect('%');
      case 'Y':
      // The ISO year is stored as the plain year; the week directives below add nothing to the
      // date.
      case 'G': return Digits(4, d, &year_);
      case 'C': return Digits(2, 'C', &century_);
      case 'y':
        if (!Digits(2, 'y', &v)) return false;
        // Two-digit years run from 1969 to 2068: 68 becomes 2068 and 69 becomes 1969.
        year_ = v < 69 ? 2000 + v : 1900 + v;
        return true;
      case 'g':
        if (!Digits(2, 'g', &v)) return false;
        year_ = 2000 + v;
        return true;
      case 'm':
        if (!Digits(2, 'm', &v)) return false;
        if (v < 1 || v > 12) return Fail(ParseFormatError('m'));
        month_ = v;
        return true;
      case 'B':
        if (!Name(kLongMonths, 12, &idx)) return Fail(ParseFormatError(d));
        month_ = idx + 1;
        return true;
      case 'b':
      case 'h':
        if (!Name(kShortMonths, 12, &idx)) return Fail(ParseFormatError(d));
        month_ = idx + 1;
        return true;
      case 'A':
        // The day name must be a valid one but is not stored or compared with the date. The same
        // holds for %a, %u and %w.
        if (!Name(kLongDays, 7, &idx)) return Fail(ParseFormatError(d));
        return true;
      case 'a':
        if (!Name(kShortDays, 7, &idx)) return Fail(ParseFormatError(d));
        return true;
      case 'e': OptionalSpace(); [[fallthrough]];
      case 'd': return Day(&day_);
      // Stored apart from month and day; Run prefers it when it is above zero.
      case 'j': return Digits(3, 'j', &yday_);
      case 'k':
        // Its own row (unlike %e and %l), so a failure names %k.
        OptionalSpace();
        return Digits(2, 'k', &hour_);
      case 'H': return Digits(2, 'H', &hour_);
      case 'l': OptionalSpace(); [[fallthrough]];
      case 'I': return Hour12();
      case 'M': return Digits(2, 'M', &minute_);
      case 'S': return Digits(2, 'S', &second_);
      case 'N':
      case 'f': {
        const int n = d == 'N' ? 9 : 6;
        int digits = 0;
        if (!Number(n, &v, &digits)) return Fail(ParseFormatError(d));
        // Missing digits are trailing zeros of the fraction: "12" becomes 120000000 for %N, and
        // 120000 microseconds for %f, which the next line turns into the same nanoseconds.
        for (int i = digits; i < n; ++i) v *= 10;
        nsec_ = d == 'N' ? v : v * 1000;
        return true;
      }
      case 'p':
      case 'P':
        // Setting bit 0x20 folds case, so "AM", "am" and "Pm" all match.
        if (ii_ + 2 <= in_.size() && (in_[ii_ + 1] | 0x20) == 'm') {
          const char c = static_cast<char>(in_[ii_] | 0x20);
          if (c == 'a' || c == 'p') {
            pm_ = c == 'p';
            ii_ += 2;
            return true;
          }
        }
        return Fail(ParseFormatError('p'));
      case 's': {
        // Takes up to ten digits and no sign, then overwrites all the date and time fields from
        // year to second.
        if (!Digits(10, 's', &v)) return false;
        CivilFields f = Instant::FromUnix(v, 0).UTC().Fields();
        year_ = f.year;
        month_ = f.month;
        day_ = f.day;
        hour_ = f.hour;
        minute_ = f.minute;
        second_ = f.second;
        return true;
      }
      case 'U':
      case 'V':
      // Week numbers are read and dropped; even an out-of-range one is accepted.
      case 'W': return Digits(2, d, &v);
      case 'u':
      case 'w': {
        const unsigned char lo = d == 'u' ? '1' : '0';
        const unsigned char hi = d == 'u' ? '7' : '6';
        if (AtEnd() || Peek() < lo || Peek() > hi) return Fail(ParseFormatError(d));
        ++ii_;
        return true;
      }
      case 'n':
      case 't': {
        const size_t start = ii_;
        while (!AtEnd() && (Peek() == ' ' || (Peek() >= '\t' && Peek() <= '\r'))) ++ii_;
        // At least one white-space character is required, and any further ones are skipped too.
        if (ii_ == start) return Fail(Error::New(fmt::format("expected a space for %{}", static_cast<char>(d))));
        return true;
      }
      case 'Z': return ZoneName();
      case 'z': return ZoneOffset(0);
      default: break;
    }
    // Inside an expansion the lookup is turned off, which limits the recursion to one level.
    std::string_view expansion = composite_ok ? Lookup(d) : std::string_view();
    if (expansion.empty()) return Fail(Error::New(fmt::format("unexpected format: \"%{}\"", static_cast<char>(d))));
    for (char e : expansion) {
      const auto ec = static_cast<unsigned char>(e);
      if ((ec >= 'a' && ec <= 'z') || (ec >= 'A' && ec <= 'Z')) {
        if (!One(ec, false)) return false;
      } else if (!Expect(ec)) {
        return false;
      }
    }
    return true;
  }

  bool ZoneName() {
    // Takes the longest run of capital letters, so an abbreviation directly followed by a capital
    // in the input is read as one longer name.
    const size_t start = ii_;
    while (!AtEnd() && Peek() >= 'A' && Peek() <= 'Z') ++ii_;
    std::string_view run = in_.substr(start, ii_ - start);
    Zone resolved;
    if (run == "UTC") {
      // UTC is settled before the reference zone is asked. A plausible name that zone doesn't use
      // is accepted with offset 0.
      resolved = Zone::UTC();
    } else if (!run.empty() && reference_.UsesAbbreviation(run, 946684800)) {
      resolved = reference_;
    } else if (IsPlausibleZoneAbbreviation(run)) {
      resolved = Zone::Fixed(run, 0);
    } else {
      return Fail(Error::New("cannot parse " + text::Quote(run) + " with \"%Z\""));
    }
    // When an offset came first it stays and only the name is added. When the name came first,
    // ZoneOffset does the reverse.
    zone_ = offset_seen_ ? Zone::Fixed(run, LocationZone(zone_).offset) : resolved;
    abbreviation_seen_ = true;
    return true;
  }

  bool ZoneOffset(int colons) {
    // A 'Z' stands for UTC in all three forms. It doesn't set offset_seen_, so a later %Z picks
    // the zone by itself.
    if (!AtEnd() && Peek() == 'Z') {
      ++ii_;
      zone_ = Zone::UTC();
      return true;
    }
    if (AtEnd() || (Peek() != '+' && Peek() != '-')) return Fail(ParseZFormatError(colons));
    const int sign = Peek() == '-' ? -1 : 1;
    ++ii_;
    int64_t hours = 0, minutes = 0, seconds = 0;
    if (!TwoDigits(&hours)) return Fail(ParseZFormatError(colons));
    bool had_colon = false;
    if (!AtEnd() && Peek() == ':') {
      ++ii_;
      had_colon = true;
    } else if (colons == 1) {
      // The colon forms insist on their separators, while plain %z takes both "+0530" and
      // "+05:30".
      return Fail(Error::New("expected ':' for %:z"));
    } else if (colons == 2) {
      return Fail(Error::New("expected ':' for %::z"));
    }
    if (!TwoDigits(&minutes)) {
      // Plain %z may stop after the hours, so "+05" is read with minutes left at 0. A colon
      // promises minutes, so "+05:" is an error.
      if (colons > 0 || had_colon) return Fail(ParseZFormatError(colons));
    }
    if (colons == 2) {
      if (AtEnd() || Peek() != ':') return Fail(Error::New("expected ':' for %::z"));
      ++ii_;
      if (!TwoDigits(&seconds)) return Fail(ParseZFormatError(2));
    } else if (colons == 0 && had_colon) {
      // Plain %z takes seconds only when a colon and two digits follow, as in "+05:30:15".
      // Otherwise the colon stays in the input for the rest of the format to match.
      if (ii_ + 3 <= in_.size() && in_[ii_] == ':' && IsDigit(static_cast<unsigned char>(in_[ii_ + 1])) &&
          IsDigit(static_cast<unsigned char>(in_[ii_ + 2]))) {
        ++ii_;
        TwoDigits(&seconds);
      }
    }
    // The sign covers the whole sum: "-03:30" gives -(10800 + 1800) = -12600.
    const int offset = sign * static_cast<int>(hours * 3600 + minutes * 60 + seconds);
    std::string_view name = abbreviation_seen_ ? LocationZone(zone_).abbreviation : std::string_view();
    zone_ = Zone::Fixed(name, offset);
    offset_seen_ = true;
    return true;
  }

  std::string_view in_;
  std::string_view fmt_;
  // Never moves past the end of in_, which the length subtractions above depend on.
  size_t ii_ = 0;
  size_t fi_ = 0;
  // Fields the format doesn't name keep these values, so a time alone lands on 1 January 1900.
  // FastParse starts from the same defaults, and the two must agree.
  int64_t year_ = 1900, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0, nsec_ = 0;
  // Zero means "not given" for both.
  int64_t century_ = 0, yday_ = 0;
  bool pm_ = false;
  Zone zone_;
  Zone reference_;
  bool offset_seen_ = false;
  bool abbreviation_seen_ = false;
  Error error_;
};

}  // namespace

std::string& AppendFormat(std::string& buf, const Instant& t, std::string_view format) {
  const CivilFields f = t.Fields();
  // The usual formats (literal bytes and the plain date and time directives)
  // are written here with no per-directive bookkeeping; at the first
  // anything else, the general formatter takes over from that spot.
  // At most 64 format bytes are handled here; each byte writes at most two
  // (a two-byte directive at most four), so the buffer cannot overflow.
  char out[160];
  char* o = out;
  const char* p = format.data();
  const char* const end = p + format.size();
  const char* const fast_end = p + std::min<size_t>(format.size(), 64);
  while (p < fast_end) {
    if (*p != '%') {
      *o++ = *p++;
      continue;
    }
    // Stops at a '%' whose letter lies beyond the end of the format or the 64-byte limit. p still
    // points at the '%', so the formatter gets the directive whole.
    if (p + 1 >= fast_end) break;
    switch (p[1]) {
      case 'Y':
        // Nothing has been written for this directive and p has not moved, so the formatter
        // handles it from its '%'.
        if (f.year < 1000 || f.year > 9999) goto general;
        std::memcpy(o, kDigitPairs + 2 * (static_cast<uint32_t>(f.year) / 100), 2);
        std::memcpy(o + 2, kDigitPairs + 2 * (static_cast<uint32_t>(f.year) % 100), 2);
        o += 4;
        break;
      case 'm':
        std::memcpy(o, kDigitPairs + 2 * f.month, 2);
        o += 2;
        break;
      case 'd':
        std::memcpy(o, kDigitPairs + 2 * f.day, 2);
        o += 2;
        break;
      case 'H':
        std::memcpy(o, kDigitPairs + 2 * f.hour, 2);
        o += 2;
        break;
      case 'M':
        std::memcpy(o, kDigitPairs + 2 * f.minute, 2);
        o += 2;
        break;
      case 'S':
        std::memcpy(o, kDigitPairs + 2 * f.second, 2);
        o += 2;
        break;
      case 'e':
        std::memcpy(o, kSpacePaddedDays + 2 * f.day, 2);
        o += 2;
        break;
      case 'a':
        std::memcpy(o, kPackedDays + 3 * f.weekday, 3);
        o += 3;
        break;
      case 'b':
      case 'h':
        std::memcpy(o, kPackedMonths + 3 * (f.month - 1), 3);
        o += 3;
        break;
      default: goto general;
    }
    p += 2;
  }
general:
  // Must come before the Writer flushes, or the beginning of the text would follow the rest.
  buf.append(out, static_cast<size_t>(o - out));
  if (p < end) {
    // Flushes into buf when the block ends, so the text is complete before the return.
    Writer w(buf);
    Formatter(w, t, f).Run(std::string_view(p, static_cast<size_t>(end - p)));
  }
  return buf;
}

std::string Format(std::string_view format, const Instant& t) {
  std::string buf;
  // Room for typical results, so that most appends need no second allocation.
  buf.reserve(64);
  AppendFormat(buf, t, format);
  return buf;
}

// The usual formats (literal bytes and %Y %m %d %H %M %S) with well-formed,
// fully zero-padded input, read with no bookkeeping beyond two pointers.
// Returns false for anything else, and the general parser then reads the
// text from the start (and reports any error).
bool FastParse(std::string_view format, std::string_view input, Zone zone, Instant* result) {
  int64_t year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  const char* in = input.data();
  const char* const in_end = in + input.size();
  const char* f = format.data();
  const char* const f_end = f + format.size();
  // Exactly two digits; shorter numbers are left to the general parser.
  auto two = [&](int64_t* out) {
    // Both `in` and the target stay unchanged unless two digits are there.
    if (in_end - in < 2) return false;
    const unsigned a = static_cast<unsigned>(in[0] - '0');
    const unsigned b = static_cast<unsigned>(in[1] - '0');
    if (a > 9 || b > 9) return false;
    *out = a * 10 + b;
    in += 2;
    return true;
  };
  while (f < f_end) {
    if (*f != '%') {
      if (in == in_end || *in != *f) return false;
      ++in;
      ++f;
      continue;
    }
    // A lone '%' is left to the general parser, which reports it.
    if (f + 1 == f_end) return false;
    switch (f[1]) {
      case 'Y': {
        int64_t hi, lo;
        // Needs all four digits, read as two pairs: "2024" gives 20 * 100 + 24. A shorter year
        // such as "824" is declined here but accepted by Parser.
        if (!two(&hi)) return false;
        if (!two(&lo)) return false;
        year = hi * 100 + lo;
        break;
      }
      case 'm':
        if (!two(&month) || month < 1 || month > 12) return false;
        break;
      case 'd':
        if (!two(&day) || day < 1 || day > 31) return false;
        break;
      case 'H':
        // Hours, minutes and seconds have no range check, here or in Parser, so both hand the same
        // values to Instant::Date.
        if (!two(&hour)) return false;
        break;
      case 'M':
        if (!two(&minute)) return false;
        break;
      case 'S':
        if (!two(&second)) return false;
        break;
      default: return false;
    }
    f += 2;
  }
  // Leftover input is declined as well, so that Parser can quote it in its error. The result is
  // written only after this last check.
  if (in != in_end) return false;
  *result = Instant::Date(year, month, day, hour, minute, second, 0, zone);
  return true;
}

ErrorOr<Instant> ParseInZone(std::string_view format, std::string_view input, Zone default_zone, Zone reference_zone) {
  // The reference zone plays no part here, since it matters only for %Z, which FastParse declines.
  if (Instant fast; FastParse(format, input, default_zone, &fast)) return fast;
  Parser parser(format, input, default_zone, reference_zone);
  Instant t;
  if (!parser.Run(&t)) {
    // Puts the input and the format in front of the parser's own reason.
    return Error::Wrap(parser.error(), "failed to parse " + text::Quote(input) + " with " + text::Quote(format));
  }
  return t;
}

ErrorOr<Instant> Parse(std::string_view format, std::string_view input) {
  // Trying this first means Zone::Local() is called only when the short path declines.
  if (Instant fast; FastParse(format, input, Zone::UTC(), &fast)) return fast;
  return ParseInZone(format, input, Zone::UTC(), Zone::Local());
}

}  // namespace sorvik::strftime
