/*
 * Turns the punch log of one terminal into attendance rows. PullLogs holds the terminal, reads its
 * log through the bridge and hands the "rows" list to importLogs; then it updates the terminal's
 * own row and builds the answer. importLogs finds the employee for each terminal user id, adds an
 * inactive one where there is none, and writes the punches in one transaction. Each punch carries
 * the text from punchKey, which comes out the same whenever the same punch is read again.
 */
#include "terminals/import_logs.h"

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>

#include "app/app.h"
#include "attendance/work_rows.h"
#include "db/convert.h"
#include "db/settings.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/terminal_owners.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

// Stored in device_sync_error of the employees that importLogs adds, beside the status
// 'historical'.
constexpr const char* kPlaceholderNote = "Attendance history only; not a current device user";

// The punch time, trimmed, when it is a real calendar date and time of the years 2000 to
// 2100; "" otherwise. Dates that do not exist (30 February) are refused, never rolled over.
std::string punchTime(const Json& rec) {
  std::string t = trimSpace(answerText(rec, "punch_time"));
  std::chrono::local_seconds wall;
  if (!parseLocalDateTime(t, &wall)) return "";
  // Must stay behind the parse check: std::stoi throws on text that does not begin with a number.
  int year = std::stoi(t.substr(0, 4));
  if (year < 2000 || year > 2100) return "";
  return t;
}

}  // namespace

// A failed query also gives 0, so 0 does not prove that the terminal has no rows.
std::int64_t localAttendanceCount(App& app, std::int64_t deviceID) {
  auto rows = app.db->Query("SELECT COUNT(*) n FROM attendance WHERE device_id=?", {deviceID});
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : 0;
}

// Terminal 3, user "12", verify "1" and inout "0" at "2024-05-01 08:00:00" give
// "ZK|3|12|2024-05-01 08:00:00|1|0". The keys are stored, so with another order or separator a
// punch read again would no longer match its stored key.
std::string punchKey(std::int64_t deviceID, const std::string& userID, const std::string& time,
                     const std::string& verify, const std::string& inout) {
  std::string k = "ZK|";
  k += std::to_string(deviceID);
  for (const std::string* part : {&userID, &time, &verify, &inout}) {
    k += '|';
    k += *part;
  }
  return k;
}

LogImport importLogs(App& app, std::int64_t deviceID, const db::Row& device, const Json& records) {
  LogImport res;
  // Terminal user id -> employee: every biometric id first, then codes only where no
  // biometric id claimed the key, so a biometric id wins whatever the row order.
  TerminalOwners owner;
  if (auto rows = app.db->Query("SELECT id, biometric_user_id, employee_code FROM employees")) {
    for (const auto& row : *rows) owner.add(db::str(row, "biometric_user_id"), db::i64(row, "id"), true);
    for (const auto& row : *rows) owner.add(db::str(row, "employee_code"), db::i64(row, "id"));
  }
  std::string branch = db::str(device, "branch");

  Status tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    // ?1 serves as code, biometric id and end of the name, so a later import finds this employee
    // by the biometric id. With is_active=0 the row stays out of queries that ask for active
    // employees.
    auto placeholder = c.Prepare(
        "INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, is_active, device_sync_status, "
        "device_sync_error) VALUES(?1, ?1, 'موظف '||?1, ?2, 0, 'historical', ?3)");
    if (!placeholder) return std::unexpected(placeholder.error());
    auto punch = c.Prepare(
        "INSERT OR IGNORE INTO attendance(employee_id, punch_time, punch_type, source, device_id, notes, "
        "device_log_key, verify_mode, inout_mode) VALUES(?,?,'IN','device',?,'',?,?,?)");
    if (!punch) return std::unexpected(punch.error());
    for (const Json& rec : records) {
      // An id of more digits than terminals hold is no terminal user: it is passed over.
      std::string id = rec.is_object() ? terminalID(answerText(rec, "device_user_id")) : "";
      std::string time = id.empty() ? "" : punchTime(rec);
      if (time.empty()) {
        // Counts only records without a usable id or time. A punch that OR IGNORE passes over is
        // in neither count: of 10 records with 2 bad times and 5 ignored, inserted is 3 and
        // skipped is 2.
        ++res.skipped;
        continue;
      }
      std::int64_t employee;
      if (const auto* o = owner.find(id)) {
        employee = o->employee;
      } else {
        placeholder->Reset();
        if (auto b = placeholder->Bind({id, branch, kPlaceholderNote}); !b) return b;
        if (auto s = placeholder->StepDone(); !s) return s;
        // Read before the punch is inserted, because that insert on the same connection would
        // replace the value.
        employee = sqlite3_last_insert_rowid(c.handle());
        // Later records of the same id in this run now find the employee, so each unknown id adds
        // one row only.
        owner.add(id, employee);
      }
      std::string verify = answerText(rec, "verify_mode");
      std::string inout = answerText(rec, "inout_mode");
      punch->Reset();
      if (auto b = punch->Bind({employee, time, deviceID, punchKey(deviceID, id, time, verify, inout), verify, inout});
          !b)
        return b;
      if (auto s = punch->StepDone(); !s) return s;
      // An ignored insert changes 0 rows, which keeps it out of the count.
      if (sqlite3_changes(c.handle()) > 0) ++res.inserted;
    }
    return {};
  });
  if (!trimSpace(branch).empty()) ensureBranch(*app.db, branch);
  if (!tx) {
    res.error = tx.error();
    // The count grew while the transaction ran and must not be reported for one that failed.
    res.inserted = 0;
  }
  return res;
}

