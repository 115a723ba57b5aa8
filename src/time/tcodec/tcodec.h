// Time codecs: how instants travel through JSON.
//
// A time codec reads an instant from one JSON value and writes one back.
// Codecs live in registries under short names; the default registry holds
//
//   "rfc3339"  RFC 3339 text; writes up to nine fractional digits
//   "unix"     seconds since the epoch, fractional (microsecond precision)
//   "unix_ms"  whole milliseconds since the epoch
//   "unix_us"  whole microseconds since the epoch
//   "unix_ns"  whole nanoseconds since the epoch
//
// A record field of type Instant or Ref<Instant> picks its codec with the
// tag `tcodec:"<name>"`. A name that no registry knows is a strftime format
// (time/strftime), so `tcodec:"%b %d %H:%M:%S"` works, and so does a
// misspelt name, which then only accepts its own literal text. Several
// formats may be listed as YAML, `tcodec:"formats: [rfc3339, unix]"`: reading
// tries them in order, writing uses the Glue timestamp form
// ("2024-03-05 07:08:09.000000000"), so a table gets one shape whatever the
// input looked like.
//
// The Extension reads the tag when a JsonCodec first describes a record
// type, and installs a CodecDecoder and CodecEncoder on the field; a tag
// that cannot be read (broken YAML) surfaces when the field is used: decoding
// input that holds it reports "LookupTimeCodec", encoding fails.
//
// Reading, common to every codec but the standard one: a JSON string is
// parsed; an empty string and null are the zero instant (the unset value);
// numbers are accepted only by the Unix codecs; anything else is the error
// "invalid JSON value". Errors are reported on the JsonReader with the
// operation "DecodeTime" (layout, strftime and standard codecs),
// "ReadUnixSeconds" ("unix") or "ReadUnixTimestamp" ("unix_ms", "unix_us",
// "unix_ns").
//
// Start-up: Init() registers one Extension (tag "tcodec", no registry of
// its own) with every JsonCodec. Registries
// change only at start-up and are then read without locks; codecs hold no
// mutable state and serve any number of threads.
#ifndef SORVIK_TIME_TCODEC_TCODEC_H_
#define SORVIK_TIME_TCODEC_TCODEC_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/errors.h"
#include "core/instant/instant.h"
#include "core/json/json.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/types/types.h"

namespace sorvik::tcodec {

// Reads one JSON value as an instant. Problems are reported on the reader;
// the instant returned beside a reported error carries no meaning.
class TimeDecoder {
 public:
  virtual ~TimeDecoder() = default;
  virtual Instant DecodeTime(jsonio::JsonReader& r) const = 0;
};

// Writes an instant as one JSON value.
class TimeEncoder {
 public:
  virtual ~TimeEncoder() = default;
  virtual void EncodeTime(const Instant& t, jsonio::JsonWriter& w) const = 0;
};

// Both directions.
class TimeCodec : public TimeDecoder, public TimeEncoder {};

using TimeDecoderPtr = std::shared_ptr<const TimeDecoder>;
using TimeEncoderPtr = std::shared_ptr<const TimeEncoder>;
using TimeCodecPtr = std::shared_ptr<const TimeCodec>;

// Function forms.
class TimeDecoderFunc : public TimeDecoder {
 public:
  explicit TimeDecoderFunc(std::function<Instant(jsonio::JsonReader&)> fn) : fn_(std::move(fn)) {}
  Instant DecodeTime(jsonio::JsonReader& r) const override { return fn_(r); }

 private:
  std::function<Instant(jsonio::JsonReader&)> fn_;
};

class TimeEncoderFunc : public TimeEncoder {
 public:
  explicit TimeEncoderFunc(std::function<void(const Instant&, jsonio::JsonWriter&)> fn) : fn_(std::move(fn)) {}
  void EncodeTime(const Instant& t, jsonio::JsonWriter& w) const override { fn_(t, w); }

