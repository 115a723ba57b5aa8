/*
 * Tests the time codecs at three levels: through whole records, through an extension with its own
 * registry and tag key, and as single codecs on a bare reader or writer. The record tests share
 * one JsonCodec, built after Init() has registered the process-wide extension, so the field tags
 * alone pick the codecs. Most checks are tables of input and wanted result. Strftime results
 * depend on a process-wide clock, so tests whose texts give no year first pin it with ClockScope.
 * Errors convert to true when set, which is why success is written as ASSERT_FALSE or EXPECT_FALSE
 * throughout.
 */
#include "time/tcodec/tcodec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"

namespace tctest {

using sorvik::Instant;
using sorvik::Ref;

// One field per codec kind, as log schemas tag them.
struct Event {
  Instant Rfc;
  Instant Unix;
  Instant Ms;
  Instant Us;
  Instant Ns;
  Instant Syslog;
  Instant Multi;
  // Tagged "unixms", which no registry holds, so the name is taken as a strftime format without
  // any conversion in it.
  Instant Typo;
  Ref<Instant> Ptr;
  // Has no tcodec tag, so it shows what the JSON codec does with an Instant by itself.
  Instant Plain;
};
SORVIK_RECORD(Event, "tctest", (Rfc, R"(json:"rfc" tcodec:"rfc3339")"), (Unix, R"(json:"unix" tcodec:"unix")"),
              (Ms, R"(json:"ms" tcodec:"unix_ms")"), (Us, R"(json:"us" tcodec:"unix_us")"),
              (Ns, R"(json:"ns" tcodec:"unix_ns")"), (Syslog, R"(json:"syslog" tcodec:"%b %d %H:%M:%S")"),
              (Multi, R"(json:"multi" tcodec:"formats: [rfc3339, unix]")"), (Typo, R"(json:"typo" tcodec:"unixms")"),
              (Ptr, R"(json:"ptr" tcodec:"unix_ms")"), (Plain, R"(json:"plain")"));

// Omit-empty fields: the codec asks the time encoders whether they are empty.
struct Sparse {
  Instant Ms;
  Ref<Instant> Ptr;
  Ref<Instant> Multi;
  // Not a time. It stays 0 in every case of the omit-empty test and so must be missing from every
  // wanted text.
  int64_t Count = 0;
};
SORVIK_RECORD(Sparse, "tctest", (Ms, R"(json:"ms,omitempty" tcodec:"unix_ms")"),
              (Ptr, R"(json:"ptr,omitempty" tcodec:"rfc3339")"),
              (Multi, R"(json:"multi,omitempty" tcodec:"formats: [unix_ms, rfc3339]")"),
              (Count, R"(json:"count,omitempty")"));

// The YAML list in the tag of When is never closed, so the tag cannot be parsed. Name gives the
// record a member that can still be decoded when "when" is absent from the input.
struct Broken {
  std::string Name;
  Instant When;
};
SORVIK_RECORD(Broken, "tctest", (Name, R"(json:"name")"), (When, R"(json:"when" tcodec:"formats: [rfc3339")"));

// A tag that lists no format, or an empty one: the standard codec both ways.
struct NoFormats {
  Instant When;
  Ref<Instant> Ptr;
  Instant Empty;
};
// Two routes lead to the standard codec here: "formats: []" resolves to a null codec, which the
// field adapters take as the standard one, while the empty tag resolves to the empty name, which
// stands for it directly.
SORVIK_RECORD(NoFormats, "tctest", (When, R"(json:"when" tcodec:"formats: []")"),
              (Ptr, R"(json:"ptr" tcodec:"formats: []")"), (Empty, R"(json:"empty" tcodec:"")"));

// Fields the extension must leave alone.
struct MyTime : Instant {};
// MyTime holds an Instant but is a type of its own, so a field of this type does not meet the
// extension's exact type match even though it carries the tag.
SORVIK_DEFINED_TYPE(MyTime, "tctest", Instant);
struct Untouched {
  MyTime Defined;
  std::string Text;
};
SORVIK_RECORD(Untouched, "tctest", (Defined, R"(json:"defined" tcodec:"unix")"),
              (Text, R"(json:"text" tcodec:"unix")"));

// For an extension with its own registry and tag key.
struct Custom {
  Instant A;
  Instant B;
  Instant C;
};
// A and B carry the key "when" and C the key "tcodec". Each extension skips fields without its own
// key, so two extensions can serve one record side by side.
SORVIK_RECORD(Custom, "tctest", (A, R"(json:"a" when:"halves")"), (B, R"(json:"b" when:"unix")"),
              (C, R"(json:"c" tcodec:"unix_ms")"));

// One plain and one reference field, because the decorators receive an untyped pointer and must
// treat the two differently.
struct Decorated {
  Instant When;
  Ref<Instant> Ptr;
};
SORVIK_RECORD(Decorated, "tctest", (When, R"(json:"when" tcodec:"unix_ms")"), (Ptr, R"(json:"ptr" tcodec:"unix")"));

}  // namespace tctest

namespace sorvik::tcodec {
namespace {

using tctest::Event;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Instant UTC(int64_t y, int mo, int d, int h, int mi, int s, int ns = 0) {
  return Instant::Date(y, mo, d, h, mi, s, ns, Zone::UTC());
}

// The shared codec for the record tests. The lambda runs once, on first call, and calls Init()
// before the JsonCodec is constructed. The object is never deleted, so it remains usable until the
// process ends.
const json::JsonCodec& Codec() {
  static const json::JsonCodec* codec = [] {
    EXPECT_FALSE(Init());
    return new json::JsonCodec();
  }();
  return *codec;
}

// A clock the tests can set; the codecs read it through SetClock.
Instant g_now;
// ClockFunc is a plain function pointer and cannot carry captured state, so the instant to return
// has to sit in the global g_now.
Instant FixedNow() { return g_now; }

// Pins the package clock for the lifetime of the object and puts the earlier clock function back
// on destruction, also when an ASSERT leaves the test early. Only the function is restored, not
// g_now, so use scopes one after another rather than nested with different instants.
class ClockScope {
 public:
  explicit ClockScope(Instant now) {
    // Set before the clock is swapped, so FixedNow never answers with an older instant.
    g_now = now;
    previous_ = SetClock(&FixedNow);
  }
  ~ClockScope() { SetClock(previous_); }

