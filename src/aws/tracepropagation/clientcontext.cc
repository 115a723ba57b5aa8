/*
 * Turns a client context into compact JSON and reads it back from JSON or from the base64 text
 * that carries it. Decoding runs in stages: base64 to bytes, then one forward pass of a JSON
 * reader that hands "Client", "env" and "custom" to their own helpers. The helpers share the
 * reader and report a problem by returning false with the error left in it, so the parser stops at
 * the first failure. The caller's object is filled after both stages succeed.
 */
#include "aws/tracepropagation/clientcontext.h"

#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/strings/strings.h"

namespace sorvik::tracepropagation {
namespace {

// Keeps an absent map apart from an empty one: nullopt becomes null, an engaged map without
// entries becomes {}.
void WriteMap(jsonio::JsonWriter& w, const std::optional<std::map<std::string, std::string>>& m) {
  if (!m) {
    w.WriteNull();
    return;
  }
  w.WriteObjectStart();
  bool first = true;
  for (const auto& [k, v] : *m) {  // std::map iterates in key order
    // The comma goes before every entry but the first, so two entries give {"a":"1","z":"2"} with
    // none trailing.
    if (!first) w.WriteMore();
    first = false;
    w.WriteObjectField(k, /*escape_html=*/true);
    w.WriteStringEscapeHTML(v);
  }
  w.WriteObjectEnd();
}

// A string or null (which reads as the empty text); anything else fails.
bool ReadText(jsonio::JsonReader& r, std::string* out) {
  jsonio::ValueType t = r.WhatIsNext();
  if (t == jsonio::ValueType::kNull) {
    r.ReadNull();
    out->clear();
    return true;
  }
  if (t != jsonio::ValueType::kString) {
    // An error the reader already holds, such as broken syntax, is kept rather than replaced by
    // the type message.
    if (!r.failed()) r.ReportError("client context", "expected a string");
    return false;
  }
  out->assign(r.ReadString());
  return !r.failed();
}

// Adds to a map that an earlier member of the same name created, so a repeated "custom" merges and
// later values win.
bool ReadMap(jsonio::JsonReader& r, std::optional<std::map<std::string, std::string>>* out) {
  jsonio::ValueType t = r.WhatIsNext();
  if (t == jsonio::ValueType::kNull) {
    r.ReadNull();
    out->reset();  // null means no map, whatever came before
    return true;
  }
  if (t != jsonio::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected an object of strings");
    return false;
  }
  if (!*out) out->emplace();
  std::string_view key;
  while (r.ReadObject(&key)) {
    std::string k(key);
    // operator[] creates the entry before its value is read. A failed read can leave it empty,
    // which does no harm because the parser then drops the whole context.
    if (!ReadText(r, &(**out)[k])) return false;
  }
  return !r.failed();
}

bool ReadClient(jsonio::JsonReader& r, ClientApplication* app) {
  jsonio::ValueType t = r.WhatIsNext();
  if (t == jsonio::ValueType::kNull) {
    r.ReadNull();
    // A null Client is accepted and leaves the fields as they are, empty unless an earlier Client
    // member set them.
    return true;
  }
  if (t != jsonio::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected an object for Client");
    return false;
  }
  std::string_view key;
  while (r.ReadObject(&key)) {
    std::string* field = nullptr;
    if (key == "installation_id")
      field = &app->installation_id;
    else if (key == "app_title")
      field = &app->app_title;
    else if (key == "app_version_code")
      field = &app->app_version_code;
    else if (key == "app_package_name")
      field = &app->app_package_name;
    if (field == nullptr) {
      // The value must be consumed even when the name is unknown, or the reader would not stand at
      // the next member.
      r.Skip();
    } else if (!ReadText(r, field)) {
      return false;
    }
  }
  return !r.failed();
}

}  // namespace

std::string EncodeClientContextJSON(const ClientContext& ctx) {
  jsonio::JsonWriter w;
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
  jsonio::JsonReader r(text);
  ClientContext ctx;
  if (r.WhatIsNext() != jsonio::ValueType::kObject) {
    if (!r.failed()) r.ReportError("client context", "expected a JSON object");
    // Falls back to a fresh error in case the reader holds none, so a failure never comes back
    // without one.
    return r.error() ? r.error() : Error::New("client context: expected a JSON object");
  }
  std::string_view key;
  bool ok = true;
  while (ok && r.ReadObject(&key)) {
    // Member names match without regard to case, as the function side's
    // decoder does.
    const std::string k = strings::AsciiStrToLower(key);
    if (k == "client")
      ok = ReadClient(r, &ctx.client);
    else if (k == "env")
      ok = ReadMap(r, &ctx.env);
    else if (k == "custom")
      ok = ReadMap(r, &ctx.custom);
    else
      r.Skip();
  }
  if (!ok || r.failed()) {
    return r.error() ? r.error() : Error::New("client context: malformed JSON");
  }
  // Without this check "{} {}" would pass, as the loop ends at the first closing brace.
  if (!r.AtEnd()) {
    r.ReportError("client context", "invalid character after top-level value");
    return r.error();
  }
  return ctx;
}

Error DecodeClientContext(std::string_view text, ClientContext* destination) {
  auto bytes = strings::Base64Decode(text);
  if (!bytes.ok()) {
    *destination = ClientContext{};
    return bytes.error();
  }
  // Parsing goes into a separate result, so *destination never shows a half-read context.
  auto parsed = ParseClientContextJSON(*bytes);
  if (!parsed.ok()) {
    *destination = ClientContext{};
    return parsed.error();
  }
  *destination = std::move(*parsed);
  return {};
}

}  // namespace sorvik::tracepropagation
