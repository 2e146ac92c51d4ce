#include "records/rows.h"

#include <unordered_set>

#include "http/request.h"
#include "system/util.h"

namespace mivak::records {

Json valueJson(const db::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<db::Blob>(&v)) return bytesValue(b->bytes);
  return nullptr;
}

Json rowJson(const db::Row& row) {
  Json o = Json::object();
  for (const auto& [k, v] : row) o[k] = valueJson(v);
  return o;
}

Json rowsJson(const db::Rows& rows) {
  Json list = Json::array();
  for (const auto& r : rows) list.push_back(rowJson(r));
  return list;
}

std::vector<std::int64_t> parseIDList(std::string_view text) {
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trimSpace(text.substr(start, comma - start));
    // parseIntText reads anything that is not a plain integer as 0, which is dropped.
    std::int64_t id = parseIntText(piece);
    if (id >= 1 && seen.insert(id).second) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

std::string likeContains(std::string_view q) {
  std::string p = "%";
  for (char c : q) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

}  // namespace mivak::records
