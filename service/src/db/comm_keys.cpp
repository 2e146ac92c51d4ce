#include "db/comm_keys.h"

#include <charconv>

#include "db/convert.h"
#include "system/secret_box.h"
#include "system/util.h"

namespace mivak {

std::int64_t clearCommKey(std::string_view stored) {
  std::string key = trimSpace(stored);
  std::int64_t k = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), k);
  return ec == std::errc() && p == key.data() + key.size() ? k : 0;
}

Result<std::string> sealCommKey(const std::string& machineKey, std::int64_t key) {
  if (key == 0) return std::string();
  return sealSecret(machineKey, std::to_string(key));
}

Result<std::int64_t> openCommKey(const std::string& machineKey, std::string_view stored) {
  std::string s = trimSpace(stored);
  if (!isSealedSecret(s)) return clearCommKey(s);
  auto opened = openSecret(machineKey, s);
  if (!opened) return std::unexpected(opened.error());
  return clearCommKey(*opened);
}

Result<int> sealClearCommKeys(const DataStore& st) {
  // Only rows an earlier version wrote; the machine key is not even made without one.
  auto rows = st.db.Query("SELECT id, communication_key FROM devices WHERE trim(communication_key)<>''");
  if (!rows) return std::unexpected(rows.error());
  bool any = false;
  for (const auto& r : *rows) any = any || !isSealedSecret(trimSpace(db::str(r, "communication_key")));
  if (!any) return 0;
  auto machineKey = loadMachineKey(machineKeyPath(st.paths));
  if (!machineKey) {
    if (st.log) st.log->Printf("Terminal communication keys left in the clear: {}", machineKey.error());
    return std::unexpected(machineKey.error());
  }
  int sealed = 0;
  auto done = st.db.Transaction([&](db::SQLiteConn& c) -> Status {
    sealed = 0;
    // Freed cells are zeroed, so the rewritten pages keep no trace of the clear key.
    if (auto z = c.Exec("PRAGMA secure_delete=ON"); !z) return std::unexpected(z.error());
    // Read again under the write lock: a save since the first read may have sealed a row.
    auto now = c.Query("SELECT id, communication_key FROM devices WHERE trim(communication_key)<>''");
    if (!now) return std::unexpected(now.error());
    for (const auto& r : *now) {
      std::string stored = trimSpace(db::str(r, "communication_key"));
      if (isSealedSecret(stored)) continue;
      auto value = sealCommKey(*machineKey, clearCommKey(stored));
      if (!value) return std::unexpected(value.error());
      auto upd = c.Exec("UPDATE devices SET communication_key=? WHERE id=?", {*value, db::i64(r, "id")});
      if (!upd) return std::unexpected(upd.error());
      ++sealed;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // The old pages stay in the main file until a checkpoint copies the new ones over them.
  (void)st.db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (st.log && sealed > 0) st.log->Printf("Terminal communication keys sealed: {}", sealed);
  return sealed;
}

}  // namespace mivak
