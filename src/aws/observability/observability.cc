/*
 * Reads the tracing switch from the environment and, when it is on, layers two wrappers over a
 * session: the tracing client's first, the trace-propagation handlers outside it. NewSession
 * creates the session and hands it to wrapSession, which asks TracingEnabled each time.
 */
#include "aws/observability/observability.h"
#include "aws/observability/observability_internal.h"

#include "aws/tracepropagation/tracepropagation.h"
#include "aws/tracing/awstrace.h"
#include "core/goparse/goparse.h"
#include "core/log/log.h"
#include "core/strings/strings.h"

namespace sorvik::observability {

bool TracingEnabled() {
  auto enabled = goparse::ParseBool(strings::GetEnv("DD_TRACE_ENABLED").value_or(""));
  if (!enabled.ok()) {
    log::Global().Warn("failed to find DD_TRACE_ENABLED env variable", log::Err(enabled.error()));
    return false;
  }
  return *enabled;
}

ErrorOr<awsclient::Session> NewSession(const std::vector<awsclient::Config>& overrides) {
  auto session = awsclient::Session::New(overrides);
  // Leaving before wrapSession means that a failed creation neither reads the switch nor logs its
  // warning.
  if (!session.ok()) return session.error();
  return wrapSession(*session);
}

awsclient::Session wrapSession(const awsclient::Session& session) {
  if (!TracingEnabled()) return session;
  return tracepropagation::WrapSessionWithSorvikHandlers(tracing::WrapSession(session));
}

}  // namespace sorvik::observability
