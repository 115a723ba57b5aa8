/*
 * Changes the process environment through Set and Unset, which note a variable's earlier state in
 * saved_, and the destructor replays those notes. The constructor uses the same two methods, so
 * its own changes are undone as well.
 */
#include "aws/awstesting/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace sorvik::awstesting {

ScopedAwsEnv::ScopedAwsEnv() {
  std::vector<std::string> names;
  // Names are collected first because unsetting a variable alters the array being walked.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name.starts_with("AWS_")) names.push_back(name);
  }
  for (const auto& n : names) Unset(n);
  char tmpl[] = "/tmp/sorvik-aws-test-XXXXXX";
  // mkdtemp fills in the X's in place, so the template is a writable array.
  home_ = mkdtemp(tmpl);
  Set("HOME", home_);
  Set("AWS_EC2_METADATA_DISABLED", "true");
}

ScopedAwsEnv::~ScopedAwsEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void ScopedAwsEnv::Set(const std::string& name, const std::string& value) {
  // Only the first change saves a value: after a to b to c, a comes back.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedAwsEnv::Unset(const std::string& name) {
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  unsetenv(name.c_str());
}

std::string ScopedAwsEnv::WriteFile(const std::string& relative_path, const std::string& content, bool executable) {
  std::filesystem::path p = std::filesystem::path(home_) / relative_path;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner block closes the stream, so the content is flushed before the path is returned.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) chmod(p.c_str(), 0755);
  return p.string();
}

}  // namespace sorvik::awstesting
