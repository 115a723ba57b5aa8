// A hermetic AWS environment for tests: clears every AWS_* variable, points
// HOME at a fresh temporary directory, disables instance metadata, and puts
// everything back when it goes away. Not thread-safe (the environment is
// process-wide); tests using it run one at a time.
#ifndef SORVIK_AWS_AWSTESTING_TEST_ENV_H_
#define SORVIK_AWS_AWSTESTING_TEST_ENV_H_

#include <map>
#include <optional>
#include <string>

namespace sorvik::awstesting {

class ScopedAwsEnv {
 public:
  ScopedAwsEnv();
  ~ScopedAwsEnv();
  ScopedAwsEnv(const ScopedAwsEnv&) = delete;
  ScopedAwsEnv& operator=(const ScopedAwsEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Writes a file under the temporary HOME (parents created); returns its path.
  std::string WriteFile(const std::string& relative_path, const std::string& content, bool executable = false);
  const std::string& home() const { return home_; }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::string home_;
};

}  // namespace sorvik::awstesting

#endif  // SORVIK_AWS_AWSTESTING_TEST_ENV_H_