Result<Json> PullLogs(App& app, std::int64_t id) {
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(id);
  if (!held) return std::unexpected(held.error());
  // Refers into `held`, which therefore has to live until the last use of `row`.
  const db::Row& row = held->row;
  auto started = std::chrono::steady_clock::now();

  BridgeResult r = dm.runBridge(bridge::kLogs, "logs", std::nullopt, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  const Json& records = answerList(a, "rows");
  LogImport imp = importLogs(app, id, row, records);
  if (!imp.error.empty()) return fail(imp.error);

  std::string serial = trimSpace(answerText(a, "serial_no"));
  if (serial.empty()) serial = db::str(row, "serial_number");
  std::string model = answerText(a, "product");
  if (trimSpace(model).empty()) model = db::str(row, "model");
  // A count of 0 or less leaves the stored device_user_count as it is, through the CASE in the
  // UPDATE below.
  std::int64_t users = answerInt(a, "user_count");
  std::int64_t recordCount = answerInt(a, "record_count");
  // Without a usable count from the terminal the rows received stand in: a record_count of 0 with
  // 250 rows is stored as 250.
  if (recordCount < 1) recordCount = static_cast<std::int64_t>(records.size());
  (void)app.db->Exec(
      "UPDATE devices SET status='online', serial_number=?1, model=?2, "
      "device_user_count=CASE WHEN ?3>0 THEN ?3 ELSE device_user_count END, device_record_count=?4, "
      "last_sync_at=?5, last_error='', transport='ZKTeco SDK High-Rate', updated_at=CURRENT_TIMESTAMP WHERE id=?6",
      {serial, model, users, recordCount, nowSQL(app.now()), id});

  Json out = Json::object();
  out["ok"] = true;
  out["device_id"] = id;
  out["serial_number"] = serial;
  out["device_count"] = recordCount;
  out["returned_rows"] = records.size();
  out["inserted"] = imp.inserted;
  out["new_movements"] = imp.inserted;
  out["skipped"] = imp.skipped;
  // Counted after the import, so the new punches are included.
  out["local_total"] = localAttendanceCount(app, id);
  out["mode"] = answerText(a, "mode");
  out["source"] = "direct_device_high_rate";
  out["transport"] = "ZKTeco SDK High-Rate";
  putDurations(out, started, a);
  return out;
}

}  // namespace mivak
