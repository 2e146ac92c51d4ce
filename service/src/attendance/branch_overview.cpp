// The branches hub's figures for today, per branch, and the branch save (create, rename
// everywhere, store a policy text).
#include "attendance/branch_overview.h"
#include "http/json.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

namespace {

struct BranchCounts {
  std::int64_t employees = 0, present = 0, devices = 0, online = 0, sites = 0, mobile = 0;
};

// Every branch name, byte for byte: active rows of the branch table and the names that
// employees (active or not) and terminals carry.
constexpr const char* kBranchNamesSQL = R"(
SELECT name COLLATE BINARY AS name FROM branches WHERE is_active = 1 AND name <> ''
UNION SELECT branch FROM employees WHERE branch <> ''
UNION SELECT branch FROM devices WHERE branch <> ''
ORDER BY 1)";

// Runs one "branch, n[, m]" grouping query and hands each row to fn; a failed read
// counts as no rows.
template <class Fn>
void eachBranchCount(App& app, const char* sql, const db::Args& args, Fn fn) {
  auto rows = app.db->Query(sql, args);
  if (!rows) return;
  for (const auto& r : *rows) fn(db::str(r, "branch"), r);
}

}  // namespace

void apiBranchesOverview(App& app, Response& w, Request&, const Session& s) {
  std::string today = app.businessDate();
  std::string dayStart = today + " 00:00:00", dayEnd = today + " 23:59:59";

  std::vector<std::string> names;
  if (auto rows = app.db->Query(kBranchNamesSQL))
    for (const auto& r : *rows) {
      // A scoped account sees its own branch only; each figure is grouped by branch, so
      // that row's figures are its employees' and terminals' alone.
      std::string name = db::str(r, "name");
      if (branchInScope(s, name)) names.push_back(std::move(name));
    }

  // One grouped query per figure instead of five queries per branch.
  std::map<std::string, BranchCounts, std::less<>> counts;
  eachBranchCount(app, "SELECT branch, COUNT(*) AS n FROM employees WHERE is_active = 1 GROUP BY branch", {},
                  [&](const std::string& b, const db::Row& r) { counts[b].employees = db::i64(r, "n"); });
  // Only active employees count as present: the share of present to "employees" can then
  // never pass 100 %.
  eachBranchCount(app,
                  "SELECT e.branch AS branch, COUNT(DISTINCT a.employee_id) AS n FROM attendance a "
                  "JOIN employees e ON e.id = a.employee_id "
                  "WHERE a.punch_time >= ? AND a.punch_time <= ? AND e.is_active = 1 GROUP BY e.branch",
                  {dayStart, dayEnd},
                  [&](const std::string& b, const db::Row& r) { counts[b].present = db::i64(r, "n"); });
  eachBranchCount(app,
                  "SELECT branch, COUNT(*) AS n, SUM(status = 'online') AS m FROM devices WHERE is_active = 1 "
                  "GROUP BY branch",
                  {}, [&](const std::string& b, const db::Row& r) {
                    counts[b].devices = db::i64(r, "n");
                    counts[b].online = db::i64(r, "m");
                  });
  eachBranchCount(app,
                  "SELECT branch, COUNT(*) AS n FROM smart_attendance_sites WHERE is_active = 1 GROUP BY branch", {},
                  [&](const std::string& b, const db::Row& r) { counts[b].sites = db::i64(r, "n"); });
  eachBranchCount(app,
                  "SELECT e.branch AS branch, COUNT(*) AS n FROM attendance a JOIN employees e ON e.id = a.employee_id "
                  "WHERE a.punch_time >= ? AND (instr(a.attendance_method, 'smart') > 0 OR "
                  "instr(a.attendance_method, 'mobile') > 0 OR instr(a.attendance_method, 'face') > 0) "
                  "GROUP BY e.branch",
                  {dayStart}, [&](const std::string& b, const db::Row& r) { counts[b].mobile = db::i64(r, "n"); });

  Settings settings = app.getSettings();
  Json rows = Json::array();
  for (const auto& name : names) {
    BranchCounts c;
    if (auto it = counts.find(name); it != counts.end()) c = it->second;
    rows.push_back(Json{{"name", name},
                        {"employees", c.employees},
                        {"present", c.present},
                        {"devices", c.devices},
                        {"devices_online", c.online},
                        {"sites", c.sites},
                        {"mobile_today", c.mobile},
                        {"policy", settingOr(settings, "branch_policy_" + name)}});
  }
  writeOK(w, Json{{"date", today}, {"rows", std::move(rows)}});
}

