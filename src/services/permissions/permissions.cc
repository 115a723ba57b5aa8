#include "services/permissions/permissions.h"

#include <algorithm>
#include <mutex>

namespace sorvik::permissions {
namespace {

std::vector<Permission>& ReadList() {
  static std::vector<Permission> list;
  return list;
}

std::once_flag init_once;

}  // namespace

bool IsPermission(std::string_view name) {
  return std::find(kAll.begin(), kAll.end(), name) != kAll.end();
}

void Init() {
  std::call_once(init_once, [] {
    auto& list = ReadList();
    for (Permission p : kAll) {
      if (p.ends_with("Read") && p != "OrganizationAPITokenRead") list.push_back(p);
    }
  });
}

std::span<const Permission> ReadPermissions() {
  Init();
  return ReadList();
}

}  // namespace sorvik::permissions
