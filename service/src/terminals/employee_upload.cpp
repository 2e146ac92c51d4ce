#include "terminals/employee_upload.h"
#include "http/json.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/app.h"
#include "auth/session.h"
#include "db/convert.h"
#include "http/response.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/biometrics.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/outcome.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

constexpr size_t kChunk = 200;
constexpr const char* kVerifyFailed = "DEVICE_USER_WRITE_VERIFY_FAILED";

// The terminal id for an employee row: the requested id, the stored biometric id, the
// code, each when it is a valid terminal id; else what `next` gives.
template <class Next>
std::string chooseID(const db::Row& row, const std::string& requested, Next next) {
  if (std::string r = cleanZKID(requested); numericZKID(r)) return r;
  if (std::string b = cleanZKID(db::str(row, "biometric_user_id")); numericZKID(b)) return b;
  if (std::string c = cleanZKID(db::str(row, "employee_code")); numericZKID(c)) return c;
  return next();
}

Json payloadOf(const db::Row& row, const std::string& id) {
  Json p = Json::object();
  std::string name = deviceEnglishName(db::str(row, "name_en"), id);
  p["employee_id"] = db::i64(row, "id");
  p["device_user_id"] = id;
  p["employee_code"] = db::str(row, "employee_code");
  p["name"] = name;
  p["fallback_name"] = name;
  p["card_no"] = cleanCard(db::str(row, "card_number"));
  p["privilege"] = db::i64(row, "device_privilege") == 3 ? 3 : 0;
  p["branch"] = trimSpace(db::str(row, "branch"));
  return p;
}

// Free terminal ids, handed out one after the other: one above the highest id in use
// while terminals hold that, then the lowest id nobody holds. Ids are compared as the
// terminal keeps them ("0012" takes 12); a stored id longer than terminals hold takes none.
class FreeIDs {
 public:
  void take(std::string_view id) {
    if (std::int64_t n = terminalNumber(id)) taken_.insert(n);
  }
  // "" only when every id terminals hold is taken.
  std::string next() {
    std::int64_t n = taken_.empty() ? 1 : *taken_.rbegin() + 1;
    if (n > kMaxTerminalID) n = lowestFree();
    if (n == 0) return "";
    taken_.insert(n);
    return std::to_string(n);
  }

 private:
  std::int64_t lowestFree() {
    for (auto it = taken_.lower_bound(low_); it != taken_.end() && *it == low_; ++it) ++low_;
    return low_ <= kMaxTerminalID ? low_ : 0;
  }
  std::set<std::int64_t> taken_;
  std::int64_t low_ = 1;
};

constexpr const char* kStoredIDsSQL = "SELECT id, biometric_user_id FROM employees WHERE biometric_user_id<>'' ORDER BY id";

// What the upload knows about one employee while it runs.
struct Pending {
  std::int64_t id = 0;
  Json payload;
  std::string deviceUserID;
  bool possible = false;
  std::vector<std::string> notes;
};

struct Target {
  db::Row device;
  std::vector<size_t> members;  // indexes into the pending list
};

// Payloads for all employees at once: one read of the rows, one of the taken ids, and the
// new ids stored in one transaction, so thousands of employees cost a few statements.
void buildPayloads(App& app, std::vector<Pending>& list) {
  Json ids = Json::array();
  for (const auto& p : list) ids.push_back(p.id);
  std::unordered_map<std::int64_t, db::Row> rows;
  if (auto got = app.db->Query("SELECT * FROM employees WHERE id IN (SELECT value FROM json_each(?))", {ids.dump()})) {
    for (auto& r : *got) rows.emplace(db::i64(r, "id"), std::move(r));
  }
  // Stored biometric id, as the terminal keeps it, -> the first employee holding it.
  std::unordered_map<std::string, std::int64_t> owner;
  FreeIDs free;
  if (auto got = app.db->Query(kStoredIDsSQL)) {
    for (const auto& r : *got) {
      std::string stored = db::str(r, "biometric_user_id");
      if (std::string k = terminalKey(stored); !k.empty()) owner.emplace(k, db::i64(r, "id"));
      free.take(stored);
    }
  }
  auto nextID = [&] { return free.next(); };

  std::vector<std::pair<std::string, std::int64_t>> newIDs;
  for (auto& p : list) {
    auto it = rows.find(p.id);
    if (it == rows.end()) {
      p.notes.push_back("employee_not_found");
      continue;
    }
    const db::Row& row = it->second;
    std::string id = chooseID(row, "", nextID);
    if (auto o = owner.find(terminalKey(id)); id.empty() || (o != owner.end() && o->second != p.id)) {
      p.notes.push_back("device_user_id_taken");
      continue;
    }
    if (id != cleanZKID(db::str(row, "biometric_user_id"))) {
      newIDs.emplace_back(id, p.id);
      owner[terminalKey(id)] = p.id;
      free.take(id);
    }
    p.payload = payloadOf(row, id);
    p.deviceUserID = id;
    p.possible = true;
  }
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto setID = c.Prepare(
        "UPDATE employees SET biometric_user_id=?, device_sync_status='pending', updated_at=CURRENT_TIMESTAMP WHERE id=?");
    auto syncing = c.Prepare(
        "UPDATE employees SET device_sync_status='syncing', device_sync_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?");
    if (!setID) return std::unexpected(setID.error());
    if (!syncing) return std::unexpected(syncing.error());
    // A failed id update is left alone: the payload still carries the chosen id.
    for (const auto& [id, emp] : newIDs) {
      setID->Reset();
      if (setID->Bind({id, emp})) (void)setID->StepDone();
    }
    for (const auto& p : list) {
      if (!p.possible) continue;
      syncing->Reset();
      if (syncing->Bind({p.id})) (void)syncing->StepDone();
    }
    return {};
  });
}