 private:
  ClockFunc previous_;
};

// --- Decoding through a record ----------------------------------------------

TEST(TcodecDecodeTest, EachCodecKindThroughTheJsonCodec) {
  // The syslog and typo rows give no year, so their wanted year 2025 comes from this date. July
  // also keeps them clear of the January rule that picks the previous year.
  ClockScope clock(UTC(2025, 7, 1, 0, 0, 0));
  struct Case {
    // The JSON name of the member, not the C++ one; it is used both to build the input and to find
    // the field afterwards.
    const char* member;
    const char* value;
    Instant want;
    const char* error;  // a part of the message, or null for success
  };
  const Instant t0 = UTC(2024, 3, 5, 7, 8, 9);
  // Some rows worked out: "+17096224.89e2" is 1709622489, the same instant as t0. For "unix", -1.5
  // lies one and a half seconds before the epoch, 23:59:58.5. For "ms", "-1.9" drops its fraction
  // toward zero and becomes -1, hence 23:59:59.999 and not .998. 99999999999999999999 is above
  // 9223372036854775807, so it must be an error. The text "unixms" carries no date at all, so the
  // typo field gets 1 January of the clock's year.
  const Case cases[] = {
      {"rfc", R"("2024-03-05T07:08:09Z")", t0, nullptr},
      {"rfc", R"("2024-03-05T07:08:09.5+01:00")", UTC(2024, 3, 5, 6, 8, 9, 500000000), nullptr},
      {"rfc", R"("")", Instant(), nullptr},
      {"rfc", "null", Instant(), nullptr},
      {"rfc", "42", Instant(), "DecodeTime: invalid JSON value"},
      {"rfc", R"({"a":1})", Instant(), "DecodeTime: invalid JSON value"},
      {"rfc", R"("2024-03-05 07:08:09")", Instant(), "DecodeTime: parsing time"},
      {"unix", "1709622489.123456789", UTC(2024, 3, 5, 7, 8, 9, 123456000), nullptr},
      {"unix", R"("1709622489.123456789")", UTC(2024, 3, 5, 7, 8, 9, 123456000), nullptr},
      {"unix", R"("+17096224.89e2")", t0, nullptr},
      {"unix", "-1.5", UTC(1969, 12, 31, 23, 59, 58, 500000000), nullptr},
      {"unix", "null", Instant(), nullptr},
      {"unix", "true", Instant(), "ReadUnixSeconds: invalid JSON value"},
      {"unix", R"("abc")", Instant(), "ReadUnixSeconds: "},
      {"unix", R"("0x10")", Instant(), "ReadUnixSeconds: "},
      {"unix", "1e300", Instant(), "ReadUnixSeconds: "},
      {"ms", "1709622489123", UTC(2024, 3, 5, 7, 8, 9, 123000000), nullptr},
      {"ms", R"("1709622489123.9")", UTC(2024, 3, 5, 7, 8, 9, 123000000), nullptr},
      {"ms", "1709622489123.9e0", UTC(2024, 3, 5, 7, 8, 9, 123000000), nullptr},
      {"ms", R"("1.709622489123e12")", UTC(2024, 3, 5, 7, 8, 9, 123000000), nullptr},
      {"ms", R"("-1.9")", UTC(1969, 12, 31, 23, 59, 59, 999000000), nullptr},
      {"ms", R"("")", Instant(), nullptr},
      {"ms", R"("abc")", Instant(), "ReadUnixTimestamp: "},
      {"ms", "[1]", Instant(), "ReadUnixTimestamp: invalid JSON value"},
      {"ms", "99999999999999999999", Instant(), "ReadUnixTimestamp: "},
      {"us", "1709622489123456", UTC(2024, 3, 5, 7, 8, 9, 123456000), nullptr},
      {"ns", R"("1709622489123456789")", UTC(2024, 3, 5, 7, 8, 9, 123456789), nullptr},
      {"ns", "-1", UTC(1969, 12, 31, 23, 59, 59, 999999999), nullptr},
      {"syslog", R"("Mar 05 07:08:09")", UTC(2025, 3, 5, 7, 8, 9), nullptr},
      {"syslog", "1709622489", Instant(), "DecodeTime: invalid JSON value"},
      {"syslog", R"("Mar 05")", Instant(), "DecodeTime: failed to parse"},
      {"multi", R"("2024-03-05T07:08:09Z")", t0, nullptr},
      {"multi", "1709622489", t0, nullptr},
      {"multi", R"("1709622489")", t0, nullptr},
      {"multi", "null", Instant(), nullptr},
      // Neither accepts it: the last codec's error.
      {"multi", R"("abc")", Instant(), "ReadUnixSeconds: "},
      {"multi", "[1,2]", Instant(), "ReadUnixSeconds: invalid JSON value"},
      // A misspelt codec name is a format that matches only itself.
      {"typo", R"("unixms")", UTC(2025, 1, 1, 0, 0, 0), nullptr},
      {"typo", "1709622489123", Instant(), "DecodeTime: invalid JSON value"},
      {"typo", R"("1709622489123")", Instant(), "DecodeTime: failed to parse"},
      {"plain", R"("2024-03-05T07:08:09Z")", t0, nullptr},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("{\"") + c.member + "\":" + c.value + "}";
    SCOPED_TRACE(input);
    // A fresh record for each row, so a value left by an earlier row cannot make a later one pass.
    Event e;
    Error err = Codec().Unmarshal(input, &e);
    if (c.error != nullptr) {
      // Only a part of the message is compared, so rows can name just the operation where the
      // cause is worded by a number parser.
      EXPECT_THAT(err.message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    const Type* type = TypeOf<Event>();
    // Finds the decoded field by its json tag, which spares the table a member pointer per row.
    // The comparison is with the whole tag value, so it works only while the tags of Event hold a
    // bare name without options such as omitempty.
    const RecordField* field = nullptr;
    for (const RecordField& f : type->Fields()) {
      if (LookupTag(f.tag, "json") == c.member) field = &f;
    }
    ASSERT_NE(field, nullptr);
    // The cast is valid only for fields of type Instant. The member "ptr" is a Ref<Instant> and
    // must not be added to this table; TcodecPointerTest covers it.
    const Instant& got = *static_cast<const Instant*>(field->In(&e));
    EXPECT_TRUE(got.Equal(c.want)) << got.ToString() << " want " << c.want.ToString();
    // Compared separately from the instant itself because IsZero is what marks a field as unset.
    EXPECT_EQ(got.IsZero(), c.want.IsZero());
  }
}

// Equal is no help here, since it compares instants across zones; these checks look at the zone
// itself.
TEST(TcodecDecodeTest, UnixCodecsGiveLocalInstantsOthersKeepTheTextsZone) {
  Event e;
  ASSERT_FALSE(
      Codec().Unmarshal(R"({"unix":1,"ms":1,"rfc":"2024-03-05T07:08:09+05:30","multi":"2024-03-05T07:08:09Z"})", &e));
  EXPECT_EQ(e.Unix.Zone(), Zone::Local());
  EXPECT_EQ(e.Ms.Zone(), Zone::Local());
  // +05:30 is 5 * 3600 + 30 * 60 = 19800 seconds, kept as written in the text.
  EXPECT_EQ(e.Rfc.ZoneOffset(), 5 * 3600 + 30 * 60);
  // The text ends in "Z" and is accepted by the first format, rfc3339, so the zone is UTC. Had the
  // unix codec read the value, it would be the local zone.
  EXPECT_EQ(e.Multi.Zone(), Zone::UTC());
}

TEST(TcodecDecodeTest, MultipleFormatsInsideLargerDocuments) {
  // The borrowed reader must not disturb the outer one: later members and
  // elements are still read.
  std::vector<Event> events;
  // The three elements take different paths: the number is refused by rfc3339 and read again by
  // unix, the text is accepted at the first try, and null gives the zero instant. The "ms" members
  // around them show that the outer reader goes on at the right place each time.
  Error err = Codec().Unmarshal(
      R"([{"multi":1709622489,"ms":1},{"multi":"2024-03-05T07:08:10Z","ms":2},{"ms":3,"multi":null}])", &events);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].Multi.Equal(UTC(2024, 3, 5, 7, 8, 9)));
  EXPECT_TRUE(events[1].Multi.Equal(UTC(2024, 3, 5, 7, 8, 10)));
  EXPECT_TRUE(events[2].Multi.IsZero());
  EXPECT_EQ(events[2].Ms.UnixMillis(), 3);

  // Also from a stream, through the read buffer.
  std::istringstream in(R"(  {"multi" : 1709622489 , "ms" : 5}  )");
  // This reader was not lent by a JsonCodec, so the multi-format codec borrows its second reader
  // from the default codec rather than from Codec().
  jsonio::JsonReader r;
  r.ResetStream(in, 4);
  Event e;
  Codec().Decode(r, ValueRef::Of(e));
  ASSERT_FALSE(r.failed()) << r.error().message();
  EXPECT_TRUE(e.Multi.Equal(UTC(2024, 3, 5, 7, 8, 9)));
  EXPECT_EQ(e.Ms.UnixMillis(), 5);
}

TEST(TcodecDecodeTest, MissingYearComesFromThePackageClock) {
  struct Case {
    Instant now;
    const char* input;
    Instant want;
  };
  // With the clock in January, December is a later month and moves to 2024, while January is not
  // later and stays in 2025. In July the rule does not apply, so December stays in 2025 although
  // it is still to come. In the -01:00 row the clock reads 00:30 on 1 January 2025 in UTC, so
  // March falls back to 2024.
  const Case cases[] = {
      // December logs read in January belong to last year.
      {UTC(2025, 1, 15, 0, 0, 0), "Dec 31 23:59:59", UTC(2024, 12, 31, 23, 59, 59)},
      {UTC(2025, 1, 15, 0, 0, 0), "Jan 02 10:00:00", UTC(2025, 1, 2, 10, 0, 0)},
      {UTC(2025, 7, 15, 0, 0, 0), "Dec 31 23:59:59", UTC(2025, 12, 31, 23, 59, 59)},
      // The clock is read in UTC: 31 December 23:30 at -01:00 is January.
      {Instant::Date(2024, 12, 31, 23, 30, 0, 0, Zone::Fixed("", -3600)), "Mar 01 00:00:00", UTC(2024, 3, 1, 0, 0, 0)},
      // Built first in 1900, which has no 29 February.
      {UTC(2024, 6, 1, 0, 0, 0), "Feb 29 12:00:00", UTC(2024, 3, 1, 12, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Lives for one row only; its destructor restores the former clock before the next row sets
    // its own.
    ClockScope clock(c.now);
    Event e;
    ASSERT_FALSE(Codec().Unmarshal(std::string(R"({"syslog":")") + c.input + "\"}", &e));
    EXPECT_TRUE(e.Syslog.Equal(c.want)) << e.Syslog.ToString();
  }
  // A format that reads a year keeps it.
  ClockScope clock(UTC(2025, 1, 15, 0, 0, 0));
  // The clock says January and the text says December, the very case that would pick the previous
  // year, yet 2019 must survive because the text names it.
  jsonio::JsonReader r(R"("2019 Dec 31")");
  EXPECT_TRUE(StrftimeCodec("%Y %b %d")->DecodeTime(r).Equal(UTC(2019, 12, 31, 0, 0, 0)));
}

// --- Encoding through a record -----------------------------------------------

TEST(TcodecEncodeTest, EachCodecKindThroughTheJsonCodec) {
  // All nine fractional digits are non-zero and distinct, so the output shows where each codec
  // cuts: 123 for milliseconds, 123456 for microseconds and for fractional seconds, all nine for
  // nanoseconds. The digits are dropped, not rounded: 123456789 gives 123456, not 123457.
  const Instant t = UTC(2024, 3, 5, 7, 8, 9, 123456789);
  Event e;
  e.Rfc = UTC(2024, 3, 5, 7, 8, 9, 500000000);
  e.Unix = t;
  e.Ms = t;
  e.Us = t;
  e.Ns = t;
  e.Syslog = t;
  e.Multi = UTC(2024, 3, 5, 7, 8, 9);
  e.Typo = t;
  e.Ptr = Ref<Instant>(t);
  e.Plain = t;
  ErrorOr<std::string> out = Codec().Marshal(e);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The members must appear in the order in which SORVIK_RECORD lists them, as the output is
  // compared as one text.
  EXPECT_EQ(*out, R"({"rfc":"2024-03-05T07:08:09.5Z","unix":1709622489.123456,"ms":1709622489123,)"
                  R"("us":1709622489123456,"ns":1709622489123456789,"syslog":"Mar 05 07:08:09",)"
                  R"("multi":"2024-03-05 07:08:09.000000000","typo":"unixms","ptr":1709622489123,)"
                  R"("plain":"2024-03-05T07:08:09.123456789Z"})");

  // Zero instants: null from the Unix and Glue encoders, text from the others.
  ErrorOr<std::string> zero = Codec().Marshal(Event());
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, R"({"rfc":"0001-01-01T00:00:00Z","unix":null,"ms":null,"us":null,"ns":null,)"
                   R"("syslog":"Jan 01 00:00:00","multi":null,"typo":"unixms","ptr":null,)"
                   R"("plain":"0001-01-01T00:00:00Z"})");
}

TEST(TcodecEncodeTest, RoundTripsEveryCodec) {
  // Written then read back, each codec keeps what its precision allows.
  // (Multi-format fields write the Glue table form, which is for tables,
  // not for reading back; they are left out here.)
  const Instant samples[] = {
      UTC(2024, 3, 5, 7, 8, 9, 123456789),
      UTC(1969, 12, 31, 23, 59, 59, 999999999),
      UTC(1900, 1, 1, 0, 0, 0, 1000),
      Instant::Date(2024, 3, 5, 7, 8, 9, 5000, Zone::Fixed("", -7 * 3600)),
  };
  // The samples cover a time after the epoch, one nanosecond before it, a date far before it with
  // a microsecond fraction, and a zone other than UTC.
  for (const Instant& t : samples) {
    SCOPED_TRACE(t.ToString());
    Event e;
    e.Rfc = e.Unix = e.Ms = e.Us = e.Ns = e.Plain = t;
    e.Ptr = Ref<Instant>(t);
    ErrorOr<std::string> out = Codec().Marshal(e);
    ASSERT_TRUE(out.ok());
    Event back;
    // Decoding goes into a new record, so nothing of the original can hide a member that was not
    // read.
    Error err = Codec().Unmarshal(*out, &back);
    ASSERT_FALSE(err) << err.message() << "\n" << *out;
    const int64_t us = t.UnixMicros();
    EXPECT_TRUE(back.Rfc.Equal(t));
    EXPECT_EQ(back.Unix.UnixMicros(), us);
    // UnixMillis rounds down while the codec cuts toward zero, so the two differ by one before the
    // epoch when there is a remainder. For -1 ns, UnixMillis gives -1 but the codec writes 0,
    // hence the added 1. The 1900 sample, 1000 ns past a whole second, needs it here too.
    EXPECT_EQ(back.Ms.UnixMillis(), t.UnixMillis() + (t.UnixNanos() < 0 && t.UnixNanos() % 1000000 ? 1 : 0));
    // The same correction in microseconds. The 1900 sample needs none here, because its 1000 ns
    // are exactly one microsecond. The "unix" check above takes no correction at all, since that
    // codec agrees with UnixMicros before the epoch as well.
    EXPECT_EQ(back.Us.UnixMicros(), us + (t.UnixNanos() < 0 && t.UnixNanos() % 1000 ? 1 : 0));
    EXPECT_TRUE(back.Ns.Equal(t));
    ASSERT_TRUE(back.Ptr);
    EXPECT_EQ(back.Ptr->UnixMillis(), back.Ms.UnixMillis());
  }
}

TEST(TcodecEncodeTest, OmitEmptyAsksTheTimeEncoders) {
  struct Case {
    tctest::Sparse value;
    const char* want;
  };
  tctest::Sparse set;
  // One second after the epoch, so "ms" is written as 1000.
  set.Ms = UTC(1970, 1, 1, 0, 0, 1);
  set.Ptr = Ref<Instant>(UTC(2024, 3, 5, 7, 8, 9));
  set.Multi = Ref<Instant>(UTC(2024, 3, 5, 7, 8, 9));
  tctest::Sparse zero_ptr;
  // The references are set but hold the zero instant. The time encoders count that as empty, so
  // both members are left out just as unset references are.
  zero_ptr.Ptr = Ref<Instant>(Instant());
  zero_ptr.Multi = Ref<Instant>(Instant());
  // The epoch is not the zero instant.
  tctest::Sparse epoch;
  epoch.Ms = UTC(1970, 1, 1, 0, 0, 0);
  const Case cases[] = {
      {tctest::Sparse(), "{}"},
      {zero_ptr, "{}"},
      {epoch, R"({"ms":0})"},
      {set, R"({"ms":1000,"ptr":"2024-03-05T07:08:09Z","multi":"2024-03-05 07:08:09.000000000"})"},
  };
  for (const Case& c : cases) {
    ErrorOr<std::string> out = Codec().Marshal(c.value);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TcodecPointerTest, ZeroValuesLeaveTheReferenceUnset) {
  struct Case {
    const char* input;
    bool preset;  // the reference holds an instant before decoding
    bool want_set;
    int64_t want_ms;
  };
  // The rows without a preset show that null and "" do not create a target. Those with a preset
  // show that the same inputs clear an existing one. The last row has no "ptr" member, so the
  // preset 7 ms must stay.
  const Case cases[] = {
      {R"({"ptr":null})", false, false, 0},
      {R"({"ptr":""})", false, false, 0},
      {R"({"ptr":1500})", false, true, 1500},
      {R"({"ptr":null})", true, false, 0},
      {R"({"ptr":""})", true, false, 0},
      {R"({"ptr":"2500"})", true, true, 2500},
      {R"({})", true, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Event e;
    if (c.preset) e.Ptr = Ref<Instant>(Instant::FromUnix(0, 7 * kMillisecond));
    // Taken before decoding, to tell afterwards whether the target was written in place or
    // replaced by a new one.
    Instant* before = e.Ptr.get();
    ASSERT_FALSE(Codec().Unmarshal(c.input, &e));
    ASSERT_EQ(static_cast<bool>(e.Ptr), c.want_set);
    if (c.want_set) {
      EXPECT_EQ(e.Ptr->UnixMillis(), c.want_ms);
      // An existing target is written through, not replaced.
      if (c.preset) {
        EXPECT_EQ(e.Ptr.get(), before);
      }
    }
  }
  // A failed decode leaves the reference alone.
  Event e;
  // "x" is no number, so decoding reports an error and the 7 ms set here must still be there
  // afterwards.
  e.Ptr = Ref<Instant>(Instant::FromUnix(0, 7 * kMillisecond));
  EXPECT_TRUE(Codec().Unmarshal(R"({"ptr":"x"})", &e));
  ASSERT_TRUE(e.Ptr);
  EXPECT_EQ(e.Ptr->UnixMillis(), 7);
}

// --- Tags that do not resolve ------------------------------------------------

TEST(TcodecTagTest, FormatsFromStructTag) {
  struct Case {
    const char* tag;
    std::vector<std::string> want;
    const char* error;
  };
  // Only a value that begins with "formats:" is YAML, so "%Y formats: x" stays a single name.
  // "formats:" without a value gives an empty list, but a scalar, a nested list or a mapping in
  // its place is an error. "formats:[a]" has the prefix and fails too: YAML wants a space after
  // the colon, so the text is no mapping.
  const Case cases[] = {
      {"rfc3339", {"rfc3339"}, nullptr},
      {"", {""}, nullptr},
      {"%Y formats: x", {"%Y formats: x"}, nullptr},
      {"formats: [rfc3339, unix]", {"rfc3339", "unix"}, nullptr},
      {"formats: [\"%b %d\", '%H:%M']", {"%b %d", "%H:%M"}, nullptr},
      {"formats:\n  - unix_ms\n  - rfc3339", {"unix_ms", "rfc3339"}, nullptr},
      {"formats: []", {}, nullptr},
      {"formats:", {}, nullptr},
      {"formats: [rfc3339", {}, "failed to unmarshal tag: "},
      {"formats: rfc3339", {}, "failed to unmarshal tag: "},
      {"formats: [[a]]", {}, "failed to unmarshal tag: "},
      {"formats: {a: b}", {}, "failed to unmarshal tag: "},
      {"formats:[a]", {}, "failed to unmarshal tag: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ErrorOr<std::vector<std::string>> got = TimeFormatsFromStructTag(c.tag);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.error().message(), StartsWith(c.error));
      EXPECT_GT(got.error().message().size(), strlen(c.error));  // the YAML cause follows
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TcodecTagTest, BrokenYamlFailsEveryUseOfTheField) {
  tctest::Broken b;
  // The value of "when" is good RFC 3339 text, so the error can only come from the tag.
  Error err = Codec().Unmarshal(R"({"name":"x","when":"2024-03-05T07:08:09Z"})", &b);
  EXPECT_THAT(err.message(), StartsWith("LookupTimeCodec: failed to unmarshal tag: "));
  // Input without the field decodes.
  EXPECT_FALSE(Codec().Unmarshal(R"({"name":"y"})", &b));
  EXPECT_EQ(b.Name, "y");
  // Encoding fails whatever the field holds.
  ErrorOr<std::string> out = Codec().Marshal(tctest::Broken());
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), StartsWith("failed to unmarshal tag: "));
}

TEST(TcodecTagTest, NoFormatsMeansTheStandardCodec) {
  tctest::NoFormats v;
  Error err = Codec().Unmarshal(
      R"({"when":"2024-03-05T07:08:09.25Z","ptr":"2024-03-05T07:08:09Z","empty":"2024-03-05T07:08:10Z"})", &v);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(v.When.Equal(UTC(2024, 3, 5, 7, 8, 9, 250000000)));
  ASSERT_TRUE(v.Ptr);
  EXPECT_TRUE(v.Empty.Equal(UTC(2024, 3, 5, 7, 8, 10)));
  ErrorOr<std::string> written = Codec().Marshal(v);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written,
            R"({"when":"2024-03-05T07:08:09.25Z","ptr":"2024-03-05T07:08:09Z","empty":"2024-03-05T07:08:10Z"})");
  // Strict: an empty text is not a time.
  EXPECT_THAT(Codec().Unmarshal(R"({"when":""})", &v).message(), StartsWith("DecodeTime: "));
  // A number is refused by the standard codec; only the mention of the offending 5 is checked, not
  // the wording.
  EXPECT_THAT(Codec().Unmarshal(R"({"when":5})", &v).message(), HasSubstr("5"));
  // What it writes for an unset reference reads back as unset.
  tctest::NoFormats unset;
  ErrorOr<std::string> out = Codec().Marshal(unset);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"when":"0001-01-01T00:00:00Z","ptr":null,"empty":"0001-01-01T00:00:00Z"})");
  tctest::NoFormats back;
  // Set beforehand so that the null in the text has something to clear; with an unset reference
  // the last check would prove nothing.
  back.Ptr = Ref<Instant>(UTC(2024, 1, 1, 0, 0, 0));
  ASSERT_FALSE(Codec().Unmarshal(*out, &back));
  EXPECT_TRUE(back.When.IsZero());
  EXPECT_FALSE(back.Ptr);
}

TEST(TcodecTagTest, OnlyExactInstantAndRefInstantFieldsAreRewritten) {
  tctest::Untouched u;
  // Both keep the JSON codec's own behaviour: RFC 3339 text and plain text.
  ASSERT_FALSE(Codec().Unmarshal(R"({"defined":"2024-03-05T07:08:09Z","text":"1"})", &u));
  EXPECT_TRUE(u.Defined.Equal(UTC(2024, 3, 5, 7, 8, 9)));
  EXPECT_EQ(u.Text, "1");
  // The unix codec would accept this number. The error shows that the "unix" tag on the field was
  // not applied.
  EXPECT_TRUE(Codec().Unmarshal(R"({"defined":1709622489})", &u));
}

// --- The extension's own registry and tag key ---------------------------------

TEST(TcodecExtensionTest, OwnRegistryAndTagName) {
  ASSERT_FALSE(Init());
  auto registry = std::make_shared<Registry>();
  // The halves differ on purpose: 2.5 is read as seconds and written as milliseconds, 2500, so a
  // mix-up of the two directions would show in the output.
  ASSERT_FALSE(registry->Register("halves", Join(UnixSecondsCodec(), UnixMillisecondsCodec())));
  // The extension's registry comes before the default one.
  ASSERT_FALSE(registry->Register("unix", UnixMicrosecondsCodec()));
  auto ext = std::make_shared<Extension>(registry, "when");
  EXPECT_EQ(ext->TagName(), "when");
  EXPECT_EQ(Extension().TagName(), "tcodec");

  json::CodecOptions opts;
  opts.extensions = {ext};
  json::JsonCodec codec(opts);
  tctest::Custom c;
  ASSERT_FALSE(codec.Unmarshal(R"({"a":2.5,"b":3,"c":4})", &c));
  EXPECT_EQ(c.A.UnixMillis(), 2500);
  EXPECT_EQ(c.B.UnixMicros(), 3);
  // The process-wide extension still serves the default tag key.
  EXPECT_EQ(c.C.UnixMillis(), 4);
  ErrorOr<std::string> out = codec.Marshal(c);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"a":2500,"b":3,"c":4})");