namespace {

// The rows whose `column` names the old branch (?2) as a scope compares branches; a blank
// column never does.
std::string sameBranch(std::string_view column) {
  std::string c(column);
  return "trim(" + c + ") <> '' AND trim(" + c + ") = trim(?2) COLLATE NOCASE";
}

// What a rename rewrites to the new name (?1), and the column that names the branch.
constexpr std::pair<const char*, const char*> kRenames[] = {
    {"UPDATE OR IGNORE branches SET name = ?1", "name"},
    {"UPDATE employees SET branch = ?1", "branch"},
    {"UPDATE devices SET branch = ?1", "branch"},
    {"UPDATE smart_attendance_sites SET branch = ?1", "branch"},
    {"UPDATE OR IGNORE company_calendar SET branch = ?1", "branch"},
};

// The policy goes with its branch: the one stored under the old name as written, else
// under another of its spellings, becomes the new name's unless that has one already
// (branches merged: the target's policy holds). The old spellings' policies go.
Status movePolicy(db::SQLiteConn& c, const std::string& oldName, const std::string& name) {
  const std::string oldPolicies = "substr(key, 1, 14) = 'branch_policy_' AND " + sameBranch("substr(key, 15)") +
                                  " AND key <> 'branch_policy_' || ?1";
  if (auto x = c.Exec("INSERT OR IGNORE INTO settings(key, value) SELECT 'branch_policy_' || ?1, value FROM settings "
                      "WHERE " + oldPolicies + " ORDER BY key = 'branch_policy_' || ?2 DESC, key LIMIT 1",
                      {name, oldName});
      !x)
    return std::unexpected(x.error());
  if (auto x = c.Exec("DELETE FROM settings WHERE " + oldPolicies, {name, oldName}); !x)
    return std::unexpected(x.error());
  return {};
}

}  // namespace

void apiBranchSave(App& app, Response& w, Request& r, const Session& s) {
  std::string name = formValue(r, "name"), oldName = formValue(r, "old_name"), policy = formValue(r, "policy");
  if (name.empty()) return writeError(w, 400, "required_fields");
  // A scoped account may store its own branch's policy, never rename or add a branch: a
  // rename would move its employees out of the scope, or another branch's into it.
  if (!requireBranchInScope(w, s, name)) return;
  if (!oldName.empty() && !requireBranchInScope(w, s, oldName)) return;

  std::vector<std::int64_t> rescoped;
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    rescoped.clear();
    if (!oldName.empty() && oldName != name) {
      // The branch table holds each name once: renaming onto a name it already has leaves
      // the old row as it is (OR IGNORE), while employees, terminals and sites move over,
      // which merges the two branches. A holiday the target already has on that day stays
      // once, on the target. Every spelling the scope counts as the old branch (trimmed,
      // any letter case) moves: an employee stored as " alpha " is of that branch for its
      // manager, and must not stay behind under a name nobody manages.
      for (const auto& [head, column] : kRenames) {
        if (auto x = c.Exec(std::string(head) + " WHERE " + sameBranch(column), {name, oldName}); !x)
          return std::unexpected(x.error());
      }
      if (auto x = movePolicy(c, oldName, name); !x) return x;
      // The accounts kept to the branch follow it, found as a scope finds its branch.
      auto moved = c.Query(
          "UPDATE users SET branch_scope = ? WHERE trim(branch_scope) <> '' "
          "AND trim(branch_scope) = trim(?) COLLATE NOCASE RETURNING id",
          {name, oldName});
      if (!moved) return std::unexpected(moved.error());
      for (const auto& row : *moved) rescoped.push_back(db::i64(row, "id"));
    }
    if (auto x = c.Exec("INSERT OR IGNORE INTO branches(name, is_active) VALUES(?, 1)", {name}); !x)
      return std::unexpected(x.error());
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  // A new scope ends the account's sessions, as a change of scope on the users page does.
  for (std::int64_t id : rescoped) app.sessions->EndUser(id);
  if (!policy.empty()) {
    if (auto p = app.setSettings({{"branch_policy_" + name, policy}}); !p) return writeError(w, 500, p.error());
  }
  audit(app, s, audit_action::kBranchSave, "branch", name, oldName);
  writeOK(w);
}

}  // namespace mivak
