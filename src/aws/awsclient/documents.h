// The small JSON and XML documents that AWS services and credential sources
// answer with, read into flat fields.
#ifndef SORVIK_AWS_AWSCLIENT_DOCUMENTS_H_
#define SORVIK_AWS_AWSCLIENT_DOCUMENTS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::awsclient {

enum class JsonKind { kString, kNumber, kBool, kNull, kObject, kArray };

struct JsonField {
  JsonKind kind = JsonKind::kNull;
  // The unescaped text of a string, the literal of a number or boolean, or
  // the raw bytes of an object or array (parse them again to go deeper).
  std::string text;
};

// Reads a document that must be exactly one JSON object (white space
// around it allowed) into its members; a repeated member keeps its last
// value. Errors describe the fault without quoting the document, which may
// hold secrets.
ErrorOr<std::map<std::string, JsonField>> ParseJsonObject(std::string_view document);

// The member's text when it is a string.
std::optional<std::string> JsonString(const std::map<std::string, JsonField>& object, const std::string& name);

// The text of the first element <name>...</name> (attributes allowed on the
// opening tag), with the five XML entities and numeric character references
// decoded; nullopt when there is none. CDATA sections are kept verbatim.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view name);

// RFC 3339 instants as AWS writes them, read by core/instant's reader:
// "2024-01-02T03:04:05Z", with optional fractional seconds and a "+hh:mm"
// offset; besides, a 't' or a blank for the 'T', a 'z' for the 'Z', "UTC"
// for the 'Z' (older AWS CLI versions) and a leap second (":60", the
// second after :59). Fails with "invalid timestamp <quoted text>", also for
// an instant the system clock cannot hold.
ErrorOr<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_DOCUMENTS_H_