  // Resolution of single names and lists.
  EXPECT_EQ(ext->ResolveSingleCodec("halves"), registry->Lookup("halves"));
  EXPECT_EQ(ext->ResolveSingleCodec("unix_ms"), Lookup("unix_ms"));
  ErrorOr<TimeCodecPtr> none = ext->ResolveCodecs("formats: []");
  ASSERT_TRUE(none.ok());
  // No format is not an error: the result is a null codec, and the field adapters replace it with
  // the standard one.
  EXPECT_EQ(*none, nullptr);
}

// --- Decorators survive the rewrite ---------------------------------------------

// What the decorators saw, reached through the writer's / reader's attachment.
struct Seen {
  std::vector<Instant> encoded;
  int decoded = 0;
};

// Runs the inner encoder, then notes the instant it was given. Being both an encoder and an
// EncoderDecorator, it is found on the binding when the time-codec extension rewrites the field
// and is asked to wrap the new encoder.
class MarkingEncoder : public json::CodecEncoder, public EncoderDecorator {
 public:
  explicit MarkingEncoder(json::EncoderPtr inner) : inner_(std::move(inner)) {}
  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    inner_->Encode(v, w);
    // Null when no Seen is attached to this writer; the encoder then only passes the value on.
    if (Seen* s = w.attached<Seen>()) {
      // is_ref_ must match the field's type, because the untyped pointer leads either to a
      // Ref<Instant> or to an Instant and a wrong cast would read the wrong object. An unset
      // reference gives null and is not recorded.
      const Instant* t = is_ref_ ? static_cast<const Ref<Instant>*>(v)->get() : static_cast<const Instant*>(v);
      if (t != nullptr) s->encoded.push_back(*t);
    }
  }
  // Wraps the encoder passed in and leaves its own inner_ behind, so the replaced encoder does not
  // run as well. The flag is set afresh from `type`, because the new object does not inherit it.
  json::EncoderPtr WrapEncoder(const Type* type, json::EncoderPtr encoder) const override {
    auto m = std::make_shared<MarkingEncoder>(std::move(encoder));
    m->is_ref_ = type == TypeOf<Ref<Instant>>();
    return m;
  }
  bool is_ref_ = false;

