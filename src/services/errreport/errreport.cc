#include "services/errreport/errreport.h"

#include <mutex>
#include <string>
#include <vector>

namespace sorvik::errreport {
namespace {
const Type* string_list_type = nullptr;
const log::Field* no_sentry = nullptr;
}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    string_list_type = TypeOf<std::vector<std::string>>();
    no_sentry = new log::Field(log::Bool("__NO_SENTRY", true));
  });
}

const Type* StringListType() { return string_list_type; }
const log::Field& NoSentry() { return *no_sentry; }

}  // namespace sorvik::errreport
