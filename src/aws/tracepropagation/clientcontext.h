// The Lambda client context: the base64 text of a JSON object that an
// invocation hands to the function it calls.
#ifndef SORVIK_AWS_TRACEPROPAGATION_CLIENTCONTEXT_H_
#define SORVIK_AWS_TRACEPROPAGATION_CLIENTCONTEXT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::tracepropagation {

struct ClientApplication {
  std::string installation_id;
  std::string app_title;
  std::string app_version_code;
  std::string app_package_name;
};

struct ClientContext {
  ClientApplication client;
  // nullopt is written as null.
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::map<std::string, std::string>> custom;
};

// {"Client":{...},"env":...,"custom":...} with no blanks, map keys sorted
// and <, > and & escaped as \u003c, \u003e and \u0026.
std::string EncodeClientContextJSON(const ClientContext& ctx);

// Parses that JSON (unknown members are ignored; Client members and map
// values must be strings or null; nothing may follow the object).
ErrorOr<ClientContext> ParseClientContextJSON(std::string_view json);

// Base64 decoding (strings::Base64Decode: standard alphabet, padding
// required) then JSON parsing. On failure *destination is reset to an
// empty client context and the error is returned.
Error DecodeClientContext(std::string_view text, ClientContext* destination);

}  // namespace sorvik::tracepropagation

#endif  // SORVIK_AWS_TRACEPROPAGATION_CLIENTCONTEXT_H_