 private:
  json::EncoderPtr inner_;
};

// The counterpart for reading. It never looks at the decoded value, so it needs no flag for
// references. It counts calls, including those in which the inner decoder reported an error.
class CountingDecoder : public json::CodecDecoder, public DecoderDecorator {
 public:
  explicit CountingDecoder(json::DecoderPtr inner) : inner_(std::move(inner)) {}
  void Decode(void* v, jsonio::JsonReader& r) const override {
    inner_->Decode(v, r);
    if (Seen* s = r.attached<Seen>()) ++s->decoded;
  }
  json::DecoderPtr WrapDecoder(const Type*, json::DecoderPtr decoder) const override {
    return std::make_shared<CountingDecoder>(std::move(decoder));
  }

 private:
  json::DecoderPtr inner_;
};

// Decorates every field, as the log-event model does with event-time fields,
// before the time-codec extension runs.
class DecoratingExt : public json::CodecExtension {
 public:
  void OnStruct(json::RecordBindings& rb) override {
    for (json::FieldBinding& b : rb.fields) {
      // Held as a MarkingEncoder at first, since is_ref_ has to be set before the object goes into
      // the binding as a plain encoder pointer.
      auto m = std::make_shared<MarkingEncoder>(b.encoder);
      m->is_ref_ = b.field.type == TypeOf<Ref<Instant>>();
      b.encoder = m;
      b.decoder = std::make_shared<CountingDecoder>(b.decoder);
    }
  }
};

