/*
 * Starts a server on a fixed clock and fills its database before a test runs: shift, branches and
 * department first, then employees, terminals, punches and finally the logged-in accounts. The ids
 * that the inserts return stay in the fixture, because punches need employee and terminal ids and
 * the lookups answer from them. SQL goes through exec and scalar, which record a test failure and
 * carry on, while an unknown name or a failed login throws.
 */
#include "support/branch_scope_company.h"

#include <chrono>
#include <stdexcept>

#include "db/convert.h"
#include "db/row_json.h"
#include "support/accounts.h"
#include "support/db_checks.h"

namespace mivak::testing {

const char* askerName(Asker a) {
  switch (a) {
    case Asker::Scoped: return "scoped";
    case Asker::Unscoped: return "unscoped";
    case Asker::Admin: return "admin";
    case Asker::Cairo: return "cairo";
  }
  return "?";
}

const char* BranchScopeCompany::username(Asker a) {
  switch (a) {
    case Asker::Scoped: return "alexmgr";
    case Asker::Unscoped: return "allbranches";
    case Asker::Admin: return "chief";
    case Asker::Cairo: return "cairomgr";
  }
  return "?";
}

TimePoint BranchScopeCompany::fixedNow() {
  // Ten o'clock falls inside the seeded 09:00 to 17:00 shift and after the 08:55 punch of kToday,
  // so that punch is already in the past.
  return std::chrono::sys_days(std::chrono::year(2025) / 6 / 15) + std::chrono::hours(10);
}

BranchScopeCompany::BranchScopeCompany() : BranchScopeCompany(nullptr) {}

// The member order in the class matters here: clock_ and tz_ are declared before srv_, so the time
// and the time zone are set before the server is built.
BranchScopeCompany::BranchScopeCompany(const std::function<void(AppOptions&)>& tune)
    : clock_(fixedNow().time_since_epoch().count()), srv_([this, tune](AppOptions& o) {
        // The terminals' start-up sweep would touch their rows in the middle of a case.
        o.timing.startupSync = std::chrono::hours(24);
        if (tune) tune(o);
        // Set after tune has run, so a suite's own options cannot replace the fixture's clock.
        o.now = [this] { return TimePoint(TimePoint::duration(clock_.load())); };
      }) {}

// GoogleTest makes a new fixture object for each test, so seed finds the vectors and maps empty; a
// second call on one object would append everything again.
void BranchScopeCompany::SetUp() { seed(); }

void BranchScopeCompany::seed() {
  shift_ = exec("INSERT INTO shifts(name,start_time,end_time,work_days) VALUES('صباحي','09:00','17:00','0,1,2,3,4')");
  for (const char* b : {kScopeBranch, kOtherBranch, "CAIRO"}) exec("INSERT INTO branches(name) VALUES(?)", {b});
  exec("INSERT INTO departments(name) VALUES(?)", {kDepartment});

  const std::pair<const char*, const char*> people[] = {
      {"ALX1", "الإسكندرية"}, {"ALX2", " الإسكندرية "}, {"CAI1", "القاهرة"}, {"CAI2", "القاهرة"},
      {"LAT1", "CAIRO"},      {"LAT2", "Cairo "},        {"NOBR", ""}};
  // The counter keeps the numbers distinct: ALX1 is 1 and gets biometric id 101, salary 6001,
  // phone 01000000001 and card 5001, while NOBR is 7 and gets 107, 6007, 01000000007 and 5007.
  int n = 0;
  for (const auto& [code, branch] : people) {
    ++n;
    std::int64_t id = exec(
        "INSERT INTO employees(employee_code,biometric_user_id,name_ar,name_en,department,branch,shift_id,"
        "base_salary,phone,card_number) VALUES(?,?,?,?,?,?,?,?,?,?)",
        {code, std::to_string(100 + n), std::string("موظف ") + code, std::string("Employee ") + code, kDepartment,
         branch, shift_, 6000.0 + n, "0100000000" + std::to_string(n), std::to_string(5000 + n)});
    employees_.push_back({code, branch, id});
  }

  const std::pair<const char*, const char*> terms[] = {
      {"ALX-T", kScopeBranch}, {"CAI-T", kOtherBranch}, {"LAT-T", "CAIRO"}};
  int t = 20;
  for (const auto& [name, branch] : terms) {
    std::int64_t id = exec("INSERT INTO devices(name,ip,port,branch) VALUES(?,?,?,?)",
                           {name, "127.0.0." + std::to_string(++t), 4370, branch});
    terminals_.push_back({name, branch, id});
  }

  // Compares the stored text exactly, so it must be given a terminal's own spelling; 0 means no
  // terminal, which punch stores as a null device.
  auto terminalOf = [&](const std::string& branch) -> std::int64_t {
    for (const auto& term : terminals_)
      if (term.branch == branch) return term.id;
    return 0;
  };
  for (const auto& e : employees_) {
    std::string b = e.branch;
    // The substring search lets ALX2, whose branch has spaces around it, share ALX-T with ALX1.
    // Any other non-empty spelling falls through to LAT-T, which is how "Cairo " gets there
    // although no terminal is stored under that text.
    std::int64_t dev = b.find("الإسكندرية") != std::string::npos ? terminalOf(kScopeBranch)
                       : b == kOtherBranch                      ? terminalOf(kOtherBranch)
                       : b.empty()                              ? 0
                                                                : terminalOf("CAIRO");
    // The times spelled out: these are the days of kPunchDay and kToday.
    punch(e.id, "2025-06-12 09:00:00", dev, "in");
    punch(e.id, "2025-06-12 17:00:00", dev, "out");
    punch(e.id, "2025-06-15 08:55:00", dev, "in");
  }

  for (Asker a : {Asker::Scoped, Asker::Unscoped, Asker::Admin, Asker::Cairo}) {
    UserSpec u{.username = username(a), .password = kScopePassword,
               .role = a == Asker::Admin ? "admin" : "user",
               .permissions = a == Asker::Admin ? "*" : kScopeRights};
    users_[a] = addUser(app(), u);
    std::string scope = a == Asker::Scoped ? kScopeBranch : a == Asker::Cairo ? "cairo" : "";
    // addUser does not write the scope, so it is added here, before the login below. "cairo"
    // matches neither stored spelling letter for letter, so that account depends on the
    // application's own branch comparison.
    exec("UPDATE users SET branch_scope=?, role_preset=? WHERE id=?", {scope, scope.empty() ? "" : "branch", users_[a]});
    tokens_[a] = srv_.login(username(a), kScopePassword);
    if (tokens_[a].empty()) throw std::runtime_error(std::string("login failed: ") + username(a));
  }
}

std::int64_t BranchScopeCompany::employeeID(const std::string& code) const {
  for (const auto& e : employees_)
    if (e.code == code) return e.id;
  throw std::out_of_range("no seeded employee " + code);
}

std::int64_t BranchScopeCompany::terminalID(const std::string& name) const {
  for (const auto& t : terminals_)
    if (t.name == name) return t.id;
  throw std::out_of_range("no seeded terminal " + name);
}

std::set<std::string> BranchScopeCompany::allCodes() const {
  std::set<std::string> out;
  for (const auto& e : employees_) out.insert(e.code);
  return out;
}

// Written out by hand rather than worked out from the branches, so the expectation does not repeat
// the logic under test. A new employee in one of these branches has to be added here too.
std::set<std::string> BranchScopeCompany::reachableCodes(Asker a) const {
  if (a == Asker::Scoped) return {"ALX1", "ALX2"};
  if (a == Asker::Cairo) return {"LAT1", "LAT2"};
  return allCodes();
}

// A set, so repeated values collapse and row order is lost. Values that are not strings are given
// as JSON text, 7 as "7" and null as "null"; an answer without a row array gives an empty set.
std::set<std::string> BranchScopeCompany::column(const Json& answer, const std::string& key) {
  std::set<std::string> out;
  const Json* rows = &answer;
  if (answer.is_object() && answer.contains("rows")) rows = &answer["rows"];
  if (!rows->is_array()) return out;
  for (const auto& r : *rows)
    if (r.is_object() && r.contains(key)) out.insert(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
  return out;
}

std::int64_t BranchScopeCompany::exec(const std::string& sql, const db::Args& args) {
  return execOK(*app().db, sql, args);
}

std::string BranchScopeCompany::scalar(const std::string& sql, const db::Args& args) {
  return scalarOK(*app().db, sql, args);
}

// The running counter ends the log key, so two punches of the same employee at the same time still
// get different keys, such as "3|2025-06-12 09:00:00|1" and "3|2025-06-12 09:00:00|2".
std::int64_t BranchScopeCompany::punch(std::int64_t employeeID, const std::string& time, std::int64_t deviceID,
                                       const std::string& type) {
  db::Arg dev = deviceID > 0 ? db::Arg(deviceID) : db::Arg(nullptr);
  return exec(
      "INSERT INTO attendance(employee_id,punch_time,punch_type,source,attendance_method,device_id,device_log_key) "
      "VALUES(?,?,?,?,?,?,?)",
      {employeeID, time, type, "device", "device", dev,
       std::to_string(employeeID) + "|" + time + "|" + std::to_string(++keys_)});
}

std::string BranchScopeCompany::employeesSnapshot() {
  std::string out;
  for (const auto& r : queryOK(*app().db, "SELECT * FROM employees ORDER BY id")) out += db::rowJSON(r).dump() + "\n";
  return out;
}

// With no punches group_concat yields null, so the snapshot is then the text "NULL" rather than an
// empty string.
std::string BranchScopeCompany::punchesSnapshot() {
  return scalar("SELECT group_concat(id || ':' || employee_id || ':' || punch_time, ',') FROM "
                "(SELECT * FROM attendance ORDER BY id)");
}

}  // namespace mivak::testing
