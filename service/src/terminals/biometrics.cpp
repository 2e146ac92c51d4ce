/*
 * Runs card and fingerprint operations on a terminal and copies the results into the database. The
 * employee operations first settle which terminal user is meant, then take a hold on the terminal,
 * send one command with a JSON payload through runBridge, and store what the answer reports before
 * building their own answer. PullBiometrics does the same for many users at once, through
 * persistBiometricRows, and RefreshBiometricStats updates the terminal's counts. Templates are
 * kept per employee, finger and terminal, while card, privilege and finger count sit on the
 * employee row.
 */
#include "terminals/biometrics.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/employee_upload.h"
#include "terminals/import_users.h"
#include "terminals/terminal_owners.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTransport = "ZKTeco SDK High-Rate";

// Reads a yes/no value that may arrive as a boolean, a number or a text. Non-zero numbers are
// true, and so are the texts "true" and "1"; a missing key, null or another text such as "yes" is
// false, so an unclear answer counts as not done.
bool answerFlag(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return trimSpace(it->get<std::string>()) == "true" || it->get<std::string>() == "1";
  return false;
}

bool fingerOK(std::int64_t f) { return f >= 0 && f <= 9; }
// Privileges are reduced to two values: 3, which the answers report as is_device_admin, and 0 for
// everything else. A reported 14 is therefore handled as 0.
int privilegeOf(std::int64_t p) { return p == 3 ? 3 : 0; }

std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The finger indices of a list: numbers (or texts of numbers) 0 to 9.
void addIndices(std::set<int>& set, const Json& list) {
  // Values that are neither number nor text are skipped, as are indices out of range, so one odd
  // element does not spoil the list. The set removes duplicates: [1, "1", 6, 12] adds 1 and 6.
  for (const Json& v : list) {
    std::int64_t f = -1;
    if (v.is_number()) f = static_cast<std::int64_t>(v.get<double>());
    else if (v.is_string()) f = parseIntText(v.get<std::string>());
    else continue;
    if (fingerOK(f)) set.insert(static_cast<int>(f));
  }
}

// The set iterates in ascending order, so the array is sorted and free of duplicates.
Json setJson(const std::set<int>& s) {
  Json a = Json::array();
  for (int f : s) a.push_back(f);
  return a;
}

// The terminal user an employee operation works on, with the employee's terminal name and
// privilege when the employee was found.
struct Subject {
  std::string id;
  // While this is false, name and privilege are only defaults, and a caller must leave them out or
  // use its own values.
  bool known = false;
  std::string name;
  int privilege = 0;
};

// Settles the user id from the employee record when there is one, otherwise from the requested id.
// A lookup failure other than device_user_id_taken is not an error here: the requested id stays
// and known remains false.
Result<Subject> subjectOf(App& app, std::int64_t employeeID, const std::string& requested) {
  Subject s;
  s.id = requested;
  if (employeeID > 0) {
    auto p = employeePayload(app, employeeID, requested);
    if (p) {
      s.id = answerText(*p, "device_user_id");
      s.name = answerText(*p, "name");
      s.privilege = privilegeOf(answerInt(*p, "privilege"));
      s.known = true;
    } else if (p.error() == "device_user_id_taken") {
      // The id is another employee's: acting on it would change that person's user.
      return std::unexpected(p.error());
    }
  }
  // Cleaning comes last so that it covers both sources. The result can be empty, so callers check
  // id before they use it.
  s.id = cleanZKID(s.id);
  return s;
}

// Replaces the employee's finger-state rows of the terminal with the set.
Status replaceFingerState(db::SQLiteConn& c, std::int64_t emp, std::int64_t dev, const std::set<int>& set) {
  // Call this inside a transaction: the old rows go before the new ones are written, and a failure
  // in between would otherwise leave the employee with part of the set.
  if (auto r = c.Exec("DELETE FROM employee_finger_state WHERE employee_id=? AND device_id=?", {emp, dev}); !r)
    return std::unexpected(r.error());
  for (int f : set) {
    if (auto r = c.Exec("INSERT INTO employee_finger_state(employee_id, device_id, finger_index) VALUES(?,?,?)",
                        {emp, dev, f});
        !r)
      return std::unexpected(r.error());
  }
  return {};
}

