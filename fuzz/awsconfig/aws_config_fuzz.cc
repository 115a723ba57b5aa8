// Reads arbitrary text as the shared config and credentials files (the input
// up to its first NUL byte is the config file, the rest, if any, the
// credentials file). Beyond crashes, these are findings:
//   * an error that depends on the letters and digits of the text: errors
//     name the file and the line but must never repeat a line, which may
//     hold a secret;
//   * sections that do not read back the same after being written out again;
//   * loaded files that disagree with the parsed sections: "[services x]"
//     and "[sso-session x]" sections, credentials-file keys that do not win
//     in Profile().
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/awsclient/config.h"
#include "aws/awsclient/config_internal.h"

namespace {

using sorvik::awsclient::ParseIni;
using sorvik::awsclient::Section;
using Sections = std::map<std::string, Section>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// Letters and digits carry no structure in the INI dialect, so replacing
// them must change neither whether the text parses nor the error.
std::string MaskAlnum(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (std::isalnum(static_cast<unsigned char>(c))) c = 'x';
  }
  return out;
}

// Writes sections so that they read back as themselves: a nested key
// "parent.child" is written as a flat key of the same name, and the lines of
// a continued value go on indented lines.
std::string WriteIni(const Sections& sections) {
  std::string out;
  for (const auto& [name, section] : sections) {
    out += "[" + name + "]\n";
    for (const auto& [key, value] : section) {
      out += key + " =";
      size_t start = 0;
      for (bool first = true;; first = false) {
        const size_t nl = value.find('\n', start);
        const std::string_view line = std::string_view(value).substr(start, nl == std::string::npos ? nl : nl - start);
        out += first ? " " : "  ";
        out += line;
        out += '\n';
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  }
  return out;
}

void CheckParse(std::string_view text) {
  auto parsed = ParseIni(text, "f");
  auto masked = ParseIni(MaskAlnum(text), "f");
  Check(parsed.ok() == masked.ok(), "masking letters changed whether the text parses");
  if (!parsed.ok()) {
    Check(parsed.error().message() == masked.error().message(), "an error depends on the line's text");
    Check(parsed.error().message().starts_with("f: line "), "an error does not name the file and line");
    return;
  }
  const std::string written = WriteIni(*parsed);
  auto again = ParseIni(written, "f");
  Check(again.ok(), "written sections do not parse");
  Check(*again == *parsed, "written sections read back differently");
}

struct TempFiles {
  std::string config, credentials;
  TempFiles() {
    // Rewriting a file on a disk file system can flush it on every close;
    // memory-backed /dev/shm keeps thousands of runs a second possible.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string base = std::string(dir) + "/aws_config_fuzz." + std::to_string(getpid());
    config = base + ".config";
    credentials = base + ".credentials";
    setenv("AWS_CONFIG_FILE", config.c_str(), 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", credentials.c_str(), 1);
  }
  // libFuzzer may end the process without running exit handlers, so the
  // files live only while one input is checked.
  void Remove() const {
    std::remove(config.c_str());
    std::remove(credentials.c_str());
  }
  static const TempFiles& Get() {
    static const TempFiles files;
    return files;
  }
};

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  Check(static_cast<bool>(out), "cannot write the temporary file");
}

// The part of a section name after `prefix`, trimmed, when it is not empty.
std::optional<std::string> Qualified(const std::string& name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(prefix.size());
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

void CheckLoad(std::string_view config, std::optional<std::string_view> credentials) {
  const TempFiles& files = TempFiles::Get();
  WriteFile(files.config, config);
  // Without a NUL byte there is no credentials file at all.
  if (credentials) WriteFile(files.credentials, *credentials);
  auto loaded = sorvik::awsclient::LoadSharedFiles();
  files.Remove();
  auto config_sections = ParseIni(config, files.config);
  std::optional<sorvik::ErrorOr<Sections>> credential_sections;
  if (credentials) credential_sections = ParseIni(*credentials, files.credentials);
  const bool both_parse = config_sections.ok() && (!credential_sections || credential_sections->ok());
  Check(loaded.ok() == both_parse, "loading disagrees with parsing");
  if (!loaded.ok()) return;

  // A name written once ("[sso-session corp]") keeps its section as
  // written; spellings that differ only in blanks ("[sso-session  corp]")
  // name the same section, which the loader makes of them all.
  std::map<std::string, int> spellings;
  for (const auto& [name, section] : *config_sections) {
    for (std::string_view prefix : {"services ", "sso-session "}) {
      if (auto s = Qualified(name, prefix)) ++spellings[std::string(prefix) + *s];
    }
  }
  for (const auto& [name, section] : *config_sections) {
    if (auto s = Qualified(name, "services ")) {
      Check(loaded->services.contains(*s), "a [services] section was lost");
      if (spellings["services " + *s] == 1) {
        Check(loaded->services.at(*s) == section, "a [services] section was not kept as written");
      }
    } else if (auto s = Qualified(name, "sso-session ")) {
      Check(loaded->sso_sessions.contains(*s), "an [sso-session] section was lost");
      if (spellings["sso-session " + *s] == 1) {
        Check(loaded->sso_sessions.at(*s) == section, "an [sso-session] section was not kept as written");
      }
    } else if (auto p = Qualified(name, "profile ")) {
      Check(loaded->HasProfile(*p), "a [profile] section was lost");
    }
  }
  if (credential_sections) {
    Check(loaded->credential_profiles == **credential_sections, "credentials sections were changed");
    for (const auto& [name, section] : **credential_sections) {
      Check(loaded->HasProfile(name), "a credentials profile was lost");
      const Section merged = loaded->Profile(name);
      for (const auto& [key, value] : section) {
        auto it = merged.find(key);
        Check(it != merged.end() && it->second == value, "a credentials-file key did not win");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view config = input.substr(0, nul);
  std::optional<std::string_view> credentials;
  if (nul != std::string_view::npos) credentials = input.substr(nul + 1);

  CheckParse(config);
  if (credentials) CheckParse(*credentials);
  CheckLoad(config, credentials);
  return 0;
}
