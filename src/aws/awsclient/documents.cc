/*
 * Turns short JSON, XML and timestamp texts into plain values, keeping no state between calls. One
 * JSON object becomes a map of names to kind and text, which the string lookup then queries;
 * nested values stay raw so that a second parse can open them. The XML lookup is a forward text
 * search that builds no tree, and decodes the body of the first match. Timestamps are rewritten to
 * the form the shared instant parser takes, parsed, then range-checked before conversion to the
 * clock's type.
 */
#include "aws/awsclient/documents.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "core/instant/instant.h"
#include "core/jsonio/reader.h"
#include "core/strings/strings.h"

namespace sorvik::awsclient {

ErrorOr<std::map<std::string, JsonField>> ParseJsonObject(std::string_view document) {
  jsonio::JsonReader reader(document);
  if (reader.WhatIsNext() != jsonio::ValueType::kObject) return Error::New("document is not a JSON object");
  std::map<std::string, JsonField> out;
  std::string_view key;
  while (reader.ReadObject(&key)) {
    // The map needs an owned name, and the copy is taken before the reader moves on to the value.
    std::string name(key);
    JsonField field;
    switch (reader.WhatIsNext()) {
      case jsonio::ValueType::kString:
        field.kind = JsonKind::kString;
        field.text = std::string(reader.ReadString());
        break;
      case jsonio::ValueType::kNumber:
        field.kind = JsonKind::kNumber;
        field.text = std::string(reader.ReadNumberText());
        break;
      case jsonio::ValueType::kBool:
        field.kind = JsonKind::kBool;
        field.text = reader.ReadBool() ? "true" : "false";
        break;
      case jsonio::ValueType::kNull:
        field.kind = JsonKind::kNull;
        reader.ReadNull();
        break;
      case jsonio::ValueType::kObject:
      case jsonio::ValueType::kArray:
        // The kind is read before the skip, which consumes the value and moves the reader to
        // whatever follows it.
        field.kind = reader.WhatIsNext() == jsonio::ValueType::kObject ? JsonKind::kObject : JsonKind::kArray;
        field.text = std::string(reader.SkipAndReturnBytes());
        break;
      default: reader.ReportError("ReadObject", "invalid value"); break;
    }
    // Checked before the store, so a value that failed to parse does not enter the map.
    if (reader.failed()) break;
    // Assignment through the index overwrites an earlier member of the same name; an insert would
    // keep the first one instead.
    out[name] = std::move(field);
  }
  // The loop also ends when a value fails to parse, so leaving it does not prove that the object
  // was complete.
  if (reader.failed() || !jsonio::OkOrEndOfInput(reader.error()))
    // The reader's own message quotes the bytes around the fault, which
    // may be a secret; only the offset is kept.
    return Errorf("malformed JSON document at byte {}", reader.InputOffset());
  if (!reader.AtEnd()) return Error::New("unexpected data after the JSON object");
  return out;
}

// A missing member and one of another kind both give nullopt, so callers cannot tell them apart;
// an empty string still comes back as a value.
std::optional<std::string> JsonString(const std::map<std::string, JsonField>& object, const std::string& name) {
  auto it = object.find(name);
  if (it == object.end() || it->second.kind != JsonKind::kString) return std::nullopt;
  return it->second.text;
}

std::optional<std::string> XmlElement(std::string_view xml, std::string_view name) {
  size_t pos = 0;
  while (true) {
    size_t open = xml.find('<', pos);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view rest = xml.substr(open + 1);
    // Moving past this '<' before any continue guarantees progress: the next search starts at the
    // following character.
    pos = open + 1;
    // The length test keeps the read of the character after the name in range.
    if (!rest.starts_with(name) || rest.size() <= name.size()) continue;
    char after = rest[name.size()];
    // The name must end here, so a search for AccessKeyId passes over <AccessKeyIdX>.
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
    size_t tag_end = xml.find('>', open);
    if (tag_end == std::string_view::npos) return std::nullopt;
    if (xml[tag_end - 1] == '/') return std::string();  // <name/>
    std::string closing = fmt::format("</{}>", name);
    size_t close = xml.find(closing, tag_end + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // For "<A>hi</A>" tag_end is 2 and close is 5, so the body starts at 3 and is 5 - 2 - 1 = 2
    // characters long.
    std::string_view body = xml.substr(tag_end + 1, close - tag_end - 1);
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body.substr(i).starts_with("<![CDATA[")) {
        size_t end = body.find("]]>", i);
        if (end == std::string_view::npos) return std::nullopt;
        out += body.substr(i + 9, end - i - 9);
        // The opening marker is 9 characters long. In "<![CDATA[x<y]]>" end is 12, so 3 characters
        // are copied and i becomes 14, the final '>', which the loop's increment then steps over.
        i = end + 2;
        continue;
      }
      if (body[i] != '&') {
        out += body[i];
        continue;
      }
      size_t semi = body.find(';', i);
      // A bare '&' fails the whole lookup; partly decoded text is not returned.
      if (semi == std::string_view::npos) return std::nullopt;
      std::string_view ent = body.substr(i + 1, semi - i - 1);
      if (ent == "amp")
        out += '&';
      else if (ent == "lt")
        out += '<';
      else if (ent == "gt")
        out += '>';
      else if (ent == "quot")
        out += '"';
      else if (ent == "apos")
        out += '\'';
      else if (ent.starts_with("#")) {
        unsigned long cp = 0;
        bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        std::string_view digits = ent.substr(hex ? 2 : 1);
        // Catches "&#;" and "&#x;", which would otherwise decode to code point 0.
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
          const auto u = static_cast<unsigned char>(c);
          if (hex ? !std::isxdigit(u) : !std::isdigit(u)) return std::nullopt;
          // Decimal digits have the same value in hex, so one helper serves both bases; the check
          // above has already refused other characters.
          const auto digit = static_cast<unsigned long>(strings::HexDigitValue(c));
          // For "#x42" cp goes 4, then 4 * 16 + 2 = 66, the letter B.
          cp = cp * (hex ? 16 : 10) + digit;
          // Checked per digit: a long reference must not overflow.
          if (cp > 0x10FFFF) return std::nullopt;
        }
        // Encodes the code point as UTF-8 in one to four bytes. For "&#233;" the two-byte branch
        // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
      } else {
        return std::nullopt;
      }
      i = semi;
    }
    return out;
  }
}