// The conflict key includes the terminal, so reading a finger again overwrites its template from
// that terminal, while the same finger read on another terminal keeps its own row.
constexpr const char* kUpsertTemplate =
    "INSERT INTO fingerprint_templates(employee_id, finger_index, template_data, device_id, algorithm_version) "
    "VALUES(?,?,?,?,?) ON CONFLICT(employee_id, finger_index, device_id) DO UPDATE SET "
    "template_data=excluded.template_data, algorithm_version=excluded.algorithm_version, "
    "updated_at=CURRENT_TIMESTAMP";

// The templates of an answer's "fingers" that are worth storing: index 0 to 9 and a
// template text.
template <class Fn>
void eachTemplate(const Json& fingers, Fn fn) {
  // Records that are not objects, lie outside 0 to 9 or have no template text are passed over
  // silently. fn has no way to stop the loop, so callers whose fn can fail keep the first error in
  // a Status and let the later calls return at once.
  for (const Json& f : fingers) {
    if (!f.is_object()) continue;
    std::int64_t idx = answerInt(f, "finger_index");
    std::string tpl = answerText(f, "template_data");
    if (!fingerOK(idx) || tpl.empty()) continue;
    fn(static_cast<int>(idx), tpl, answerText(f, "algorithm_version"));
  }
}

// The start of an answer that reports a terminal's counts of users, fingerprints, cards
// and punch records.
Json countsAnswer(std::int64_t deviceID, std::int64_t users, std::int64_t fingers, std::int64_t cards,
                  std::int64_t records) {
  return Json{{"ok", true},         {"device_id", deviceID}, {"users", users},
              {"fingers", fingers}, {"cards", cards},        {"records", records}};
}

}  // namespace

void startStatsRefresh(App& app, std::int64_t deviceID) {
  // The result is dropped, so a failed refresh does not change the outcome of the operation that
  // started it. The task holds app by reference, so the App must outlive it.
  app.startTask([&app, deviceID] { (void)RefreshBiometricStats(app, deviceID); });
}

