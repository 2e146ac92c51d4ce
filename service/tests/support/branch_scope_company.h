// A company of two branches for the suites of branch-scoped accounts: employees of
// "الإسكندرية" and "القاهرة" (and of "CAIRO"/"Cairo ", one branch by the branches'
// comparison, and one of no branch), a terminal per branch, punches, and three accounts
// logged in through the real login: the branch manager scoped to "الإسكندرية", an
// account of the very same rights without a scope, and the administrator; a fourth,
// scoped to "cairo", reaches the Latin-spelled branch.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/test_app.h"

namespace mivak::testing {

// Who asks. Cairo is the account scoped to "cairo".
enum class Asker { Scoped, Unscoped, Admin, Cairo };
const char* askerName(Asker a);
// The three accounts every row of a route table is tried with.
inline constexpr Asker kAskers[] = {Asker::Scoped, Asker::Unscoped, Asker::Admin};

inline constexpr const char* kScopeBranch = "الإسكندرية";
inline constexpr const char* kOtherBranch = "القاهرة";
// The rights of both the scoped and the unscoped account: every right of the workforce
// screens, none of the settings or backups.
inline constexpr const char* kScopeRights =
    "employees.view,employees.manage,attendance.view,attendance.manage,devices.view,devices.manage,"
    "shifts.view,shifts.manage,dashboard.view,reports.view,payroll.view,payroll.manage,"
    "requests.view,requests.manage,audit.view,settings.view";
inline constexpr const char* kScopePassword = "branch-pass-1";

// One seeded employee. `branch` is the stored text, spaces and letter case as stored.
struct ScopeEmployee {
  std::string code;
  std::string branch;
  std::int64_t id = 0;
};

// One seeded terminal (loopback address, nothing listens there).
struct ScopeTerminal {
  std::string name;
  std::string branch;
  std::int64_t id = 0;
};

// Its members are public so that tables of cases can take the fixture as an argument.
class BranchScopeCompany : public ::testing::Test {
 public:
  BranchScopeCompany();
  // With more App options (the clock stays the fixture's).
  explicit BranchScopeCompany(const std::function<void(AppOptions&)>& tune);
  void SetUp() override;

  // 2025-06-15 10:00:00 UTC, a Sunday; the punches are on Thursday 2025-06-12 and on
  // the morning of that Sunday.
  static TimePoint fixedNow();
  static constexpr const char* kPunchDay = "2025-06-12";
  static constexpr const char* kToday = "2025-06-15";

  App& app() { return srv_.app(); }
  TestServer& server() { return srv_; }

  // The seeded employees: ALX1 "الإسكندرية", ALX2 " الإسكندرية " (spaces kept), CAI1 and CAI2
  // "القاهرة", LAT1 "CAIRO", LAT2 "Cairo ", NOBR "" (no branch).
  const std::vector<ScopeEmployee>& employees() const { return employees_; }
  std::int64_t employeeID(const std::string& code) const;
  // The codes of the employees an asker reaches: the scoped account's two, the Cairo
  // account's two, everyone for the others.
  std::set<std::string> reachableCodes(Asker a) const;
  std::set<std::string> allCodes() const;

  // Terminals ALX-T ("الإسكندرية"), CAI-T ("القاهرة"), LAT-T ("CAIRO").
  const std::vector<ScopeTerminal>& terminals() const { return terminals_; }
  std::int64_t terminalID(const std::string& name) const;

  // The department and the shift every employee starts with.
  static constexpr const char* kDepartment = "المبيعات";
  std::int64_t shiftID() const { return shift_; }

  // Tokens of the real login; the account ids.
  const std::string& token(Asker a) const { return tokens_.at(a); }
  std::int64_t userID(Asker a) const { return users_.at(a); }
  static const char* username(Asker a);

  HttpResult get(Asker a, const std::string& target) { return srv_.get(target, token(a)); }
  HttpResult post(Asker a, const std::string& target, const std::map<std::string, std::string>& form) {
    return srv_.post(target, form, token(a));
  }

  // The texts of `key` in the rows of an answer (rows at the top, or under "rows").
  static std::set<std::string> column(const Json& answer, const std::string& key = "employee_code");

  std::int64_t exec(const std::string& sql, const db::Args& args = {});
  std::string scalar(const std::string& sql, const db::Args& args = {});
  // Adds one punch of an employee; its id.
  std::int64_t punch(std::int64_t employeeID, const std::string& time, std::int64_t deviceID = 0,
                     const std::string& type = "in");

  // Every stored column of every employee, and every punch, as one text: equal before and
  // after a refused change proves that nothing changed.
  std::string employeesSnapshot();
  std::string punchesSnapshot();

 private:
  void seed();
  std::atomic<TimePoint::rep> clock_;
  ScopedEnv tz_{"TZ", "UTC"};
  TestServer srv_;
  std::vector<ScopeEmployee> employees_;
  std::vector<ScopeTerminal> terminals_;
  std::map<Asker, std::string> tokens_;
  std::map<Asker, std::int64_t> users_;
  std::int64_t shift_ = 0;
  int keys_ = 0;
};

}  // namespace mivak::testing
