#include "aws/awsclient/documents.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "core/jsonio/reader.h"
#include "core/strings/strings.h"

namespace sorvik::awsclient {

ErrorOr<std::map<std::string, JsonField>> ParseJsonObject(std::string_view document) {
  jsonio::JsonReader reader(document);
  if (reader.WhatIsNext() != jsonio::ValueType::kObject) return Error::New("document is not a JSON object");
  std::map<std::string, JsonField> out;
  std::string_view key;
  while (reader.ReadObject(&key)) {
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
        field.kind = reader.WhatIsNext() == jsonio::ValueType::kObject ? JsonKind::kObject : JsonKind::kArray;
        field.text = std::string(reader.SkipAndReturnBytes());
        break;
      default:
        reader.ReportError("ReadObject", "invalid value");
        break;
    }
    if (reader.failed()) break;
    out[name] = std::move(field);
  }
  if (reader.failed() || !jsonio::OkOrEndOfInput(reader.error()))
    // The reader's own message quotes the bytes around the fault, which
    // may be a secret; only the offset is kept.
    return Errorf("malformed JSON document at byte {}", reader.InputOffset());
  if (!reader.AtEnd()) return Error::New("unexpected data after the JSON object");
  return out;
}

std::optional<std::string> JsonString(const std::map<std::string, JsonField>& object,
                                      const std::string& name) {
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
    pos = open + 1;
    if (!rest.starts_with(name) || rest.size() <= name.size()) continue;
    char after = rest[name.size()];
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
      continue;
    size_t tag_end = xml.find('>', open);
    if (tag_end == std::string_view::npos) return std::nullopt;
    if (xml[tag_end - 1] == '/') return std::string();  // <name/>
    std::string closing = fmt::format("</{}>", name);
    size_t close = xml.find(closing, tag_end + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view body = xml.substr(tag_end + 1, close - tag_end - 1);
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body.substr(i).starts_with("<![CDATA[")) {
        size_t end = body.find("]]>", i);
        if (end == std::string_view::npos) return std::nullopt;
        out += body.substr(i + 9, end - i - 9);
        i = end + 2;
        continue;
      }
      if (body[i] != '&') {
        out += body[i];
        continue;
      }
      size_t semi = body.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      std::string_view ent = body.substr(i + 1, semi - i - 1);
      if (ent == "amp") out += '&';
      else if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.starts_with("#")) {
        unsigned long cp = 0;
        bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
          const auto u = static_cast<unsigned char>(c);
          if (hex ? !std::isxdigit(u) : !std::isdigit(u)) return std::nullopt;
          const auto digit = static_cast<unsigned long>(strings::HexDigitValue(c));
          cp = cp * (hex ? 16 : 10) + digit;
          // Checked per digit: a long reference must not overflow.
          if (cp > 0x10FFFF) return std::nullopt;
        }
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
  auto bad = [&] { return Errorf("invalid timestamp {:?}", std::string(text)); };
  auto num = [&](size_t at, size_t len, int* v) {
    if (at + len > text.size()) return false;
    *v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
      *v = *v * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, &y) || text.size() < 19 || text[4] != '-' || !num(5, 2, &mo) || text[7] != '-' ||
      !num(8, 2, &d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !num(11, 2, &h) ||
      text[13] != ':' || !num(14, 2, &mi) || text[16] != ':' || !num(17, 2, &s))
    return bad();
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return bad();
  size_t i = 19;
  long long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (digits < 9) nanos = nanos * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return bad();
    for (int k = std::min(digits, 9); k < 9; ++k) nanos *= 10;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (text.substr(i) == "UTC") {
    // Older AWS CLI versions wrote SSO token expiry times so.
    i += 3;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, &oh) || i + 3 >= text.size() || text[i + 3] != ':' || !num(i + 4, 2, &om)) return bad();
    offset = (oh * 3600L + om * 60L) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != text.size()) return bad();
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t t = timegm(&tm) - offset;
  // The clock counts nanoseconds in 64 bits (years 1678 to 2261 fit whole);
  // an instant it cannot hold is refused rather than wrapped.
  constexpr std::time_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1;
  if (t > kMaxSeconds || t < -kMaxSeconds) return bad();
  return std::chrono::system_clock::from_time_t(t) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace sorvik::awsclient