ErrorOr<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  // Quotes the caller's text, not the rewritten copy below.
  auto bad = [&] { return Errorf("invalid timestamp {:?}", std::string(text)); };
  // AWS's forms beyond RFC 3339's own reader: a 't' or a blank between date
  // and time, a lower-case 'z', "UTC" for 'Z' (older AWS CLI versions wrote
  // SSO token expiry times so) and a leap second, which counts as the
  // second after :59. A comma before the fraction, which that reader also
  // takes, is no AWS form.
  std::string rfc3339(text);
  // Index 10 is the character right after a ten-character date such as "2024-01-02".
  if (rfc3339.size() > 10 && (rfc3339[10] == 't' || rfc3339[10] == ' ')) rfc3339[10] = 'T';
  if (rfc3339.ends_with("UTC")) {
    rfc3339.replace(rfc3339.size() - 3, 3, "Z");
  } else if (rfc3339.ends_with('z')) {
    rfc3339.back() = 'Z';
  }
  if (rfc3339.size() > 19 && rfc3339[19] == ',') return bad();
  // Index 16 is the colon before the seconds. The parser is given :59 and the second is added back
  // afterwards, so 03:03:60 becomes 03:03:59 plus one, which is 03:04:00.
  const bool leap_second = rfc3339.size() > 19 && rfc3339.compare(16, 3, ":60") == 0;
  if (leap_second) rfc3339.replace(17, 2, "59");
  auto instant = Instant::ParseRFC3339(rfc3339);
  if (!instant.ok()) return bad();
  const int64_t seconds = instant->Unix() + (leap_second ? 1 : 0);
  // The clock counts nanoseconds in 64 bits (years 1678 to 2261 fit whole);
  // an instant it cannot hold is refused rather than wrapped.
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1;
  // The limit lies a whole second inside the clock's range, which leaves room for the fraction
  // added below.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return bad();
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(instant->Nanosecond())));
}

}  // namespace sorvik::awsclient