Result<Json> EmployeeBiometrics(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID) {
  auto who = subjectOf(app, employeeID, userID);
  if (!who) return std::unexpected(who.error());
  if (who->id.empty()) return fail("device_user_id_required");
  // The id is checked before the hold is taken, so an unusable request ends without occupying the
  // terminal. held stays in scope to the end of the function, which keeps the storing below under
  // the same hold as the bridge call.
  auto held = app.devices->hold(deviceID);
  if (!held) return std::unexpected(held.error());

  Json payload = Json::object();
  payload["device_user_id"] = who->id;
  // Creation is asked for only on behalf of an employee. A lookup by a bare user id must not add a
  // user to the terminal.
  payload["create_if_missing"] = employeeID > 0;
  // For a subject that was not found the two fields are left out, since the defaults in who would
  // pass for real values.
  if (who->known) {
    payload["name"] = who->name;
    payload["privilege"] = who->privilege;
  }
  auto started = Clock::now();
  BridgeResult r = app.devices->runBridge(bridge::kUserBiometrics, "user-biometrics", payload, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  std::string deviceName = db::str(held->row, "name");

  Json out = Json::object();
  // A user absent from the terminal is a successful answer with found=false, not an error. The
  // return comes before the storing, so the employee's stored fingers and card stay as they were.
  if (!answerFlag(a, "found")) {
    out["ok"] = true;
    out["found"] = false;
    out["device"] = deviceName;
    out["device_user_id"] = who->id;
    out["finger_indices"] = Json::array();
    out["finger_count"] = 0;
    out["card_found"] = false;
    out["privilege"] = 0;
    out["is_device_admin"] = false;
    out["transport"] = kTransport;
    return out;
  }
  // The fingers are the union of both lists, because a finger may be reported without its
  // template. Template records for 1 together with finger_indices [1, 6] give {1, 6} and a count
  // of 2.
  std::set<int> set;
  for (const Json& f : answerList(a, "fingers")) {
    if (f.is_object() && fingerOK(answerInt(f, "finger_index"))) set.insert(static_cast<int>(answerInt(f, "finger_index")));
  }
  addIndices(set, answerList(a, "finger_indices"));
  std::string card = cleanCard(answerText(a, "card_no"));
  int privilege = privilegeOf(answerInt(a, "privilege"));
  std::string version = answerText(a, "algorithm_version");

  if (employeeID > 0) {
    // The answer is built from the terminal's data whatever the storage does.
    (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
      // Holds the first error from the callback. It is returned before the finger state is
      // touched, so the state is not replaced after a template failed to store.
      Status failed;
      // The record's own version is ignored here: the templates are all stored with the
      // algorithm_version of the whole answer.
      eachTemplate(answerList(a, "fingers"), [&](int idx, const std::string& tpl, const std::string&) {
        if (!failed) return;
        if (auto x = c.Exec(kUpsertTemplate, {employeeID, idx, tpl, deviceID, version}); !x) failed = std::unexpected(x.error());
      });
      if (!failed) return failed;
      // An empty set is not taken as proof that the fingers are gone: the finger-state rows and
      // fingerprint_count are then left alone, and just card, privilege and user id are written.
      // In both updates an empty card keeps the stored number.
      if (!set.empty()) {
        if (auto st = replaceFingerState(c, employeeID, deviceID, set); !st) return st;
        (void)c.Exec(
            "UPDATE employees SET fingerprint_count=?, card_number=CASE WHEN ?<>'' THEN ? ELSE card_number END, "
            "device_privilege=?, biometric_user_id=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
            {static_cast<std::int64_t>(set.size()), card, card, privilege, who->id, employeeID});
      } else {
        (void)c.Exec(
            "UPDATE employees SET card_number=CASE WHEN ?<>'' THEN ? ELSE card_number END, device_privilege=?, "
            "biometric_user_id=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
            {card, card, privilege, who->id, employeeID});
      }
      return {};
    });
  }
  out["ok"] = true;
  out["found"] = true;
  out["device"] = deviceName;
  // The id comes from the terminal's answer here, whereas the not-found answer repeats the id that
  // was asked for.
  out["device_user_id"] = answerText(a, "device_user_id");
  out["card_no"] = card;
  out["card_found"] = !card.empty();
  out["finger_indices"] = setJson(set);
  out["finger_count"] = static_cast<std::int64_t>(set.size());
  out["privilege"] = privilege;
  out["is_device_admin"] = privilege == 3;
  out["transport"] = kTransport;
  out["algorithm_version"] = version;
  out["created_on_device"] = answerFlag(a, "created");
  out["duration_ms"] = msSince(started);
  return out;
}

