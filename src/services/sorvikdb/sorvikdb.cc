/*
 * Finds a warehouse name by a linear search of the fixed list.
 */
#include "services/sorvikdb/sorvikdb.h"

#include <algorithm>

namespace sorvik::sorvikdb {

bool IsWarehouse(std::string_view name) {
  return std::find(kWarehouses.begin(), kWarehouses.end(), name) != kWarehouses.end();
}

}  // namespace sorvik::sorvikdb
