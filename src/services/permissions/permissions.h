// permissions: the access rights a user can hold.
#ifndef SORVIK_SERVICES_PERMISSIONS_PERMISSIONS_H_
#define SORVIK_SERVICES_PERMISSIONS_PERMISSIONS_H_

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik::permissions {

// One access right, by its name.
using Permission = std::string_view;

// Every permission, in order of definition.
inline constexpr std::array<Permission, 28> kAll = {
    "PolicyRead",
    "PolicyModify",
    "ResourceRead",
    "ResourceModify",
    "RuleRead",
    "RuleModify",
    "AlertRead",
    "AlertModify",
    "SummaryRead",
    "BulkUpload",
    "BulkUploadValidate",
    "UserRead",
    "UserModify",
    "OrganizationAPITokenRead",
    "OrganizationAPITokenModify",
    "GeneralSettingsRead",
    "GeneralSettingsModify",
    "CloudsecSourceRead",
    "CloudsecSourceModify",
    "LogSourceRead",
    "LogSourceModify",
    "LogSourceRawDataRead",
    "DestinationRead",
    "DestinationModify",
    "DataAnalyticsRead",
    "DataAnalyticsModify",
    "LookupRead",
    "LookupModify",
};

// True when `name` is one of kAll.
bool IsPermission(std::string_view name);

// Start-up step: derives the read permissions now rather than on first use.
// Cannot fail; a second call changes nothing.
Error Init();

// The read-only permissions: every name ending in "Read" except
// "OrganizationAPITokenRead" (an API token is a secret, so reading it is not
// a read-only right). Callers must not rely on the order. Derived on first
// use when start-up has not run.
std::span<const Permission> ReadPermissions();

}  // namespace sorvik::permissions

#endif  // SORVIK_SERVICES_PERMISSIONS_PERMISSIONS_H_
