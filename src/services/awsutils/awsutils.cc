/*
 * Provides the shared error values and the account id check. The errors and the compiled pattern
 * are function-local statics, each created once on first use; Init only brings the errors forward.
 */
#include "services/awsutils/awsutils.h"

#include <algorithm>

namespace sorvik::awsutils {

Error Init() {
  (void)Err();
  return Error();
}

const Errors& Err() {
  // Filled by position, so the order must match the members of Errors. Never deleted, so
  // references stay valid until the program ends.
  static const Errors* const errors = new Errors{
      Error::WithStack("strings are the only type of keys supported"),
      Error::WithStack("key not set"),
      Error::WithStack("expected an even amount of additionalKVs parameters"),
      Error::WithStack("unsupported type"),
      Error::WithStack("inputs don't match query"),
      Error::WithStack("provided value is not a slice"),
      Error::WithStack("provided result type is not a slice"),
  };
  return *errors;
}

const RE2& AccountIDPattern() {
  static const RE2* pattern = new RE2("^\\d{12}$");
  return *pattern;
}

bool IsAccountID(std::string_view text) {
  // What the pattern says, without paying for the expression engine.
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace sorvik::awsutils
