// sorvikdb: names shared by the data-warehouse code.
#ifndef SORVIK_SERVICES_SORVIKDB_SORVIKDB_H_
#define SORVIK_SERVICES_SORVIKDB_SORVIKDB_H_

#include <array>
#include <string_view>

namespace sorvik::sorvikdb {

// The system's warehouses.
inline constexpr std::array<std::string_view, 4> kWarehouses = {"SORVIK_WH", "SORVIK_ADMIN_WH", "SORVIK_SCHEDULED_WH",
                                                                "SORVIK_ENRICHMENT_WH"};

// True when `name` is one of kWarehouses (exact, case-sensitive).
bool IsWarehouse(std::string_view name);

}  // namespace sorvik::sorvikdb

#endif  // SORVIK_SERVICES_SORVIKDB_SORVIKDB_H_
