#include "terminals/import_users.h"

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/settings.h"
#include "system/name_repair.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/terminal_owners.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

constexpr const char* kHistoricalNote = "Historical attendance ID; not confirmed as a current device user";
constexpr const char* kPhantomNote = "Not found on terminal during full user read (phantom ID repaired)";

// Placeholders made from punch history: code equal to the biometric id and the name
// "موظف <id>".
constexpr const char* kPlaceholderWhere =
    "biometric_user_id<>'' AND employee_code=biometric_user_id AND name_ar='موظف '||biometric_user_id";

// The user ids that the other active terminals of the branch gave in their last complete
// read. `complete` is false when one of them has not been read completely since the start.
struct BranchRoster {
  UserIDSet ids;
  bool others = false;    // the branch has other active terminals
  bool complete = true;
};

BranchRoster otherTerminals(App& app, std::int64_t id, const std::string& branch) {
  BranchRoster r;
  auto rows = app.db->Query("SELECT id FROM devices WHERE is_active=1 AND branch=? AND id<>?", {branch, id});
  if (!rows) {
    r.others = true;
    r.complete = false;
    return r;
  }
  for (const auto& row : *rows) {
    r.others = true;
    auto set = app.rosters.get(db::i64(row, "id"));
    if (!set) {
      r.complete = false;
      continue;
    }
    r.ids.insert(set->begin(), set->end());
  }
  return r;
}

// Sets placeholders aside until a terminal confirms them. Only the terminal's own branch
// is touched (every branch when the terminal has none), and a placeholder that another
// terminal of the branch carries stays, so terminals of two branches, or two terminals of
// one branch, do not flip a placeholder between active and inactive.
void setPlaceholdersAside(App& app, const std::string& branch, const BranchRoster& others) {
  std::string where = kPlaceholderWhere;
  db::Args args{kHistoricalNote};
  if (!trimSpace(branch).empty()) {
    where += " AND branch=?";
    args.push_back(branch);
  }
  std::string set =
      "UPDATE employees SET is_active=0, device_sync_status='historical', device_sync_error=?, "
      "updated_at=CURRENT_TIMESTAMP WHERE ";
  if (others.ids.empty()) {
    (void)app.db->Exec(set + where, args);
    return;
  }
  db::Args selArgs(args.begin() + 1, args.end());
  auto rows = app.db->Query("SELECT id, biometric_user_id FROM employees WHERE " + where, selArgs);
  if (!rows) return;
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto st = c.Prepare(set + "id=?");
    if (!st) return std::unexpected(st.error());
    for (const auto& row : *rows) {
      if (others.ids.count(terminalKey(db::str(row, "biometric_user_id")))) continue;
      st->Reset();
      if (auto b = st->Bind({kHistoricalNote, db::i64(row, "id")}); !b) return b;
      if (auto s = st->StepDone(); !s) return s;
    }
    return {};
  });
}