 private:
  std::function<void(const Instant&, jsonio::JsonWriter&)> fn_;
};

// Implemented by a field decoder or encoder that another extension put in
// place before the time-codec Extension rewrites the field, and that wants
// to keep its behaviour around the time codec's one (the event-time encoder
// of the log-event model is one). The Extension finds them with dynamic_cast
// on the binding's current decoder / encoder and calls Wrap* with the
// field's type and the new time decoder / encoder; the result is installed.
class DecoderDecorator {
 public:
  virtual ~DecoderDecorator() = default;
  virtual json::DecoderPtr WrapDecoder(const Type* type, json::DecoderPtr decoder) const = 0;
};

class EncoderDecorator {
 public:
  virtual ~EncoderDecorator() = default;
  virtual json::EncoderPtr WrapEncoder(const Type* type, json::EncoderPtr encoder) const = 0;
};

// --- Registries --------------------------------------------------------------

// Time codecs by name. An empty registry is usable. Not locked: change it
// at start-up only, then read it from any number of threads.
class Registry {
 public:
  // Fails with "nil codec", "anonymous time codec" (empty name) or
  // "duplicate time codec <name>".
  Error Register(std::string_view name, TimeCodecPtr codec);
  // As Register; a failure prints the error and exits with status 2.
  void MustRegister(std::string_view name, TimeCodecPtr codec);
  // The codec registered under `name`, or null.
  TimeCodecPtr Lookup(std::string_view name) const;
  // Copies every entry of each non-null registry, in argument order,
  // overwriting entries of the same name.
  void Extend(std::initializer_list<const Registry*> others);
  template <class... R>
  void Extend(const R*... others) {
    Extend({static_cast<const Registry*>(others)...});
  }

  size_t size() const { return codecs_.size(); }

