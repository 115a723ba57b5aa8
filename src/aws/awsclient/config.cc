/*
 * Layers Config values and turns the shared config and credentials files into profile maps.
 * LoadSharedFiles resolves both paths, reads each file, passes the text to ParseIni and sorts the
 * config file's sections by the prefix of their names, while the credentials file's sections are
 * taken as they are. SharedFiles::Profile later lays the two sources over each other. Nothing is
 * kept between calls, and the first error ends a load.
 */
#include "aws/awsclient/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "aws/awsclient/config_internal.h"
#include "core/strings/strings.h"
#include "core/text/text.h"

namespace sorvik::awsclient {
namespace {

// Reads a whole file; a missing file is not an error (nullopt).
ErrorOr<std::optional<std::string>> ReadOptionalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return Errorf("cannot read shared file {}: {}", path, std::strerror(errno));
  }
  std::stringstream ss;
  // An empty file sets failbit on ss, not on in, so it yields an empty string and no error.
  ss << in.rdbuf();
  if (in.bad()) return Errorf("cannot read shared file {}", path);
  return std::optional<std::string>(ss.str());
}

}  // namespace

// Tests whether a field is set, not its value: a later use_fips_endpoint of false replaces an
// earlier true. A later Config cannot clear a field, since unset means "keep".
void Config::Merge(const Config& later) {
  if (later.region) region = later.region;
  if (later.use_fips_endpoint) use_fips_endpoint = later.use_fips_endpoint;
  if (later.use_dualstack_endpoint) use_dualstack_endpoint = later.use_dualstack_endpoint;
  if (later.endpoint_url) endpoint_url = later.endpoint_url;
  if (later.profile) profile = later.profile;
  if (later.max_attempts) max_attempts = later.max_attempts;
  if (later.retry_base_delay) retry_base_delay = later.retry_base_delay;
  if (later.connect_timeout) connect_timeout = later.connect_timeout;
  if (later.credentials) credentials = later.credentials;
  if (later.log_level) log_level = later.log_level;
  if (later.log_sink) log_sink = later.log_sink;
}

// Only a bare "~" or "~/" is expanded; "~user/x" comes back unchanged. Dropping one character
// keeps the slash, so with HOME=/h "~/.aws/config" becomes "/h/.aws/config".
std::string ExpandHome(std::string_view path) {
  if (path == "~" || path.starts_with("~/")) {
    std::string home = strings::GetNonEmptyEnv("HOME").value_or("");
    return home + std::string(path.substr(1));
  }
  return std::string(path);
}