// Deactivates the synced employees of the branch that have never punched and that no
// terminal of the branch carries. With other active terminals in the branch this needs a
// complete read of each of them; until then nobody is deactivated.
int repairPhantoms(App& app, const std::string& branch, const UserIDSet& onTerminal, const BranchRoster& others) {
  if (others.others && !others.complete) return 0;
  auto rows = app.db->Query(
      "SELECT e.id, e.biometric_user_id FROM employees e WHERE e.is_active=1 AND e.branch=? "
      "AND e.device_sync_status='synced' AND NOT EXISTS (SELECT 1 FROM attendance a WHERE a.employee_id=e.id)",
      {branch});
  if (!rows) return 0;
  int n = 0;
  for (const auto& row : *rows) {
    std::string bio = terminalKey(db::str(row, "biometric_user_id"));
    if (onTerminal.count(bio) || others.ids.count(bio)) continue;
    auto r = app.db->Exec(
        "UPDATE employees SET is_active=0, device_sync_status='not_on_device', device_sync_error=?, "
        "updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {kPhantomNote, db::i64(row, "id")});
    if (r) ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> knownIDsForBranch(App& app, std::string_view branch) {
  std::string b = trimSpace(branch);
  auto rows = b.empty() ? app.db->Query("SELECT biometric_user_id, employee_code FROM employees WHERE is_active=1 ORDER BY id")
                        : app.db->Query(
                              "SELECT biometric_user_id, employee_code FROM employees WHERE is_active=1 AND branch=? "
                              "ORDER BY id",
                              {std::string(branch)});
  std::vector<std::string> out;
  if (!rows) return out;
  std::unordered_set<std::string> seen;
  for (const auto& row : *rows) {
    for (const char* col : {"biometric_user_id", "employee_code"}) {
      std::string id = cleanZKID(db::str(row, col));
      if (!id.empty() && seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

std::int64_t localEmployeeCount(App& app, const Session* account) {
  ScopeFilter scope = account ? branchColumnFilter(*account, "branch") : ScopeFilter{};
  auto rows = app.db->Query("SELECT COUNT(*) n FROM employees WHERE 1=1" + scope.sql, scope.args);
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : 0;
}

UserImport importUsers(App& app, std::int64_t deviceID, const db::Row& device, const Json& records,
                       const Session* account) {
  (void)deviceID;
  UserImport res;
  const bool scoped = account && account->Scoped();
  // Matching maps, built once: a later row with the same key replaces an earlier one.
  TerminalOwners byBio;
  std::unordered_map<std::string, std::int64_t> byCode, byCard;
  std::unordered_set<std::int64_t> outside;  // matches the asking account may not change
  if (auto rows = app.db->Query(
          "SELECT id, employee_code, biometric_user_id, card_number, branch FROM employees ORDER BY id")) {
    for (const auto& row : *rows) {
      std::int64_t id = db::i64(row, "id");
      if (scoped && !branchInScope(*account, db::str(row, "branch"))) outside.insert(id);
      byBio.add(db::str(row, "biometric_user_id"), id, true);
      if (auto k = trimSpace(db::str(row, "employee_code")); !k.empty()) byCode[k] = id;
      if (auto k = cleanCard(db::str(row, "card_number")); !k.empty()) byCard[k] = id;
    }
  }
  std::string branch = db::str(device, "branch");

  Status tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto ins = c.Prepare(
        "INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, card_number, device_privilege, "
        "is_active, device_sync_status, device_sync_at, device_sync_error) VALUES(?1,?1,?2,?3,?4,?5,1,'synced',?6,'')");
    if (!ins) return std::unexpected(ins.error());
    // The name is replaced only when nobody typed it: empty, the placeholder made from punch
    // history ("موظف " and the employee's own terminal id, before or after this update), or
    // garbled by a wrong code page (characters U+00C0 to U+00FF and no Arabic letter, which
    // the misreading never produces). A name HR typed, even one that starts with the word
    // "موظف" or holds an accented letter beside Arabic ones, stays.
    auto upd = c.Prepare(
        "UPDATE employees SET biometric_user_id=?1, "
        "name_ar=CASE WHEN ?2<>'' AND (trim(name_ar)='' OR name_ar='موظف '||biometric_user_id OR name_ar='موظف '||?1 "
        "OR (name_ar GLOB '*[À-ÿ]*' AND name_ar NOT GLOB '*[ء-ي]*')) "
        "THEN ?2 ELSE name_ar END, "
        "branch=CASE WHEN branch='' THEN ?3 ELSE branch END, "
        "card_number=CASE WHEN ?4<>'' THEN ?4 ELSE card_number END, "
        "device_privilege=?5, is_active=1, device_sync_status='synced', device_sync_at=CURRENT_TIMESTAMP, "
        "device_sync_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?6");
    if (!upd) return std::unexpected(upd.error());
    std::string now = nowSQL(app.now());
    for (const Json& rec : records) {
      // An id of more digits than terminals hold is no terminal user: it is passed over.
      std::string id = rec.is_object() ? terminalID(answerText(rec, "device_user_id")) : "";
      if (id.empty()) {
        ++res.skipped;
        continue;
      }
      std::string name = fixArabicName(trimSpace(answerText(rec, "name")));
      std::string card = cleanCard(answerText(rec, "card_no"));
      if (!card.empty()) ++res.cards;
      int privilege = answerInt(rec, "privilege") == 0 ? 0 : 3;

      std::int64_t match = 0;
      // Matched by the terminal's number ("0012" reported as 12), the stored id stays.
      std::string storedID = id;
      if (const auto* o = byBio.find(id)) {
        match = o->employee;
        storedID = o->stored;
      } else if (auto it2 = byCode.find(id); it2 != byCode.end()) match = it2->second;
      else if (!card.empty()) {
        if (auto it3 = byCard.find(card); it3 != byCard.end()) match = it3->second;
      }

      if (match && outside.count(match)) {
        ++res.outsideScope;
        continue;
      }
      if (match) {
        upd->Reset();
        if (auto b = upd->Bind({storedID, name, branch, card, privilege, match}); !b) return b;
        if (auto s = upd->StepDone(); !s) return s;
        byBio.add(storedID, match, true);
        ++res.updated;
        continue;
      }
      ins->Reset();
      if (auto b = ins->Bind({id, name, branch, card, privilege, now}); !b) return b;
      if (auto s = ins->StepDone(); !s) return s;
      std::int64_t made = sqlite3_last_insert_rowid(c.handle());
      byBio.add(id, made, true);
      byCode[id] = made;
      if (!card.empty()) byCard[card] = made;
      ++res.added;
    }
    return {};
  });
  if (!trimSpace(branch).empty()) ensureBranch(*app.db, branch);
  if (!tx) {
    res.error = tx.error();
    res.added = res.updated = res.outsideScope = 0;
  }
  return res;
}

Result<Json> PullUsers(App& app, std::int64_t id, const Session* account) {
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(id);
  if (!held) return std::unexpected(held.error());
  const db::Row& row = held->row;
  auto started = std::chrono::steady_clock::now();
  std::string branch = db::str(row, "branch");

  Json payload = Json::object();
  payload["device_user_ids"] = knownIDsForBranch(app, branch);
  BridgeResult r = dm.runBridge(bridge::kUsersFast, "users-fast", payload, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  const Json& records = answerList(a, "rows");
  std::int64_t reported = answerInt(a, "device_reported_count");
  if (records.empty() && reported > 0) return fail("device_users_not_returned");

  BranchRoster others = otherTerminals(app, id, branch);
  setPlaceholdersAside(app, branch, others);
  UserImport imp = importUsers(app, id, row, records, account);
  if (!imp.error.empty()) return fail(imp.error);

  std::int64_t count = reported >= 1 ? reported : static_cast<std::int64_t>(records.size());
  int phantoms = 0;
  if (count > 0 && static_cast<std::int64_t>(records.size()) == count) {
    UserIDSet onTerminal;
    for (const Json& rec : records) {
      if (auto u = terminalKey(answerText(rec, "device_user_id")); !u.empty()) onTerminal.insert(u);
    }
    app.rosters.put(id, onTerminal);
    phantoms = repairPhantoms(app, branch, onTerminal, others);
  }
  std::int64_t cards = imp.cards >= 1 ? imp.cards : db::i64(row, "device_card_count");
  (void)app.db->Exec(
      "UPDATE devices SET status='online', device_user_count=?1, "
      "device_card_count=CASE WHEN ?2>0 THEN ?2 ELSE device_card_count END, last_sync_at=?3, last_error='', "
      "transport='ZKTeco SDK Direct', updated_at=CURRENT_TIMESTAMP WHERE id=?4",
      {count, cards, nowSQL(app.now()), id});

  Json out = Json::object();
  out["ok"] = true;
  out["device_id"] = id;
  out["device_count"] = count;
  out["returned_rows"] = records.size();
  out["named_rows"] = answerInt(a, "named_count");
  out["added"] = imp.added;
  out["new_users"] = imp.added;
  out["updated"] = imp.updated;
  out["skipped"] = imp.skipped;
  out["cards"] = cards;
  out["phantoms_deactivated"] = phantoms;
  if (account && account->Scoped()) out["outside_scope"] = imp.outsideScope;
  out["source_mode"] = "users_only_fast";
  out["bridge_mode"] = answerText(a, "mode");
  out["local_employee_total"] = localEmployeeCount(app, account);
  out["transport"] = "ZKTeco SDK Direct";
  putDurations(out, started, a);
  return out;
}

}  // namespace mivak