TEST(TcodecExtensionTest, DecoratorsInPlaceWrapTheNewCodecs) {
  ASSERT_FALSE(Init());
  json::CodecOptions opts;
  // The order matters: the decorators must be on the bindings before the time-codec extension
  // looks for them. The extension from Init() uses the same tag key, so a field can be rewritten
  // twice, but as wrapping drops the former inner encoder, each value is still recorded once.
  opts.extensions = {std::make_shared<DecoratingExt>(), std::make_shared<Extension>()};
  json::JsonCodec codec(opts);

  tctest::Decorated d;
  d.When = UTC(2024, 3, 5, 7, 8, 9, 123000000);
  d.Ptr = Ref<Instant>(UTC(2024, 3, 5, 7, 8, 9, 500000000));
  Seen seen;
  jsonio::JsonWriter w;
  w.SetAttachment(jsonio::Attachment::Of(&seen));
  codec.Encode(ConstValueRef::Of(d), w);
  ASSERT_FALSE(w.error());
  // The time codecs' output, and the decorators still ran.
  EXPECT_EQ(w.buffer(), R"({"when":1709622489123,"ptr":1709622489.5})");
  ASSERT_EQ(seen.encoded.size(), 2u);
  EXPECT_TRUE(seen.encoded[0].Equal(d.When));
  EXPECT_TRUE(seen.encoded[1].Equal(*d.Ptr));

  jsonio::JsonReader* r = codec.BorrowReader(R"({"when":"1000","ptr":2})");
  r->SetAttachment(jsonio::Attachment::Of(&seen));
  tctest::Decorated back;
  codec.Decode(*r, ValueRef::Of(back));
  // An EXPECT rather than an ASSERT, so the test goes on and hands the reader back even on
  // failure. The check has to come before ReturnReader, after which the reader must not be used.
  EXPECT_FALSE(r->failed());
  codec.ReturnReader(r);
  // One call for each of the two fields; encoding does not touch this counter.
  EXPECT_EQ(seen.decoded, 2);
  EXPECT_EQ(back.When.UnixMillis(), 1000);
  ASSERT_TRUE(back.Ptr);
  EXPECT_EQ(back.Ptr->Unix(), 2);
}