 private:
  std::map<std::string, TimeCodecPtr, std::less<>> codecs_;
};

// The default registry, holding the five built-in codecs from first use.
Registry& DefaultRegistry();
// Lookup on the default registry.
TimeCodecPtr Lookup(std::string_view name);

// --- Codecs ------------------------------------------------------------------

// Layouts in the reference-time notation of layouts ("2006-01-02T15:04:05").
inline constexpr char kLayoutRFC3339[] = "2006-01-02T15:04:05Z07:00";
inline constexpr char kLayoutRFC3339Nano[] = "2006-01-02T15:04:05.999999999Z07:00";

// The standard codec: RFC 3339 text with up to nine fractional digits,
// written straight into the writer's buffer (the zero instant like any
// other). Reading is strict: the value must be an RFC 3339 string, an empty
// one included; null reads as the zero instant.
TimeCodecPtr StdCodec();

// A codec over a layout. The layouts supported are the RFC 3339 family,
// which is all this system uses:
//   "2006-01-02T15:04:05Z07:00"            no fraction written
//   "2006-01-02T15:04:05.999999999Z07:00"  up to n digits (n nines, 1-9),
//                                          trailing zeros dropped
//   "2006-01-02T15:04:05.000000000Z07:00"  exactly n digits (n zeros, 1-9)
// Writing uses the instant's own zone ("Z" for a zero offset). Reading
// accepts any RFC 3339 date-time whatever the layout's fraction (a fraction
// of any length may follow the seconds). Any other layout gives a codec that
// reports `unsupported time layout "<layout>"` on every use, rather than
// reading or writing something else.
TimeCodecPtr LayoutCodec(std::string_view layout);

// A codec over a strftime format. Reading uses strftime::Parse (UTC unless
// the input names a zone). When the text gave no year (the parser leaves
// 1900), the year is the current one from the package clock, in UTC, or the
// previous one when it is January now and the parsed month is later: logs
// without years written in December are read in January. Writing uses
// strftime::Format.
TimeCodecPtr StrftimeCodec(std::string_view format);

// Fractional seconds since the epoch, to the microsecond: reads a JSON
// number or a string holding a decimal number; writes a JSON number, null
// for the zero instant.
TimeCodecPtr UnixSecondsCodec();
// Whole milliseconds / microseconds / nanoseconds since the epoch: read
// from a JSON number or a string holding a decimal number (fractions of the
// unit dropped, toward zero); written as a JSON integer, null for the zero
// instant. Values that do not fit a signed 64-bit count of units are
// reported as errors, not wrapped.
TimeCodecPtr UnixMillisecondsCodec();
TimeCodecPtr UnixMicrosecondsCodec();
TimeCodecPtr UnixNanosecondsCodec();

// The instant `seconds` after 1970-01-01 UTC, truncated toward zero to whole
// microseconds, in the local zone. The zero instant for NaN, infinities and
// magnitudes whose microsecond count does not fit in 64 bits.
Instant UnixSeconds(double seconds);

// The package clock that the strftime codecs read "now" from (the system
// clock by default). For tests: replace it before any decoding starts and
// put the previous one back afterwards.
using ClockFunc = Instant (*)();
ClockFunc SetClock(ClockFunc clock);

// A codec that decodes with `decoder` and encodes with `encoder`. Joined
// codecs given as either half contribute only that half. A null half is
// the standard codec.
TimeCodecPtr Join(TimeDecoderPtr decoder, TimeEncoderPtr encoder);
// The halves of a joined codec; any other codec twice; nulls for null.
std::pair<TimeDecoderPtr, TimeEncoderPtr> Split(TimeCodecPtr codec);

// Decodes with the first of `codecs` that accepts the value and encodes
// with `encoder` (the Glue timestamp encoder when null). The value's bytes
// are captured once and re-read by a reader borrowed from the pool of the
// JsonCodec that lent the outer reader (the default codec otherwise). When
// every codec fails, the error of the last one is reported.
TimeCodecPtr MultipleFormatCodec(std::vector<TimeCodecPtr> codecs, TimeEncoderPtr encoder = nullptr);

// The Glue timestamp encoder (package gluetimestamp) as a TimeEncoder.
TimeEncoderPtr GlueTimestampEncoder();

// --- Field adapters ----------------------------------------------------------

// A CodecDecoder for a field of type Instant or Ref<Instant> (null for any
// other type). A null decoder is the standard codec. For Ref<Instant>: the
// zero instant (null, "") leaves the reference unset, or clears it.
json::DecoderPtr NewTimeDecoder(TimeDecoderPtr decoder, const Type* type);
// A CodecEncoder likewise. Empty (for omit-empty) when the instant is zero
// or the reference unset; an unset reference is written as null.
json::EncoderPtr NewTimeEncoder(TimeEncoderPtr encoder, const Type* type);

// The list of codec names or formats in a tag value: a value that begins
// with "formats:" is a YAML document {formats: [...]}; any other value (the
// empty one included) is a list of itself alone. A YAML error is
// "failed to unmarshal tag: <cause>".
ErrorOr<std::vector<std::string>> TimeFormatsFromStructTag(std::string_view tag);

// --- The codec extension -----------------------------------------------------

// Rewrites the bindings of record fields of type exactly Instant or
// Ref<Instant> that carry the tag key (an empty value counts): the field
// gets the tag's codec, with any DecoderDecorator / EncoderDecorator already
// on the binding kept around it. Fields without the tag are left alone.
class Extension : public json::CodecExtension {
 public:
  // `codecs` is consulted before the default registry; `tag_name` empty
  // means "tcodec".
  explicit Extension(std::shared_ptr<const Registry> codecs = nullptr, std::string tag_name = {});

  const std::shared_ptr<const Registry>& Codecs() const { return codecs_; }
  // The effective tag key.
  std::string_view TagName() const;

  void OnStruct(json::RecordBindings& bindings) override;

  // The codec for a tag value: null when the value lists no format, one
  // codec for one name, a MultipleFormatCodec with the Glue timestamp
  // encoder for several; errors come from TimeFormatsFromStructTag.
  ErrorOr<TimeCodecPtr> ResolveCodecs(std::string_view tag) const;
  // The extension's registry, then the default one, then StrftimeCodec.
  // The empty name is the standard codec: as a format it would write every
  // instant as an empty text.
  TimeCodecPtr ResolveSingleCodec(std::string_view name) const;

 private:
  std::shared_ptr<const Registry> codecs_;
  std::string tag_name_;
};

// Start-up step: fills the default registry with its five codecs (which
// are otherwise there from its first use), then registers one Extension (no
// registry, tag "tcodec") with every JsonCodec. Cannot fail; a second call
// changes nothing.
Error Init();

}  // namespace sorvik::tcodec

#endif  // SORVIK_TIME_TCODEC_TCODEC_H_