Result<Json> CaptureCard(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID,
                         std::int64_t seconds) {
  auto who = subjectOf(app, employeeID, userID);
  if (!who) return std::unexpected(who.error());
  if (who->id.empty()) return fail("device_user_id_required");
  // The wait is held between 3 and 30 seconds, so 0 becomes 3 and 120 becomes 30. The same value
  // goes into the payload and into the bridge deadline, which keeps the two in step.
  int wait = static_cast<int>(std::clamp<std::int64_t>(seconds, 3, 30));
  auto held = app.devices->hold(deviceID);
  if (!held) return std::unexpected(held.error());

  Json payload = Json::object();
  payload["device_user_id"] = who->id;
  payload["timeout_seconds"] = wait;
  // A subject without an employee record still gets a name, made from the id: user 17 is sent as
  // "Employee 17", with privilege 0.
  payload["name"] = who->known ? who->name : "Employee " + who->id;
  payload["privilege"] = who->known ? who->privilege : 0;
  auto started = Clock::now();
  BridgeResult r = app.devices->runBridge(bridge::captureCard(wait), "capture-card", payload, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  std::string card = cleanCard(answerText(a, "card_no"));
  // When no card was read the stored number is left alone, because an empty value here would erase
  // it. The result of the update is dropped, so the captured card is returned even if it could not
  // be stored.
  if (!card.empty() && employeeID > 0) {
    (void)app.db->Exec(
        "UPDATE employees SET card_number=?, biometric_user_id=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {card, who->id, employeeID});
  }
  if (!card.empty()) startStatsRefresh(app, deviceID);

  Json out = Json::object();
  out["ok"] = true;
  // captured says that a card number was read; assigned repeats what the terminal reported about
  // giving it to the user. The two can differ.
  out["captured"] = !card.empty();
  out["assigned"] = answerFlag(a, "assigned");
  out["card_no"] = card;
  out["device_user_id"] = who->id;
  out["device"] = db::str(held->row, "name");
  // Only the event text "POLL" marks a terminal without live events; a missing event counts as
  // supported.
  out["live_event_supported"] = answerText(a, "event") != "POLL";
  out["transport"] = kTransport;
  out["duration_ms"] = msSince(started);
  return out;
}

Outcome ClearEmployeeCard(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID) {
  Outcome out;
  // The requested id has priority here, unlike in subjectOf. The employee record is consulted only
  // when the request gives no usable id, and a failed lookup leaves id empty for the check below.
  std::string id = cleanZKID(userID);
  if (id.empty() && employeeID > 0) {
    if (auto p = employeePayload(app, employeeID, "")) id = cleanZKID(answerText(*p, "device_user_id"));
  }
  if (id.empty() || deviceID <= 0) {
    out.error = "device_and_user_required";
    return out;
  }
  auto held = app.devices->hold(deviceID);
  if (!held) {
    out.error = held.error();
    return out;
  }
  Json payload = Json::object();
  payload["device_user_id"] = id;
  BridgeResult r = app.devices->runBridge(bridge::kClearCard, "clear-card", payload, held->cfg);
  if (!r.ok()) {
    out.error = r.error;
    return out;
  }
  // A bridge call can succeed without the card being cleared. The terminal's answer is then
  // returned along with the error, so the caller can see what it reported.
  if (!answerFlag(*r.answer, "cleared")) {
    out.error = "clear_card_failed";
    out.answer = *r.answer;
    return out;
  }
  // The stored number is emptied only after the terminal confirmed the clearing; the other order
  // could show no card for a user whose card still works.
  if (employeeID > 0) {
    (void)app.db->Exec("UPDATE employees SET card_number='', updated_at=CURRENT_TIMESTAMP WHERE id=?", {employeeID});
  }
  startStatsRefresh(app, deviceID);
  Json a = Json::object();
  a["ok"] = true;
  a["cleared"] = true;
  a["device_id"] = deviceID;
  a["employee_id"] = employeeID;
  a["device_user_id"] = id;
  out.answer = a;
  return out;
}

Outcome EnrollFinger(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID,
                     std::int64_t finger, const std::string& name, std::int64_t privilege) {
  Outcome out;
  auto who = subjectOf(app, employeeID, userID);
  if (!who) {
    out.error = who.error();
    return out;
  }
  if (who->id.empty() || deviceID <= 0) {
    out.error = "device_and_user_required";
    return out;
  }
  // This check also guards the narrowing to int further down, where the finger goes into the set.
  if (!fingerOK(finger)) {
    out.error = "finger_index_invalid";
    return out;
  }
  // The employee record wins over the name and privilege given by the caller; those count only
  // when no employee was found. The caller's privilege is reduced to 3 or 0 first.
  std::string sendName = deviceEnglishName(who->known ? who->name : name, who->id);
  int sendPrivilege = who->known ? who->privilege : privilegeOf(privilege);
  auto held = app.devices->hold(deviceID);
  if (!held) {
    out.error = held.error();
    return out;
  }
  Json payload = Json::object();
  payload["device_user_id"] = who->id;
  payload["finger_index"] = finger;
  payload["name"] = sendName;
  payload["privilege"] = sendPrivilege;
  // The time for the scans is fixed at 45 seconds here and does not come from the caller, unlike
  // the wait of CaptureCard.
  payload["timeout_seconds"] = 45;
  auto started = Clock::now();
  BridgeResult r = app.devices->runBridge(bridge::kEnrollFinger, "enroll-finger", payload, held->cfg);
  if (!r.ok()) {
    out.error = r.error;
    return out;
  }
  const Json& a = *r.answer;
  // The database is untouched on this path, and the terminal's answer goes back with the error.
  if (!answerFlag(a, "enrolled")) {
    out.error = "finger_enroll_failed";
    out.answer = a;
    return out;
  }
  // The set starts with the finger just enrolled, so it is counted even when the answer does not
  // list it. Finger 3 with finger_indices [1] gives {1, 3}. It is therefore never empty, and the
  // state can be replaced without the check EmployeeBiometrics needs.
  std::set<int> set{static_cast<int>(finger)};
  addIndices(set, answerList(a, "finger_indices"));
  if (employeeID > 0) {
    // A storage failure is reported as an error here, whereas EmployeeBiometrics ignores it. The
    // terminal has already confirmed the finger by then, so the error means that the database did
    // not follow, not that the enrolment failed.
    Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
      Status failed;
      // Each template keeps the version given in its own record.
      eachTemplate(answerList(a, "fingers"), [&](int idx, const std::string& tpl, const std::string& version) {
        if (!failed) return;
        if (auto x = c.Exec(kUpsertTemplate, {employeeID, idx, tpl, deviceID, version}); !x) failed = std::unexpected(x.error());
      });
      if (!failed) return failed;
      if (auto s = replaceFingerState(c, employeeID, deviceID, set); !s) return s;
      auto u = c.Exec(
          "UPDATE employees SET fingerprint_count=?, device_privilege=?, biometric_user_id=?, "
          "updated_at=CURRENT_TIMESTAMP WHERE id=?",
          {static_cast<std::int64_t>(set.size()), sendPrivilege, who->id, employeeID});
      if (!u) return std::unexpected(u.error());
      return {};
    });
    if (!st) {
      out.error = st.error();
      return out;
    }
  }
  startStatsRefresh(app, deviceID);
  Json res = Json::object();
  res["ok"] = true;
  res["enrolled"] = true;
  res["finger_index"] = finger;
  res["finger_indices"] = setJson(set);
  res["finger_count"] = static_cast<std::int64_t>(set.size());
  res["device_privilege"] = sendPrivilege;
  res["device_id"] = deviceID;
  res["employee_id"] = employeeID;
  res["required_scans"] = 3;
  res["transport"] = kTransport;
  res["duration_ms"] = msSince(started);
  out.answer = res;
  return out;
}

