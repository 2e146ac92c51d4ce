#include "db/unique_mend.h"

#include <fmt/format.h>

#include "db/convert.h"

namespace mivak::db {
namespace {

struct UniqueKey {
  std::string_view index;
  std::string_view table;
  std::string_view column;
  std::string_view keyFilter;  // the index's WHERE clause ("1" for a full index)
  // A partial index leaves empty keys free, so a duplicate is simply cleared; a full index
  // needs a distinct key on every row, so the row's own id is appended.
  bool clearKey;
};

constexpr UniqueKey kMended[] = {
    {"ux_employees_bio", "employees", "biometric_user_id", "biometric_user_id<>''", true},
    {"ux_att_logkey", "attendance", "device_log_key", "1", false},
    {"ux_devices_serial", "devices", "serial_number", "serial_number<>''", true},
};

// Changed rows named one by one in the log; beyond this only their number.
constexpr size_t kLoggedRows = 50;

const UniqueKey* findMended(std::string_view index) {
  for (const auto& k : kMended)
    if (k.index == index) return &k;
  return nullptr;
}

Result<bool> indexExists(SQLiteConn& c, std::string_view index) {
  auto rows = c.Query("SELECT 1 AS x FROM sqlite_master WHERE type='index' AND name=?", {index});
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

}  // namespace

Result<std::vector<std::string>> mendUniqueIndex(SQLiteConn& c, std::string_view indexName) {
  std::vector<std::string> log;
  const UniqueKey* k = findMended(indexName);
  if (!k) return log;
  auto exists = indexExists(c, k->index);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return log;

  // Every row whose key an earlier row (lower id) holds already. Names come from the
  // table above, never from input.
  std::string find = fmt::format(
      "SELECT t.id AS id, t.{col} AS k, d.keep AS keep FROM {tab} t "
      "JOIN (SELECT {col} AS k, MIN(id) AS keep FROM {tab} WHERE {flt} GROUP BY {col} HAVING COUNT(*)>1) d "
      "ON t.{col}=d.k WHERE t.id<>d.keep ORDER BY t.id",
      fmt::arg("col", k->column), fmt::arg("tab", k->table), fmt::arg("flt", k->keyFilter));
  auto dups = c.Query(find);
  if (!dups) return std::unexpected(dups.error());
  if (dups->empty()) return log;

  auto st = c.Prepare(fmt::format("UPDATE {} SET {}=? WHERE id=?", k->table, k->column));
  if (!st) return std::unexpected(st.error());
  for (const auto& r : *dups) {
    std::int64_t id = i64(r, "id");
    std::string oldKey = str(r, "k");
    std::string newKey = k->clearKey ? std::string() : fmt::format("{}:dup:{}", oldKey, id);
    if (auto b = st->Bind({newKey, id}); !b) return std::unexpected(b.error());
    if (auto s = st->StepDone(); !s) return std::unexpected(s.error());
    st->Reset();
    if (log.size() < kLoggedRows) {
      log.push_back(fmt::format("Schema repair: {} row {} {} \"{}\" is also held by row {}; changed to \"{}\"",
                                k->table, id, k->column, oldKey, i64(r, "keep"), newKey));
    }
  }
  if (dups->size() > kLoggedRows) {
    log.push_back(fmt::format("Schema repair: {} more {} rows with a duplicated {} changed the same way",
                              dups->size() - kLoggedRows, k->table, k->column));
  }
  return log;
}

}  // namespace mivak::db
