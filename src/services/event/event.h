// event: shared values of the enrichment event processor.
#ifndef SORVIK_SERVICES_EVENT_EVENT_H_
#define SORVIK_SERVICES_EVENT_EVENT_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::event {

// An internationalised-domain-name profile with no options: labels are
// converted between Unicode and their "xn--" Punycode form and nothing else
// happens (no case mapping, no normalisation, no length or character
// checks). Labels are separated by ".". Stateless; any thread may use it.
class IDNAProfile {
 public:
  // Each non-ASCII label becomes "xn--" and its Punycode encoding; ASCII
  // labels stay as they are, but an "xn--" label must decode. Fails with
  // `idna: invalid label "<label>"`.
  ErrorOr<std::string> ToASCII(std::string_view domain) const;
  // Each "xn--" label is decoded; other labels stay as they are. Fails with
  // `idna: invalid label "<label>"`.
  ErrorOr<std::string> ToUnicode(std::string_view domain) const;
};

// Start-up step: creates the profile. Cannot fail; a second call changes
// nothing.
Error Init();

// The process-wide profile, created on first use when start-up has not run.
const IDNAProfile& DomainNames();

}  // namespace sorvik::event

#endif  // SORVIK_SERVICES_EVENT_EVENT_H_