// Stores the rows of a batch answer in one transaction and counts the rows stored and those left
// out by scope. A null account means no branch limit. Rows whose id is empty or belongs to no
// employee are skipped without being counted.
Result<BiometricsStored> persistBiometricRows(App& app, std::int64_t deviceID, const Json& rows,
                                             const Session* account) {
  // Terminal id -> employee: biometric ids first, codes only where no biometric id claims
  // the id, as the punch import matches. The owners are found over the whole company also
  // for a scoped account, so that another branch's user never falls through to a code of
  // the scope.
  TerminalOwners owner;
  auto emps = app.db->Query("SELECT id, biometric_user_id, employee_code, branch FROM employees ORDER BY id");
  if (!emps) return std::unexpected(emps.error());
  // Employees the account may not change. They stay in owner as well, so their terminal ids are
  // recognised and their rows skipped instead of being matched to someone else.
  std::unordered_set<std::int64_t> outside;
  for (const auto& e : *emps) {
    owner.add(db::str(e, "biometric_user_id"), db::i64(e, "id"));
    if (account && !branchInScope(*account, db::str(e, "branch"))) outside.insert(db::i64(e, "id"));
  }
  // The codes need a second pass after all biometric ids are in. If employee 1 has the code "7"
  // and employee 2 the biometric id "7", terminal user 7 must go to employee 2; a single pass
  // would offer employee 1's code first.
  for (const auto& e : *emps) owner.add(db::str(e, "employee_code"), db::i64(e, "id"));
  BiometricsStored done;
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    // The statements are prepared once and run again for each row, which spares parsing the SQL
    // for every user and finger.
    auto del = c.Prepare("DELETE FROM employee_finger_state WHERE employee_id=? AND device_id=?");
    auto ins = c.Prepare("INSERT INTO employee_finger_state(employee_id, device_id, finger_index) VALUES(?,?,?)");
    auto tplStmt = c.Prepare(kUpsertTemplate);
    auto withSet = c.Prepare(
        "UPDATE employees SET card_number=CASE WHEN ?1<>'' THEN ?1 ELSE card_number END, fingerprint_count=?2, "
        "device_privilege=?3, updated_at=CURRENT_TIMESTAMP WHERE id=?4");
    auto noSet = c.Prepare(
        "UPDATE employees SET card_number=CASE WHEN ?1<>'' THEN ?1 ELSE card_number END, device_privilege=?2, "
        "updated_at=CURRENT_TIMESTAMP WHERE id=?3");
    // All five are checked before the first row, since the loop below dereferences them without
    // looking.
    for (auto* s : {&del, &ins, &tplStmt, &withSet, &noSet}) {
      if (!*s) return std::unexpected(s->error());
    }
    auto run = [](db::SQLiteStmt& s, std::initializer_list<db::Arg> args) -> Status {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset must come before Bind.
      s.Reset();
      if (auto b = s.Bind(args); !b) return b;
      return s.StepDone();
    };
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      std::string id = cleanZKID(answerText(row, "device_user_id"));
      if (id.empty()) continue;
      const auto* o = owner.find(id);
      if (!o) continue;
      std::int64_t emp = o->employee;
      if (outside.count(emp)) {
        ++done.outsideScope;
        continue;
      }
      std::string card = cleanCard(answerText(row, "card_no"));
      int privilege = privilegeOf(answerInt(row, "privilege"));
      // The set is built per row; sharing it would carry one user's fingers over to the next.
      std::set<int> set;
      addIndices(set, answerList(row, "finger_indices"));
      std::string rowVersion = answerText(row, "algorithm_version");
      Status failed;
      eachTemplate(answerList(row, "fingers"), [&](int idx, const std::string& tpl, const std::string& version) {
        if (!failed) return;
        // A finger with a template counts even if finger_indices omits it. Templates for 2 with
        // finger_indices [5] give {2, 5}.
        set.insert(idx);
        // The template's own version has priority, and the version of the row fills in when it is
        // empty.
        failed = run(*tplStmt, {emp, idx, tpl, deviceID, version.empty() ? rowVersion : version});
      });
      if (!failed) return failed;
      // As in EmployeeBiometrics, a row without fingers leaves the stored finger rows and count
      // alone and updates card and privilege.
      if (!set.empty()) {
        if (auto s = run(*withSet, {card, static_cast<std::int64_t>(set.size()), privilege, emp}); !s) return s;
        if (auto s = run(*del, {emp, deviceID}); !s) return s;
        for (int f : set) {
          if (auto s = run(*ins, {emp, deviceID, f}); !s) return s;
        }
      } else if (auto s = run(*noSet, {card, privilege, emp}); !s) {
        return s;
      }
      ++done.updated;
    }
    return {};
  });
  // The counts are returned only when the transaction succeeded; on failure the caller gets the
  // error instead.
  if (!st) return std::unexpected(st.error());
  return done;
}