std::optional<bool> ParseAwsConfigBool(std::string_view text) {
  std::string v = strings::AsciiStrToLower(strings::StripAsciiWhitespace(text));
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

// Treating empty as unset also hides the opening key of a nested block, which ParseIni stores with
// an empty value.
std::optional<std::string> Lookup(const Section& section, const std::string& key) {
  auto it = section.find(key);
  if (it == section.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Works in one pass whose state is the open section, parent_key and last_key. A repeated header
// reopens the same section, and a repeated key replaces the earlier value.
ErrorOr<std::map<std::string, Section>> ParseIni(std::string_view text, std::string_view file_name) {
  std::map<std::string, Section> sections;
  // Stays valid while sections are added, because std::map does not move its elements.
  Section* current = nullptr;
  std::string parent_key;  // key of an open nested block
  std::string last_key;    // for continuation lines
  int line_no = 0;
  size_t pos = 0;
  // For "a\n" the second pass starts at pos 2, sees an empty line and moves pos to 3, which ends
  // the loop. For "a" the first pass already sets pos to 2, past the size of 1.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    std::string_view line = strings::StripAsciiWhitespace(raw);
    // Skipped lines leave parent_key and last_key alone, so a nested block or continuation may go
    // on after a blank or comment line.
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      if (pos > text.size()) break;
      continue;
    }
    bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (line.front() == '[') {
      // A lone "[" fails here too, so the size() - 2 below cannot wrap around.
      if (line.back() != ']') return Errorf("{}: line {}: unterminated section header", file_name, line_no);
      std::string name(strings::StripAsciiWhitespace(line.substr(1, line.size() - 2)));
      current = &sections[name];
      parent_key.clear();
      last_key.clear();
      continue;
    }
    if (current == nullptr) return Errorf("{}: line {}: setting outside of any section", file_name, line_no);
    size_t eq = line.find('=');
    // Must come before the continuation case, because last_key is also set inside a nested block.
    // After "lambda =", the line "  endpoint_url = u" is stored as "lambda.endpoint_url"; an
    // indented line without "=" extends the empty value instead.
    if (indented && !parent_key.empty() && eq != std::string_view::npos) {
      (*current)[parent_key + "." + strings::AsciiStrToLower(strings::StripAsciiWhitespace(line.substr(0, eq)))] =
          std::string(strings::StripAsciiWhitespace(line.substr(eq + 1)));
      continue;
    }
    if (indented && !last_key.empty()) {
      // A continuation line extends the value above it.
      std::string& value = (*current)[last_key];
      if (!value.empty()) value += '\n';
      value += std::string(line);
      continue;
    }
    if (eq == std::string_view::npos) return Errorf("{}: line {}: expected \"key = value\"", file_name, line_no);
    std::string key = strings::AsciiStrToLower(strings::StripAsciiWhitespace(line.substr(0, eq)));
    std::string value(strings::StripAsciiWhitespace(line.substr(eq + 1)));
    if (key.empty()) return Errorf("{}: line {}: empty key", file_name, line_no);
    // Only an empty value opens a nested block; a key with a value closes the one before it.
    parent_key = value.empty() ? key : "";
    last_key = key;
    (*current)[key] = value;
  }
  return sections;
}

bool SharedFiles::HasProfile(const std::string& name) const {
  return config_profiles.contains(name) || credential_profiles.contains(name);
}

// An unknown name gives an empty section, so callers need HasProfile to tell it from a profile
// without settings.
Section SharedFiles::Profile(const std::string& name) const {
  Section out;
  if (auto it = config_profiles.find(name); it != config_profiles.end()) out = it->second;
  if (auto it = credential_profiles.find(name); it != credential_profiles.end())
    for (const auto& [k, v] : it->second) out[k] = v;
  return out;
}

ErrorOr<SharedFiles> LoadSharedFiles() {
  SharedFiles files;
  files.config_path = ExpandHome(strings::GetNonEmptyEnv("AWS_CONFIG_FILE").value_or("~/.aws/config"));
  files.credentials_path =
      ExpandHome(strings::GetNonEmptyEnv("AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"));

  auto config_text = ReadOptionalFile(files.config_path);
  if (!config_text.ok()) return config_text.error();
  if (config_text->has_value()) {
    auto sections = ParseIni(**config_text, files.config_path);
    if (!sections.ok()) return sections.error();
    // Sections that match no form below, such as a bare "[dev]" in the config file, are ignored.
    for (auto& [name, section] : *sections) {
      // Captured by name: clang 14 cannot capture a structured binding.
      auto split = [&, &name = name](std::string_view prefix) -> std::optional<std::string> {
        if (!name.starts_with(prefix)) return std::nullopt;
        std::string rest(strings::StripAsciiWhitespace(std::string_view(name).substr(prefix.size())));
        if (rest.empty()) return std::nullopt;
        return rest;
      };
      if (name == "default") {
        // "[profile default]" and "[default]" name the same profile; the
        // explicit form wins when both exist.
        auto& p = files.config_profiles["default"];
        // emplace keeps a key that is already there, while the next branch overwrites, so the
        // explicit form wins key by key in either order. Keys found only in "[default]" remain.
        for (auto& [k, v] : section) p.emplace(k, v);
      } else if (auto p = split("profile ")) {
        auto& dst = files.config_profiles[*p];
        for (auto& [k, v] : section) dst[k] = v;
      } else if (auto s = split("sso-session ")) {
        files.sso_sessions[*s] = section;
      } else if (auto s = split("services ")) {
        files.services[*s] = section;
      }
    }
  }
  auto creds_text = ReadOptionalFile(files.credentials_path);
  if (!creds_text.ok()) return creds_text.error();
  if (creds_text->has_value()) {
    auto sections = ParseIni(**creds_text, files.credentials_path);
    if (!sections.ok()) return sections.error();
    files.credential_profiles = std::move(*sections);
  }
  return files;
}

}  // namespace sorvik::awsclient
