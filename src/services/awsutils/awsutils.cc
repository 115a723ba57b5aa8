#include "services/awsutils/awsutils.h"

#include <mutex>

namespace sorvik::awsutils {
namespace {

const RE2* account_id = nullptr;
const Errors* errors = nullptr;

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    account_id = new RE2("^\\d{12}$");
    errors = new Errors{
        Error::WithStack("strings are the only type of keys supported"),
        Error::WithStack("key not set"),
        Error::WithStack("expected an even amount of additionalKVs parameters"),
        Error::WithStack("unsupported type"),
        Error::WithStack("inputs don't match query"),
        Error::WithStack("provided value is not a slice"),
        Error::WithStack("provided result type is not a slice"),
    };
  });
}

const RE2& AccountIDPattern() { return *account_id; }

bool IsAccountID(std::string_view text) {
  return RE2::FullMatch(text, *account_id);
}

const Errors& Err() { return *errors; }

}  // namespace sorvik::awsutils