// Reads the users of one terminal in a single bridge call and stores them. The account limits
// which employees are written, not which ids are asked for: those follow the branch of the
// terminal.
Result<Json> PullBiometrics(App& app, std::int64_t deviceID, const Session* account) {
  auto held = app.devices->hold(deviceID);
  if (!held) return std::unexpected(held.error());
  auto started = Clock::now();
  Json payload = Json::object();
  payload["device_user_ids"] = knownIDsForBranch(app, db::str(held->row, "branch"));
  BridgeResult r = app.devices->runBridge(bridge::kBiometricsBatch, "biometrics-batch", payload, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  const Json& rows = answerList(a, "rows");
  auto stored = persistBiometricRows(app, deviceID, rows, account);
  // A failed store ends the pull here, so the terminal's row does not get a new last_sync_at for
  // data that was not kept.
  if (!stored) return std::unexpected(stored.error());

  std::int64_t users = answerInt(a, "users");
  // A terminal that gives no user count is counted by the rows it sent.
  if (users < 1) users = static_cast<std::int64_t>(rows.size());
  // Missing counts read as 0 and are written as they are, whereas RefreshBiometricStats keeps the
  // stored figures in that case.
  std::int64_t fingers = answerInt(a, "fingers"), cards = answerInt(a, "cards"), records = answerInt(a, "records");
  (void)app.db->Exec(
      "UPDATE devices SET status='online', device_user_count=?, device_finger_count=?, device_card_count=?, "
      "device_record_count=?, last_sync_at=?, last_error='', transport=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
      {users, fingers, cards, records, nowSQL(app.now()), kTransport, deviceID});

  Json out = countsAnswer(deviceID, users, fingers, cards, records);
  out["employees_updated"] = stored->updated;
  // The number of skipped rows is added only for a scoped account; for others no row can fall
  // outside.
  if (account && account->Scoped()) out["outside_scope"] = stored->outsideScope;
  out["mapped_fingers"] = answerInt(a, "mapped_fingers");
  out["mode"] = answerText(a, "mode");
  out["transport"] = kTransport;
  putDurations(out, started, a);
  return out;
}

// Asks the terminal for its counts alone and stores no templates or employee data.
// startStatsRefresh runs it after a card or finger operation has changed what the terminal holds.
Result<Json> RefreshBiometricStats(App& app, std::int64_t deviceID) {
  auto held = app.devices->hold(deviceID);
  if (!held) return std::unexpected(held.error());
  Json payload = Json::object();
  payload["device_user_ids"] = knownIDsForBranch(app, db::str(held->row, "branch"));
  BridgeResult r = app.devices->runBridge(bridge::kBiometricStats, "biometric-stats", payload, held->cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  // Zero is a valid number of punch records, so the update below accepts ?4>=0, while users,
  // fingers and cards must be above 0 to replace what is stored.
  std::int64_t users = answerInt(a, "users"), fingers = answerInt(a, "fingers"), cards = answerInt(a, "cards"),
               records = answerInt(a, "records");
  // A terminal that cannot count fingers or cards reports 0: the stored counts stay.
  if (fingers < 1 && db::i64(held->row, "device_finger_count") > 0) fingers = db::i64(held->row, "device_finger_count");
  // The fallback also shapes the returned answer: with 12 cards stored and 0 reported, both the
  // row and the answer keep 12.
  if (cards < 1 && db::i64(held->row, "device_card_count") > 0) cards = db::i64(held->row, "device_card_count");
  (void)app.db->Exec(
      "UPDATE devices SET device_user_count=CASE WHEN ?1>0 THEN ?1 ELSE device_user_count END, "
      "device_finger_count=CASE WHEN ?2>0 THEN ?2 ELSE device_finger_count END, "
      "device_card_count=CASE WHEN ?3>0 THEN ?3 ELSE device_card_count END, "
      "device_record_count=CASE WHEN ?4>=0 THEN ?4 ELSE device_record_count END, "
      "status='online', last_sync_at=?5, last_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?6",
      {users, fingers, cards, records, nowSQL(app.now()), deviceID});
  Json out = countsAnswer(deviceID, users, fingers, cards, records);
  out["mode"] = answerText(a, "mode");
  return out;
}

}  // namespace mivak
