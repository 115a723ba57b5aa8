#include "aws/observability/observability.h"

#include <cstdlib>
#include <string_view>

#include "aws/tracepropagation/tracepropagation.h"
#include "aws/tracing/awstrace.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace sorvik::observability {
namespace {

// Go's strconv.ParseBool; the error reads `strconv.ParseBool: parsing
// "<text>": invalid syntax`.
ErrorOr<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return Error::New("strconv.ParseBool: parsing " + text::Quote(text) + ": invalid syntax");
}

}  // namespace

bool TracingEnabled() {
  const char* value = std::getenv("DD_TRACE_ENABLED");
  auto enabled = ParseBool(value != nullptr ? value : "");
  if (!enabled.ok()) {
    log::Global().Warn("failed to find DD_TRACE_ENABLED env variable", log::Err(enabled.error()));
    return false;
  }
  return *enabled;
}

ErrorOr<awsclient::Session> NewSession(const std::vector<awsclient::Config>& overrides) {
  auto session = awsclient::Session::New(overrides);
  if (!session.ok()) return session.error();
  return wrapSession(*session);
}

awsclient::Session wrapSession(const awsclient::Session& session) {
  if (!TracingEnabled()) return session;
  return tracepropagation::WrapSessionWithSorvikHandlers(tracing::WrapSession(session));
}

}  // namespace sorvik::observability
