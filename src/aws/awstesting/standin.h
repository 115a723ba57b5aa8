// Runs one of the Python stand-in servers of scripts/standins for a test:
// starts it, reads the port it prints, and stops it (by its process id) when
// the object goes away.
#ifndef SORVIK_AWS_AWSTESTING_STANDIN_H_
#define SORVIK_AWS_AWSTESTING_STANDIN_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::awstesting {

class StandinProcess {
 public:
  // Starts /usr/bin/python3 <script> <args...>. `script` is a file name
  // under $SORVIK_SOURCE_DIR/scripts/standins.
  static ErrorOr<std::unique_ptr<StandinProcess>> Start(const std::string& script,
                                                        const std::vector<std::string>& args);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;

 private:
  StandinProcess() = default;
  pid_t pid_ = -1;
  int port_ = 0;
};

// $SORVIK_SOURCE_DIR/scripts/standins/<name>.
std::string StandinScriptPath(const std::string& name);

}  // namespace sorvik::awstesting

#endif  // SORVIK_AWS_AWSTESTING_STANDIN_H_
