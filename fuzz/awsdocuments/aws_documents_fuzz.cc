// Reads arbitrary bytes as the documents that credential sources answer
// with: credential_process output, the JSON of SSO, container and instance
// metadata answers (objects inside objects, as SSO's roleCredentials), the
// XML of STS, and their timestamps. Beyond crashes, these are findings:
//   * a JSON object whose members, written out again, read back differently,
//     or whose nested object does not parse on its own;
//   * an error that depends on the letters and digits inside the document's
//     strings (errors must not quote a document, which may hold secrets), or
//     a credential_process error that repeats the secret key;
//   * an XML element text that does not survive escaping and reading again;
//   * a timestamp that does not read back as the same instant.
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "aws/awsclient/credentials.h"
#include "aws/awsclient/credentials_internal.h"
#include "aws/awsclient/documents.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"

namespace {

using sorvik::awsclient::JsonField;
using sorvik::awsclient::JsonKind;
using Object = std::map<std::string, JsonField>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

bool SameObject(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.kind != j->second.kind || i->second.text != j->second.text) return false;
  }
  return true;
}

// Replaces the letters and digits inside JSON strings, keeping escapes
// intact, so that only what the strings say changes, not the structure.
std::string MaskStrings(std::string_view doc) {
  std::string out(doc);
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '\\') {
      i += i + 1 < out.size() && out[i + 1] == 'u' ? 5 : 1;
    } else if (c == '"') {
      in_string = false;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      out[i] = 'x';
    }
  }
  return out;
}

std::string WriteObject(const Object& object) {
  sorvik::jsonio::JsonWriter w;
  w.WriteObjectStart();
  bool first = true;
  for (const auto& [name, field] : object) {
    if (!first) w.WriteMore();
    first = false;
    w.WriteObjectField(name);
    switch (field.kind) {
      case JsonKind::kString: w.WriteString(field.text); break;
      case JsonKind::kNull: w.WriteNull(); break;
      default: w.WriteRaw(field.text); break;
    }
  }
  w.WriteObjectEnd();
  return w.TakeBuffer();
}

bool IsOneArray(std::string_view text) {
  sorvik::jsonio::JsonReader r(text);
  if (r.WhatIsNext() != sorvik::jsonio::ValueType::kArray) return false;
  r.Skip();
  return sorvik::jsonio::OkOrEndOfInput(r.error()) && r.AtEnd();
}

void CheckObject(std::string_view doc, int depth) {
  auto parsed = sorvik::awsclient::ParseJsonObject(doc);
  if (depth == 0) {
    auto masked = sorvik::awsclient::ParseJsonObject(MaskStrings(doc));
    Check(parsed.ok() == masked.ok(), "masking string contents changed whether the document parses");
    if (!parsed.ok()) {
      Check(parsed.error().message() == masked.error().message(), "an error depends on the document's strings");
    }
  }
  if (!parsed.ok()) return;
  auto again = sorvik::awsclient::ParseJsonObject(WriteObject(*parsed));
  Check(again.ok() && SameObject(*again, *parsed), "written members read back differently");
  for (const auto& [name, field] : *parsed) {
    if (field.kind == JsonKind::kObject) {
      Check(sorvik::awsclient::ParseJsonObject(field.text).ok(), "a nested object does not parse on its own");
      if (depth < 3) CheckObject(field.text, depth + 1);
    } else if (field.kind == JsonKind::kArray) {
      Check(IsOneArray(field.text), "a nested array is not one JSON array");
    }
  }
}

void CheckProcessOutput(std::string_view doc) {
  auto creds = sorvik::awsclient::ParseProcessOutput(doc);
  auto object = sorvik::awsclient::ParseJsonObject(doc);
  if (creds.ok()) {
    Check(object.ok(), "credentials from a document that is no JSON object");
    auto version = object->find("Version");
    Check(version != object->end() && version->second.kind == JsonKind::kNumber && version->second.text == "1",
          "credentials from a document whose Version is not 1");
    Check(!creds->access_key_id.empty() && !creds->secret_access_key.empty(), "credentials without keys");
    Check(sorvik::awsclient::JsonString(*object, "SecretAccessKey") == creds->secret_access_key,
          "the secret key is not the document's");
    return;
  }
  if (!object.ok()) return;
  auto secret = sorvik::awsclient::JsonString(*object, "SecretAccessKey");
  auto expiration = sorvik::awsclient::JsonString(*object, "Expiration").value_or("");
  // The expiration is quoted in its own error and may happen to hold the
  // same bytes.
  if (secret && secret->size() >= 12 && expiration.find(*secret) == std::string::npos) {
    Check(creds.error().message().find(*secret) == std::string::npos, "an error repeats the secret key");
  }
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void CheckXml(std::string_view doc) {
  for (std::string_view name : {"Credentials", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"}) {
    auto text = sorvik::awsclient::XmlElement(doc, name);
    if (!text) continue;
    const std::string element = fmt::format("<{0}>{1}</{0}>", name, EscapeXml(*text));
    Check(sorvik::awsclient::XmlElement(element, name) == text, "an element's text does not survive escaping");
  }
}

void CheckTimestamp(std::string_view text) {
  auto t = sorvik::awsclient::ParseTimestamp(text);
  if (!t.ok()) return;
  const auto since_epoch = t->time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  Check(gmtime_r(&whole, &tm) != nullptr, "an instant outside the calendar");
  const std::string written = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900,
                                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
  auto again = sorvik::awsclient::ParseTimestamp(written);
  Check(again.ok() && *again == *t, "a timestamp does not read back as the same instant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  CheckObject(doc, 0);
  CheckProcessOutput(doc);
  CheckXml(doc);
  CheckTimestamp(doc);
  // Timestamps usually arrive inside the documents.
  if (auto object = sorvik::awsclient::ParseJsonObject(doc); object.ok()) {
    if (auto expiration = sorvik::awsclient::JsonString(*object, "Expiration")) CheckTimestamp(*expiration);
  }
  if (auto expiration = sorvik::awsclient::XmlElement(doc, "Expiration")) CheckTimestamp(*expiration);
  return 0;
}
