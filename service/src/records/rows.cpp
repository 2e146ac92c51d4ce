/*
 * Turns request text into what a statement can use: a list of distinct ids, and a LIKE pattern
 * whose wildcards are escaped.
 */
#include "records/rows.h"

#include <unordered_set>

#include "http/request.h"
#include "system/util.h"

namespace mivak::records {

std::vector<std::int64_t> parseIDList(std::string_view text) {
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  size_t start = 0;
  // Equality still runs once for the empty piece after a trailing comma, which is then dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trimSpace(text.substr(start, comma - start));
    // parseIntText reads anything that is not a plain integer as 0, which is dropped.
    std::int64_t id = parseIntText(piece);
    // The text "7, 3,x,7" gives 7, 3.
    if (id >= 1 && seen.insert(id).second) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

std::string likeContains(std::string_view q) {
  std::string p = "%";
  for (char c : q) {
    // A q of 50% becomes %50\%%.
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

}  // namespace mivak::records