// One terminal's chunks, under its lock; each chunk judged against the ids the script
// read back.
void uploadTo(App& app, Target& t, std::vector<Pending>& list, Json& devices, const Session* account) {
  DeviceManager& dm = *app.devices;
  std::int64_t deviceID = db::i64(t.device, "id");
  {
    std::lock_guard lk(dm.lockFor(deviceID));
    deviceConfig cfg = configFromRow(t.device);
    for (size_t start = 0; start < t.members.size(); start += kChunk) {
      size_t end = std::min(t.members.size(), start + kChunk);
      Json batch = Json::array();
      for (size_t i = start; i < end; ++i) batch.push_back(list[t.members[i]].payload);
      int n = static_cast<int>(end - start);
      BridgeResult r = dm.runBridge(bridge::upsertUsers(n), "upsert-users", batch, cfg);

      // An answer that lists the ids it wrote and read back is judged employee by
      // employee, also when some failed ("ok" false): the others are on the terminal.
      bool perUser = r.answer && (r.ok() || r.answer->contains("verified_ids") || r.answer->contains("failed"));
      // A write the terminal refused may still read back (the user was there before).
      std::unordered_set<std::string> verified, refused;
      if (perUser) {
        for (const Json& v : answerList(*r.answer, "verified_ids")) verified.insert(terminalKey(listedID(v)));
        for (const Json& v : answerList(*r.answer, "failed")) refused.insert(terminalKey(listedID(v)));
      }
      Json failedIDs = Json::array();
      for (size_t i = start; i < end; ++i) {
        Pending& p = list[t.members[i]];
        std::string key = terminalKey(p.deviceUserID);
        if (perUser && verified.count(key) && !refused.count(key)) continue;
        p.possible = false;
        p.notes.push_back(perUser ? kVerifyFailed : r.error);
        if (perUser) failedIDs.push_back(p.deviceUserID);
      }

      Json res = Json::object();
      res["device_id"] = deviceID;
      res["device"] = db::str(t.device, "name");
      res["count"] = n;
      res["ok"] = r.ok();
      res["bridge_mode"] = r.answer ? answerText(*r.answer, "mode") : "";
      std::int64_t count = r.answer ? answerInt(*r.answer, "device_count") : 0;
      res["device_count"] = count;
      if (!r.ok()) {
        // The terminal answered for each user: which ones it did not take, not a
        // connection error.
        putError(res, perUser ? kVerifyFailed : r.error, kTerminalError);
        if (perUser) res["failed_ids"] = failedIDs;
      }
      devices.push_back(res);

      if (perUser && count > 0) {
        (void)app.db->Exec(
            "UPDATE devices SET device_user_count=?, status='online', last_sync_at=?, last_error='', "
            "updated_at=CURRENT_TIMESTAMP WHERE id=?",
            {count, nowSQL(app.now()), deviceID});
      }
    }
  }
  // The fingers and cards of the whole terminal follow, after the lock is free, with the
  // asker's scope: the task outlives the request, so it keeps its own copy of who asked
  // (without the session's token).
  std::optional<Session> who;
  if (account) {
    who = *account;
    who->Token.clear();
  }
  app.startTask([&app, deviceID, who = std::move(who)] { (void)PullBiometrics(app, deviceID, who ? &*who : nullptr); });
}