// --- Codecs on their own ---------------------------------------------------------

std::string EncodeWith(const TimeEncoder& enc, const Instant& t) {
  jsonio::JsonWriter w;
  enc.EncodeTime(t, w);
  return w.error() ? "error: " + w.error().message() : w.buffer();
}

TEST(TcodecLayoutTest, RFC3339Family) {
  const Instant t = Instant::Date(2024, 3, 5, 7, 8, 9, 500000000, Zone::Fixed("", 5 * 3600 + 1800));
  const Instant whole = UTC(2024, 3, 5, 7, 8, 9);
  struct Case {
    const char* layout;
    Instant t;
    const char* want;
  };
  // Nines are an upper limit and zeros a fixed width: .5 stays ".5" under nine nines but becomes
  // ".500" under three zeros, and a whole second has no fraction under nines but nine zeros under
  // nine zeros. Surplus digits are cut, so .123456789 gives ".123". A stray letter among the nines
  // makes the whole layout unsupported.
  const Case cases[] = {
      {kLayoutRFC3339, t, R"("2024-03-05T07:08:09+05:30")"},
      {kLayoutRFC3339Nano, t, R"("2024-03-05T07:08:09.5+05:30")"},
      {kLayoutRFC3339Nano, whole, R"("2024-03-05T07:08:09Z")"},
      {"2006-01-02T15:04:05.999Z07:00", UTC(2024, 3, 5, 7, 8, 9, 123456789), R"("2024-03-05T07:08:09.123Z")"},
      {"2006-01-02T15:04:05.000Z07:00", t, R"("2024-03-05T07:08:09.500+05:30")"},
      {"2006-01-02T15:04:05.000000000Z07:00", whole, R"("2024-03-05T07:08:09.000000000Z")"},
      {kLayoutRFC3339, Instant(), R"("0001-01-01T00:00:00Z")"},
      {"2006-01-02 15:04:05", t, R"(error: unsupported time layout "2006-01-02 15:04:05")"},
      {"2006-01-02T15:04:05.99x9Z07:00", t, "error: unsupported time layout \"2006-01-02T15:04:05.99x9Z07:00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(EncodeWith(*LayoutCodec(c.layout), c.t), c.want);
  }
  // Reading accepts a fraction whatever the layout writes.
  jsonio::JsonReader r(R"("2024-03-05T07:08:09.25Z")");
  EXPECT_TRUE(LayoutCodec(kLayoutRFC3339)->DecodeTime(r).Equal(UTC(2024, 3, 5, 7, 8, 9, 250000000)));
  EXPECT_FALSE(r.failed());
  jsonio::JsonReader bad(R"("2024-03-05T07:08:09Z")");
  // The returned instant is ignored, as it means nothing beside an error. The input is valid RFC
  // 3339, so the error is due to the layout alone.
  LayoutCodec("Jan 2")->DecodeTime(bad);
  EXPECT_THAT(bad.error().message(), StartsWith(R"(DecodeTime: unsupported time layout "Jan 2")"));
}

TEST(TcodecStrftimeTest, WritesFormatsThatNeedEscaping) {
  const Instant t = UTC(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(EncodeWith(*StrftimeCodec("%Y-%m-%d"), t), R"("2024-03-05")");
  // The format contains quotes, a tab through %t and a closing backslash, all of which must be
  // escaped to keep the output a valid JSON string.
  EXPECT_EQ(EncodeWith(*StrftimeCodec("\"%H\"%t\\"), t), R"("\"07\"\t\\")");
  jsonio::JsonWriter w;
  w.WriteArrayStart();
  // Written inside an array, to check that the escaped text also fits into output already begun.
  StrftimeCodec("%n%d")->EncodeTime(t, w);
  w.WriteArrayEnd();
  EXPECT_EQ(w.buffer(), R"(["\n05"])");
}

TEST(TcodecUnixTest, BeyondSixtyFourBitNanosecondsIsNeverWrapped) {
  // 2300 is past the last nanosecond count a signed 64-bit integer holds.
  const Instant late = UTC(2300, 1, 1, 0, 0, 0, 5);
  // This count is above 9223372036854775807, so the encoder must write it without squeezing it
  // into a signed 64-bit integer.
  EXPECT_EQ(EncodeWith(*UnixNanosecondsCodec(), late), "10413792000000000005");
  EXPECT_EQ(EncodeWith(*UnixMillisecondsCodec(), late), "10413792000000");
  // The 5 ns are below the codec's microsecond precision, so no fraction is written.
  EXPECT_EQ(EncodeWith(*UnixSecondsCodec(), late), "10413792000");
  // Reading it back as nanoseconds does not fit: an error, not another date.
  jsonio::JsonReader r("10413792000000000005");
  UnixNanosecondsCodec()->DecodeTime(r);
  EXPECT_THAT(r.error().message(), StartsWith("ReadUnixTimestamp: "));
  // Milliseconds and seconds of the same instant read back exactly.
  jsonio::JsonReader ms("10413792000000");
  EXPECT_TRUE(UnixMillisecondsCodec()->DecodeTime(ms).Equal(UTC(2300, 1, 1, 0, 0, 0)));
  jsonio::JsonReader s("10413792000.25");
  EXPECT_TRUE(UnixSecondsCodec()->DecodeTime(s).Equal(UTC(2300, 1, 1, 0, 0, 0, 250000000)));
  // The extremes of a signed count of milliseconds.
  jsonio::JsonReader lo("-9223372036854775808");
  const Instant lowest = UnixMillisecondsCodec()->DecodeTime(lo);
  // -9223372036854775808 ms is -9223372036854775.808 s. The seconds round down to
  // -9223372036854776 and the nanoseconds count upward from there, which leaves 0.192 s.
  EXPECT_EQ(lowest.Unix(), -9223372036854776);
  EXPECT_EQ(lowest.Nanosecond(), 192000000);
  EXPECT_TRUE(jsonio::OkOrEndOfInput(lo.error()));
  // One more than the largest signed 64-bit value, so it has to be refused.
  jsonio::JsonReader hi("9223372036854775808");
  UnixMillisecondsCodec()->DecodeTime(hi);
  EXPECT_TRUE(hi.failed());
}

TEST(TcodecUnixTest, UnixSeconds) {
  struct Case {
    double seconds;
    int64_t want_micros;
    bool zero;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero seconds is the epoch, not the zero instant, so its `zero` is false. -0.0000009 is -0.9
  // microseconds and becomes 0; rounding down would give -1. 1e300 is finite, but its microsecond
  // count does not fit in 64 bits, so it is treated like the infinities.
  const Case cases[] = {
      {0, 0, false},           {1.5, 1500000, false},
      {-1.5, -1500000, false}, {1709622489.123456789, 1709622489123456, false},
      {-0.0000009, 0, false},  // toward zero
      {nan, 0, true},          {inf, 0, true},
      {-inf, 0, true},         {1e300, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Instant t = UnixSeconds(c.seconds);
    EXPECT_EQ(t.IsZero(), c.zero);
    // The zero instant stands for "no value" here, so its microseconds are not compared.
    if (!c.zero) {
      EXPECT_EQ(t.UnixMicros(), c.want_micros);
      EXPECT_EQ(t.Zone(), Zone::Local());
    }
  }
}

// --- Registries, Join and Split ---------------------------------------------------

TEST(TcodecRegistryTest, RegisterLookupExtend) {
  Registry r;
  EXPECT_EQ(r.Lookup("unix"), nullptr);
  EXPECT_EQ(r.Register("x", nullptr).message(), "nil codec");
  EXPECT_EQ(r.Register("", UnixSecondsCodec()).message(), "anonymous time codec");
  TimeCodecPtr first = UnixSecondsCodec();
  EXPECT_FALSE(r.Register("unix", first));
  EXPECT_EQ(r.Register("unix", UnixMillisecondsCodec()).message(), "duplicate time codec unix");
  // The refused duplicate must not have replaced the first codec.
  EXPECT_EQ(r.Lookup("unix"), first);

  Registry a, b;
  TimeCodecPtr from_a = UnixMillisecondsCodec(), from_b = UnixNanosecondsCodec();
  ASSERT_FALSE(a.Register("unix", from_a));
  ASSERT_FALSE(a.Register("only_a", from_a));
  ASSERT_FALSE(b.Register("unix", from_b));
  // The cast is needed because a bare nullptr has no pointee type from which the template could
  // deduce R.
  r.Extend(&a, static_cast<const Registry*>(nullptr), &b);
  EXPECT_EQ(r.Lookup("unix"), from_b);  // later arguments overwrite, silently
  EXPECT_EQ(r.Lookup("only_a"), from_a);
  // "unix" was overwritten and "only_a" added, which makes two entries.
  EXPECT_EQ(r.size(), 2u);

  ASSERT_FALSE(Init());
  for (const char* name : {"rfc3339", "unix", "unix_ms", "unix_us", "unix_ns"}) {
    EXPECT_NE(Lookup(name), nullptr) << name;
  }
  // An exact count, so no other test in this program may add codecs to the default registry.
  EXPECT_EQ(DefaultRegistry().size(), 5u);
  EXPECT_EQ(Lookup("unixms"), nullptr);
  // Init is idempotent, and its extension serves every codec, the default
  // one included.
  ASSERT_FALSE(Init());
  EXPECT_EQ(DefaultRegistry().size(), 5u);
  Event e;
  ASSERT_FALSE(json::Unmarshal(R"({"ms":1500})", &e));
  EXPECT_EQ(e.Ms.UnixMillis(), 1500);
}

// The suite name ends in DeathTest so that GoogleTest runs it before the other suites, as it
// advises for tests that start child processes.
TEST(TcodecRegistryDeathTest, MustRegisterStopsTheProgram) {
  Registry r;
  r.MustRegister("unix", UnixSecondsCodec());
  // The call runs in a child process, so its exit does not end the test and `r` here is unchanged.
  // The last argument is matched against what the child prints to standard error.
  EXPECT_EXIT(r.MustRegister("unix", UnixSecondsCodec()), ::testing::ExitedWithCode(2), "duplicate time codec unix");
  EXPECT_EXIT(r.MustRegister("", UnixSecondsCodec()), ::testing::ExitedWithCode(2), "anonymous time codec");
}

TEST(TcodecJoinTest, JoinKeepsTheRightHalves) {
  auto dec = [](int64_t sec) {
    return std::make_shared<TimeDecoderFunc>([sec](jsonio::JsonReader& r) {
      // A decoder has to consume its value even when it ignores the content, or the reader would
      // stay in front of it.
      r.Skip();
      return Instant::FromUnix(sec, 0);
    });
  };
  auto enc = [](const char* text) {
    return std::make_shared<TimeEncoderFunc>([text](const Instant&, jsonio::JsonWriter& w) { w.WriteString(text); });
  };
  TimeCodecPtr first = Join(dec(1), enc("first"));
  TimeCodecPtr second = Join(dec(2), enc("second"));
  // Both arguments are complete codecs, so each has a half that must not be used: the encoder of
  // `first` and the decoder of `second`.
  TimeCodecPtr joined = Join(first, second);
  jsonio::JsonReader r("0");
  EXPECT_EQ(joined->DecodeTime(r).Unix(), 1);
  EXPECT_EQ(EncodeWith(*joined, Instant()), R"("second")");

  auto [d, e] = Split(joined);
  // Pointer equality shows that Join took the half itself and did not wrap the whole joined codec
  // once more.
  EXPECT_EQ(d, Split(first).first);
  EXPECT_EQ(e, Split(second).second);
  TimeCodecPtr plain = UnixSecondsCodec();
  auto [pd, pe] = Split(plain);
  EXPECT_EQ(pd, plain);
  EXPECT_EQ(pe, plain);
  auto [nd, ne] = Split(nullptr);
  EXPECT_EQ(nd, nullptr);
  EXPECT_EQ(ne, nullptr);
  // A missing half is the standard codec.
  EXPECT_EQ(EncodeWith(*Join(dec(1), nullptr), UTC(2024, 3, 5, 7, 8, 9)), R"("2024-03-05T07:08:09Z")");
}

TEST(TcodecMultipleTest, OwnReaderAndEdgeCases) {
  // A reader lent by no codec borrows from the default configuration.
  TimeCodecPtr multi = MultipleFormatCodec({UnixMillisecondsCodec(), StrftimeCodec("%Y-%m-%d")});
  jsonio::JsonReader r(R"(["2024-03-05", 5, "x"])");
  // ReadArray moves on to the next element and must be called before each one, so it also checks
  // that the previous value was consumed completely.
  ASSERT_TRUE(r.ReadArray());
  EXPECT_TRUE(multi->DecodeTime(r).Equal(UTC(2024, 3, 5, 0, 0, 0)));
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(multi->DecodeTime(r).UnixMillis(), 5);
  ASSERT_TRUE(r.ReadArray());
  // "x" is neither a number nor a date. The error wanted is that of the strftime codec, the last
  // in the list, not that of the milliseconds codec tried before it.
  multi->DecodeTime(r);
  EXPECT_THAT(r.error().message(), StartsWith("DecodeTime: failed to parse"));

  // One codec: delegated as it is.
  jsonio::JsonReader one("\"x\"");
  MultipleFormatCodec({UnixMillisecondsCodec()})->DecodeTime(one);
  EXPECT_THAT(one.error().message(), StartsWith("ReadUnixTimestamp: "));
  // None: an error rather than a silent zero.
  jsonio::JsonReader none("5");
  MultipleFormatCodec({})->DecodeTime(none);
  EXPECT_TRUE(none.failed());
  // Malformed JSON is the reader's own error.
  jsonio::JsonReader bad("[1,");
  // The array is cut off, so the value cannot be captured as a whole for the codecs to try.
  MultipleFormatCodec({UnixMillisecondsCodec(), StdCodec()})->DecodeTime(bad);
  EXPECT_TRUE(bad.failed());
}

}  // namespace
}  // namespace sorvik::tcodec
