/*
 * Builds two process-wide values on first use; Init calls both accessors so that the building
 * happens at start-up.
 */
#include "services/errreport/errreport.h"

#include <string>
#include <vector>

namespace sorvik::errreport {

Error Init() {
  (void)StringListType();
  (void)NoSentry();
  return Error();
}

const Type* StringListType() {
  static const Type* const type = TypeOf<std::vector<std::string>>();
  return type;
}

const log::Field& NoSentry() {
  // Never deleted, so the reference stays valid until the process ends.
  static const log::Field* const field = new log::Field(log::Bool("__NO_SENTRY", true));
  return *field;
}

}  // namespace sorvik::errreport