void recordOutcome(App& app, const std::vector<Pending>& list, Json& results, int* synced, int* failed) {
  std::string now = nowSQL(app.now());
  std::vector<std::pair<std::int64_t, std::string>> failures;
  std::vector<std::int64_t> successes;
  for (const auto& p : list) {
    Json r = Json::object();
    r["employee_id"] = p.id;
    if (p.possible && p.notes.empty()) {
      r["ok"] = true;
      successes.push_back(p.id);
      ++*synced;
    } else {
      std::string err;
      for (const auto& n : p.notes) err += (err.empty() ? "" : " | ") + n;
      if (err.empty()) err = kVerifyFailed;
      r["ok"] = false;
      // The first terminal's code; the notes of every terminal as the detail.
      putError(r, p.notes.empty() ? std::string(kVerifyFailed) : p.notes.front(), kTerminalError);
      if (p.notes.size() > 1) r["detail"] = err;
      failures.emplace_back(p.id, err);
      ++*failed;
    }
    results.push_back(r);
  }
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto ok = c.Prepare(
        "UPDATE employees SET device_sync_status='synced', device_sync_at=?, device_sync_error='', "
        "updated_at=CURRENT_TIMESTAMP WHERE id=?");
    auto bad = c.Prepare(
        "UPDATE employees SET device_sync_status='failed', device_sync_error=?, updated_at=CURRENT_TIMESTAMP WHERE id=?");
    if (!ok) return std::unexpected(ok.error());
    if (!bad) return std::unexpected(bad.error());
    for (std::int64_t id : successes) {
      ok->Reset();
      if (ok->Bind({now, id})) (void)ok->StepDone();
    }
    for (const auto& [id, err] : failures) {
      bad->Reset();
      if (bad->Bind({err, id})) (void)bad->StepDone();
    }
    return {};
  });
}

}  // namespace

std::string nextBiometricID(App& app) {
  FreeIDs free;
  if (auto rows = app.db->Query(kStoredIDsSQL)) {
    for (const auto& r : *rows) free.take(db::str(r, "biometric_user_id"));
  }
  return free.next();
}

Result<Json> employeePayload(App& app, std::int64_t employeeID, const std::string& requested) {
  auto rows = app.db->Query("SELECT * FROM employees WHERE id=? LIMIT 1", {employeeID});
  if (!rows || rows->empty()) return fail("employee_not_found");
  const db::Row& row = rows->front();
  std::string id = chooseID(row, requested, [&] { return nextBiometricID(app); });
  if (id.empty()) return fail("device_user_id_taken");
  std::string stored = cleanZKID(db::str(row, "biometric_user_id"));
  if (id != stored) {
    auto other = app.db->Query("SELECT id FROM employees WHERE biometric_user_id=? AND id<>? LIMIT 1", {id, employeeID});
    if (other && !other->empty()) return fail("device_user_id_taken");
    (void)app.db->Exec(
        "UPDATE employees SET biometric_user_id=?, device_sync_status='pending', updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {id, employeeID});
  }
  return payloadOf(row, id);
}

Result<db::Rows> devicesForBranch(App& app, const std::string& branchIn) {
  std::string branch = trimSpace(branchIn);
  if (!branch.empty()) {
    auto rows = app.db->Query("SELECT * FROM devices WHERE is_active=1 AND branch=? ORDER BY id", {branch});
    if (!rows) return std::unexpected(rows.error());
    if (!rows->empty()) return *rows;
  }
  auto all = app.db->Query("SELECT * FROM devices WHERE is_active=1 ORDER BY id");
  if (!all) return std::unexpected(all.error());
  if (all->size() == 1) return *all;
  return fail(branch.empty() ? "employee_branch_required" : "no_device_for_branch");
}

Outcome SyncEmployeesBulk(App& app, const std::vector<std::int64_t>& ids, const Session* account) {
  Outcome out;
  if (ids.empty()) {
    out.error = "employees_required";
    return out;
  }
  std::vector<Pending> list;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (id > 0 && seen.insert(id).second) list.push_back(Pending{.id = id, .payload = {}, .deviceUserID = {}, .possible = false, .notes = {}});
  }
  if (!list.empty()) buildPayloads(app, list);

  // Terminals by id, so the order of the upload is the same from run to run.
  std::map<std::int64_t, Target> targets;
  std::map<std::string, Result<db::Rows>> byBranch;
  for (size_t i = 0; i < list.size(); ++i) {
    Pending& p = list[i];
    if (!p.possible) continue;
    std::string branch = p.payload.value("branch", "");
    auto it = byBranch.find(branch);
    if (it == byBranch.end()) it = byBranch.emplace(branch, devicesForBranch(app, branch)).first;
    if (!it->second) {
      p.possible = false;
      p.notes.push_back(it->second.error());
      continue;
    }
    for (const auto& dev : *it->second) {
      Target& t = targets[db::i64(dev, "id")];
      if (t.device.empty()) t.device = dev;
      t.members.push_back(i);
    }
  }

  Json devices = Json::array();
  for (auto& [id, t] : targets) uploadTo(app, t, list, devices, account);

  Json results = Json::array();
  int synced = 0, failed = 0;
  recordOutcome(app, list, results, &synced, &failed);

  Json a = Json::object();
  a["ok"] = failed == 0;
  a["requested"] = static_cast<std::int64_t>(list.size());
  a["synced"] = synced;
  a["failed"] = failed;
  a["results"] = results;
  a["devices"] = devices;
  out.answer = a;
  if (failed > 0) out.error = "some_employees_failed_to_sync";
  return out;
}

Outcome SyncEmployee(App& app, std::int64_t id, const Session* account) {
  Outcome out = SyncEmployeesBulk(app, {id}, account);
  if (out.ok() && out.answer) (*out.answer)["employee_id"] = id;
  return out;
}

}  // namespace mivak
