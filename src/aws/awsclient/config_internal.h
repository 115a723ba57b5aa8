// Helpers of the client layer for reading its configuration: the INI dialect
// of the shared files, the environment and setting values.
#ifndef SORVIK_AWS_AWSCLIENT_CONFIG_INTERNAL_H_
#define SORVIK_AWS_AWSCLIENT_CONFIG_INTERNAL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/awsclient/config.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

// Parses the INI dialect of the shared files. Errors name the file and the
// line number but never repeat the line, which may hold a secret.
ErrorOr<std::map<std::string, Section>> ParseIni(std::string_view text, std::string_view file_name);

// "~/" at the start becomes the home directory.
std::string ExpandHome(std::string_view path);
// A switch of the shared config files and the AWS_* variables, read as the
// AWS tools read it: "true" or "false" in any case, blanks around them
// ignored; nullopt for anything else. Not Go's rule (goparse::ParseBool),
// which takes "1", "t", "T" and the like.
std::optional<bool> ParseAwsConfigBool(std::string_view text);
// The value of `key` in a section, if set and not empty.
std::optional<std::string> Lookup(const Section& section, const std::string& key);

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_CONFIG_INTERNAL_H_
