/*
 * Answers name lookups by a linear search of kAll and derives the read-only list once from the
 * same array.
 */
#include "services/permissions/permissions.h"

#include <algorithm>

namespace sorvik::permissions {

bool IsPermission(std::string_view name) { return std::find(kAll.begin(), kAll.end(), name) != kAll.end(); }

Error Init() {
  (void)ReadPermissions();
  return Error();
}

std::span<const Permission> ReadPermissions() {
  static const std::vector<Permission>* const list = [] {
    auto* reads = new std::vector<Permission>;
    for (Permission p : kAll) {
      // The suffix match is case-sensitive. Of the 14 names in kAll that end in "Read", 13 are
      // kept.
      if (p.ends_with("Read") && p != "OrganizationAPITokenRead") reads->push_back(p);
    }
    return reads;
  }();
  return *list;
}

}  // namespace sorvik::permissions
