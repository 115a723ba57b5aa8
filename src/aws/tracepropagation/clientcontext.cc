#include "aws/tracepropagation/clientcontext.h"

#include <cctype>

#include <openssl/evp.h>

#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"

namespace sorvik::tracepropagation {
namespace {

void WriteMap(json::JsonWriter& w, const std::optional<std::map<std::string, std::string>>& m) {
  if (!m) {
    w.WriteNull();
    return;
  }
  w.WriteObjectStart();
  bool first = true;
  for (const auto& [k, v] : *m) {  // std::map iterates in key order
    if (!first) w.WriteMore();
    first = false;
    w.WriteObjectField(k, /*escape_html=*/true);
    w.WriteStringEscapeHTML(v);
  }
  w.WriteObjectEnd();
}

// A string or null (which reads as the empty text); anything else fails.
bool ReadText(json::JsonReader& r, std::string* out) {
  json::ValueType t = r.WhatIsNext();
  if (t == json::ValueType::kNull) {
    r.ReadNull();
    out->clear();
    return true;
  }
  if (t != json::ValueType::kString) {
    if (!r.failed()) r.ReportError("client context", "expected a string");
    return false;
  }
  out->assign(r.ReadString());
  return !r.failed();
}

bool ReadMap(json::JsonReader& r, std::optional<std::map<std::string, std::string>>* out) {
  json::ValueType t = r.WhatIsNext();
  if (t == json::ValueType::kNull) {
    r.ReadNull();
    out->reset();  // null means no map, whatever came before
    return true;
  }
  if (t != json::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected an object of strings");
    return false;
  }
  if (!*out) out->emplace();
  std::string_view key;
  while (r.ReadObject(&key)) {
    std::string k(key);
    if (!ReadText(r, &(**out)[k])) return false;
  }
  return !r.failed();
}

bool ReadClient(json::JsonReader& r, ClientApplication* app) {
  json::ValueType t = r.WhatIsNext();
  if (t == json::ValueType::kNull) {
    r.ReadNull();
    return true;
  }
  if (t != json::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected an object for Client");
    return false;
  }
  std::string_view key;
  while (r.ReadObject(&key)) {
    std::string* field = nullptr;
    if (key == "installation_id") field = &app->installation_id;
    else if (key == "app_title") field = &app->app_title;
    else if (key == "app_version_code") field = &app->app_version_code;
    else if (key == "app_package_name") field = &app->app_package_name;
    if (field == nullptr) {
      r.Skip();
    } else if (!ReadText(r, field)) {
      return false;
    }
  }
  return !r.failed();
}

}  // namespace

std::string EncodeClientContextJSON(const ClientContext& ctx) {
  json::JsonWriter w;
  w.WriteObjectStart();
  w.WriteObjectField("Client");
  w.WriteObjectStart();
  w.WriteObjectField("installation_id");
  w.WriteStringEscapeHTML(ctx.client.installation_id);
  w.WriteMore();
  w.WriteObjectField("app_title");
  w.WriteStringEscapeHTML(ctx.client.app_title);
  w.WriteMore();
  w.WriteObjectField("app_version_code");
  w.WriteStringEscapeHTML(ctx.client.app_version_code);
  w.WriteMore();
  w.WriteObjectField("app_package_name");
  w.WriteStringEscapeHTML(ctx.client.app_package_name);
  w.WriteObjectEnd();
  w.WriteMore();
  w.WriteObjectField("env");
  WriteMap(w, ctx.env);
  w.WriteMore();
  w.WriteObjectField("custom");
  WriteMap(w, ctx.custom);
  w.WriteObjectEnd();
  return w.TakeBuffer();
}

ErrorOr<ClientContext> ParseClientContextJSON(std::string_view text) {
  json::JsonReader r(text);
  ClientContext ctx;
  if (r.WhatIsNext() != json::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected a JSON object");
    return r.error() ? r.error() : Error::New("client context: expected a JSON object");
  }
  std::string_view key;
  bool ok = true;
  while (ok && r.ReadObject(&key)) {
    // Member names match without regard to case, as the function side's
    // decoder does.
    std::string k(key);
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (k == "client") ok = ReadClient(r, &ctx.client);
    else if (k == "env") ok = ReadMap(r, &ctx.env);
    else if (k == "custom") ok = ReadMap(r, &ctx.custom);
    else r.Skip();
  }
  if (!ok || r.failed()) {
    return r.error() ? r.error() : Error::New("client context: malformed JSON");
  }
  if (!r.AtEnd()) {
    r.ReportError("client context", "invalid character after top-level value");
    return r.error();
  }
  return ctx;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

ErrorOr<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  auto illegal = [](size_t at) {
    return Error::New("illegal base64 data at input byte " + std::to_string(at));
  };
  size_t padding = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      // Padding only in the last one or two places of the final quantum.
      if (i + 2 < clean.size() || i % 4 < 2 || (i + 2 == clean.size() && clean[i + 1] != '=')) {
        return illegal(i);
      }
      ++padding;
    } else if (!alpha || padding > 0) {
      return illegal(i);
    }
  }
  if (clean.size() % 4 != 0) return illegal(clean.size() / 4 * 4);
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return illegal(0);
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

Error decodeClientContext(std::string_view text, ClientContext* destination) {
  auto bytes = Base64Decode(text);
  if (!bytes.ok()) {
    *destination = ClientContext{};
    return bytes.error();
  }
  auto parsed = ParseClientContextJSON(*bytes);
  if (!parsed.ok()) {
    *destination = ClientContext{};
    return parsed.error();
  }
  *destination = std::move(*parsed);
  return {};
}

}  // namespace sorvik::tracepropagation
