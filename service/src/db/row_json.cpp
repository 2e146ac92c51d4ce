/*
 * Builds JSON from the inside out: rowsJSON calls rowJSON for each row, which calls valueJSON for
 * each column.
 */
#include "db/row_json.h"
#include "http/json.h"

#include <cmath>

namespace mivak::db {

Json valueJSON(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? Json(*d) : Json(nullptr);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<Blob>(&v)) return bytesValue(b->bytes);
  // Reached only by a null value, as the other four alternatives have returned above.
  return nullptr;
}

Json rowJSON(const Row& row) {
  Json j = Json::object();
  for (const auto& [k, v] : row) j[k] = valueJSON(v);
  return j;
}

Json rowsJSON(const Rows& rows) {
  Json list = Json::array();
  for (const auto& r : rows) list.push_back(rowJSON(r));
  return list;
}

}  // namespace mivak::db
