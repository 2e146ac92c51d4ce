// The admin adapter: the two destructive clears.
#include <set>

#include "zk_actions.h"
#include "zk_values.h"

namespace zkhost {
namespace {

bool allDigitsAboveZero(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id) if (c < '0' || c > '9') return false;
  return id.find_first_not_of('0') != std::string::npos;
}

json clearLogs(ActionContext& c) {
  if (!c.t.sdk.ClearGLog(c.t.machine)) throw ActionError("CLEAR_ATTENDANCE_LOG_FAILED");
  c.t.sdk.RefreshData(c.t.machine);
  return {{"ok", true}, {"cleared", "attendance_logs"}};
}

// Deletes one user's enrolment data: all of it at once, else backup number by number.
// True when any deletion call succeeded.
bool deleteUser(Terminal& t, const std::string& id) {
  long long n = goodNumericId(id) ? idValue(id) : 0;
  if (t.sdk.SSR_DeleteEnrollData(t.machine, id, 12)) return true;
  if (n > 0 && t.sdk.DeleteEnrollData(t.machine, n, t.machine, 12)) return true;
  bool any = false;
  for (int b = 0; b <= 11; ++b) {
    any = t.sdk.SSR_DeleteEnrollData(t.machine, id, b) || any;
    if (n > 0) any = t.sdk.DeleteEnrollData(t.machine, n, t.machine, b) || any;
  }
  return any;
}

// The user ids of the terminal's enrolment list that are all digits and above 0, each
// once. A failure while collecting keeps what was collected.
std::vector<std::string> enrolledIds(Terminal& t) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  try {
    if (!t.sdk.ReadAllUserID(t.machine)) return ids;
    for (int i = 0; i < 30000; ++i) {
      std::string raw;
      int machine = 0, backup = 0, privilege = 0;
      bool enabled = true;
      if (!t.sdk.GetAllUserID(t.machine, raw, machine, backup, privilege, enabled)) break;
      std::string id = cleanId(raw);
      if (allDigitsAboveZero(id) && seen.insert(id).second) ids.push_back(id);
    }
  } catch (const BudgetSpent&) {
    throw;  // nothing was changed yet: the run ends with the budget's own error
  } catch (...) {
  }
  return ids;
}

json clearAll(ActionContext& c) {
  Terminal& t = c.t;
  std::vector<std::string> ids = enrolledIds(t);
  std::vector<std::string> failed;
  int deleted = 0;
  bool logsCleared = false;
  bool spent = false;
  {
    KeypadLock lock(t);
    for (const auto& id : ids) {
      // Once the time is spent, the users not reached are reported, not deleted.
      if (!spent) {
        try {
          spent = !t.sdk.timeLeft();
          if (!spent) {
            // A user counts as deleted only when the terminal accepted a deletion of it.
            if (deleteUser(t, id)) {
              ++deleted;
              continue;
            }
          }
        } catch (const BudgetSpent&) {
          spent = true;
        }
      }
      failed.push_back(id);
    }
    if (spent) {
      // A clear cut short by the time leaves the log: the answer says it is unfinished,
      // and the next clear-all does the rest with the log.
      t.sdk.grantReserve(kKeypadGrant);
    } else {
      logsCleared = t.sdk.ClearGLog(t.machine);
    }
    lock.finish();
  }
  json answer = {{"ok", failed.empty()}, {"deleted_users", deleted}, {"failed", failed}, {"logs_cleared", logsCleared}};
  if (spent) answer["error"] = BudgetSpent().what();
  return answer;
}

}  // namespace

json runAdminAction(ActionContext& c) {
  if (c.action == "clear-logs") return clearLogs(c);
  if (c.action == "clear-all") return clearAll(c);
  throw ActionError("UNKNOWN_ACTION");
}

}  // namespace zkhost
