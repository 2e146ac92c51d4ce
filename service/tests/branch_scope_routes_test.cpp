// Branch-scoped accounts on the routes of the workforce records, the terminals and the
// relay, through the served port: what each of the three accounts (the branch manager, an
// account of the same rights without a scope, the administrator) reads, and what each may
// change, over a company of two branches.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/convert.h"
#include "terminals/device_manager.h"
#include "system/util.h"
#include "support/branch_scope_company.h"
#include "support/fake_broker.h"
#include "support/workbook_files.h"
#include "zksim.h"

namespace mivak::testing {
namespace {

using Codes = std::set<std::string>;
using Form = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------------------
// Reads: the employee codes each account finds in each answer.

struct ReadCase {
  // Shown in the failure trace beside the account's name, as one test body runs all the cases.
  const char* name;
  // Path with its query string. The test below looks for "employee_id=" in it to decide which
  // codes to expect, so a case that filters by an employee other than CAI1 needs its own branch
  // there.
  std::string target;
  // The codes of the answer; by default its rows' "employee_code".
  std::function<Codes(const Json&)> codes = [](const Json& a) { return BranchScopeCompany::column(a); };
};

// The codes that a list of terminal names stands for: the employees of those terminals'
// branches (in the seeded company, the scope's terminal is ALX-T and so on).
Codes codesOfTerminals(const Codes& names) {
  // A name other than these three adds nothing. For example {"ALX-T", "LAT-T"} gives {"ALX1",
  // "ALX2", "LAT1", "LAT2"}, and an empty list gives an empty set.
  Codes out;
  for (const auto& n : names) {
    if (n == "ALX-T") out.insert({"ALX1", "ALX2"});
    if (n == "CAI-T") out.insert({"CAI1", "CAI2"});
    if (n == "LAT-T") out.insert({"LAT1", "LAT2"});
  }
  return out;
}

// Adds nothing to the shared fixture; it gives the read tests a suite name of their own.
class BranchScopeReads : public BranchScopeCompany {};

// Compares each answer with reachableCodes(), the fixture's own statement of what an account may
// see. Asker::Cairo is a second scoped account, whose stored scope is spelt "cairo" while the
// branch list says "CAIRO", so it also covers the comparison without regard to case. Its employees
// are LAT1 and LAT2; CAI1 and CAI2 belong to kOtherBranch.
TEST_F(BranchScopeReads, EachAccountReadsItsEmployeesOnEveryListRoute) {
  const std::vector<ReadCase> cases = {
      {"employee list", "/api/employees/list"},
      {"employee search", "/api/employees/list?q=Employee"},
      {"punch list", "/api/attendance/list?from=2025-06-01&to=2025-06-30"},
      {"punches of another branch's employee", "/api/attendance/list?employee_id=" + std::to_string(employeeID("CAI1"))},
  };
  for (Asker a : {Asker::Scoped, Asker::Unscoped, Asker::Admin, Asker::Cairo}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(askerName(a)) + ": " + c.name);
      auto r = get(a, c.target);
      ASSERT_EQ(r.status, 200) << r.body;
      Codes want = reachableCodes(a);
      // The filtered case expects CAI1 alone, or nothing where the account does not reach it. A
      // list filtered to an employee out of reach is still a 200 with no rows, unlike the changes,
      // which answer 403.
      if (c.target.find("employee_id=") != std::string::npos) {
        Codes only;
        if (want.count("CAI1")) only.insert("CAI1");
        want = only;
      }
      // Compared as sets, so several punches of one employee count as one code; the number of rows
      // is checked in the next test.
      EXPECT_EQ(c.codes(r.json()), want);
    }
  }
}

// The routes that answer with totals must count within the scope too, or a number would tell what
// the rows hide. For the two employees of Asker::Cairo that means 6 punches, a workbook count of 2
// and a department total of 2.
TEST_F(BranchScopeReads, CountsAndOneEmployeeMatchTheScope) {
  for (Asker a : {Asker::Scoped, Asker::Unscoped, Asker::Admin, Asker::Cairo}) {
    SCOPED_TRACE(askerName(a));
    const size_t reach = reachableCodes(a).size();

    // Three punches per employee.
    auto punches = get(a, "/api/attendance/list?from=2025-06-01&to=2025-06-30").json();
    EXPECT_EQ(punches["rows"].size(), 3 * reach);

    // The workbook holds the same employees.
    auto book = get(a, "/api/employees/export?mode=base64").json();
    EXPECT_EQ(book["count"], reach) << book.dump().substr(0, 200);

    // The department counts: everyone is in one department.
    for (const char* route : {"/api/departments/summary", "/api/departments/list"}) {
      auto d = get(a, route).json();
      // Starts at -1, which no reach can equal, so a department missing from the answer fails
      // instead of passing for an empty one.
      std::int64_t total = -1;
      for (const auto& row : d["rows"])
        if (row["department"] == kDepartment) total = row["total_count"].get<std::int64_t>();
      EXPECT_EQ(total, static_cast<std::int64_t>(reach)) << route << " " << d.dump();
    }

    // One employee: there for those who reach it, not found for the others.
    for (const auto& e : employees()) {
      // Asks for every seeded employee by id, within reach or not. An employee out of reach is a
      // 404 here, so the answer does not tell that the record exists.
      auto r = get(a, "/api/employees/get?id=" + std::to_string(e.id));
      EXPECT_EQ(r.status, reachableCodes(a).count(e.code) ? 200 : 404) << e.code << " " << r.body;
    }
  }
}

// Three routes offer branches and terminals: the branch list, the saved terminals and their live
// state. The last two must agree with each other and with the account's employees.
TEST_F(BranchScopeReads, BranchesAndTerminalsOfferOnlyTheScope) {
  // Kept per account as a vector, so that the exact comparisons after the loop also fail on a
  // branch listed twice.
  std::map<Asker, std::vector<std::string>> branches;
  for (Asker a : {Asker::Scoped, Asker::Unscoped, Asker::Admin, Asker::Cairo}) {
    SCOPED_TRACE(askerName(a));
    // Held in a variable because the range of a for loop taken from a temporary's ["rows"] would
    // refer into an object already destroyed (before C++23).
    const Json listed = get(a, "/api/branches").json();
    for (const auto& row : listed["rows"]) branches[a].push_back(row["branch"]);

    Codes names = column(get(a, "/api/devices/list").json(), "name");
    // The live rows are matched by id and turned into names through terminals(), so that they
    // compare with the names of the saved list.
    Codes live;
    const Json liveRows = get(a, "/api/devices/live").json();
    for (const auto& row : liveRows["rows"])
      for (const auto& t : terminals())
        if (t.id == row["id"].get<std::int64_t>()) live.insert(t.name);
    EXPECT_EQ(names, live);
    Codes want = reachableCodes(a);
    // NOBR has no branch, so no terminal stands for it and codesOfTerminals() cannot yield it. For
    // a scoped account the erase does nothing.
    want.erase("NOBR");
    EXPECT_EQ(codesOfTerminals(names), want);
  }
  EXPECT_EQ(branches[Asker::Scoped], std::vector<std::string>{kScopeBranch});
  // The branch list's spelling, not the scope's.
  EXPECT_EQ(branches[Asker::Cairo], std::vector<std::string>{"CAIRO"});
  for (Asker a : {Asker::Unscoped, Asker::Admin}) {
    // For these accounts it is enough that the three branches are present; neither their order nor
    // further entries matter.
    std::set<std::string> got(branches[a].begin(), branches[a].end());
    EXPECT_TRUE(got.count(kScopeBranch) && got.count(kOtherBranch) && got.count("CAIRO")) << askerName(a);
  }
}

// shared_outside_scope tells a scoped account that a shift or department also belongs to people it
// does not reach. The two scoped outcomes are made by hand: the seeded shift and department stay
// shared, the ones named 'own' do not.
TEST_F(BranchScopeReads, SharedShiftsAndDepartmentsAreMarkedForTheScopedAccount) {
  // A shift and a department of the scope's employees only.
  std::int64_t own = exec("INSERT INTO shifts(name) VALUES('own')");
  exec("INSERT INTO departments(name) VALUES('own')");
  // Moves ALX2 alone, so 'own' has one holder, inside the scope, while ALX1 still shares the
  // seeded shift and department with the other branches.
  exec("UPDATE employees SET shift_id=?, department='own' WHERE employee_code='ALX2'", {own});
  for (Asker a : kAskers) {
    SCOPED_TRACE(askerName(a));
    std::map<std::string, Json> shifts, departments;
    const Json s = get(a, "/api/shifts/list").json();
    // The default is a null Json, which keeps a field that is absent apart from one that is false.
    for (const auto& row : s["rows"]) shifts[row["name"]] = row.value("shared_outside_scope", Json());
    const Json d = get(a, "/api/departments/list").json();
    for (const auto& row : d["rows"]) departments[row["department"]] = row.value("shared_outside_scope", Json());
    if (a == Asker::Scoped) {
      EXPECT_EQ(shifts["صباحي"], true);
      EXPECT_EQ(shifts["own"], false);
      EXPECT_EQ(departments[kDepartment], true);
      EXPECT_EQ(departments["own"], false);
    } else {
      // An account without a scope has no outside, so the field has to be absent or null for it,
      // not false.
      EXPECT_TRUE(shifts["صباحي"].is_null() && departments[kDepartment].is_null());
    }
  }
}

// Runs in two passes: the entries of all the accounts must exist before the first list is read, or
// a scoped account that sees only its own name would prove nothing.
TEST_F(BranchScopeReads, AScopedAccountReadsOnlyItsOwnAuditEntries) {
  // Each account leaves an entry of its own.
  for (Asker a : kAskers) ASSERT_EQ(get(a, "/api/employees/export?mode=base64").status, 200);
  for (Asker a : kAskers) {
    Codes users = column(get(a, "/api/audit/list").json(), "username");
    if (a == Asker::Scoped) {
      // Exact equality: the account's own entry must be there, and nobody else's.
      EXPECT_EQ(users, Codes{username(a)});
    } else {
      EXPECT_TRUE(users.count(username(Asker::Scoped)) && users.count(username(Asker::Admin))) << askerName(a);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Changes: each route x each account, on a fresh company.

struct ChangeCase {
  // Used in the failure trace and, through changeName, as part of the test's name. It has to stay
  // unique and hold only letters, digits, spaces, apostrophes and commas.
  const char* name;
  const char* path;
  // A function and not a ready form, because the ids exist only once the test's own company has
  // been seeded, long after the table is built. It may also insert rows that the case needs.
  std::function<Form(BranchScopeCompany&)> form;
  // The scoped account's answer: 403 is refused (and nothing may change), 200 allowed.
  int scoped = 403;
  // The answer of the two unscoped accounts; 0: any answer but 403 (the route goes on to a
  // terminal, where nothing listens).
  int others = 200;
  // What the change did, when it was allowed.
  std::function<void(BranchScopeCompany&)> done = nullptr;
};

// Gives "0" for a code that is not among employees(). The save route takes id 0 as a new employee,
// so a mistyped code would turn an edit into an addition.
std::string idOf(BranchScopeCompany& f, const char* code) {
  return std::to_string(
      [&] {
        for (const auto& e : f.employees())
          if (e.code == code) return e.id;
        // Typed, since the lambda's two returns must deduce to the same type as e.id.
        return std::int64_t{0};
      }());
}

std::string terminalOf(BranchScopeCompany& f, const char* name) {
  for (const auto& t : f.terminals())
    if (t.name == name) return std::to_string(t.id);
  // An unknown name gives "0", the id of no seeded terminal.
  return "0";
}

// The form of a route that takes one terminal by its id, with the other fields given.
std::function<Form(BranchScopeCompany&)> onTerminal(const char* name, Form fields = {}) {
  // Captures by value: the function is stored in the static table and called long after onTerminal
  // has returned.
  return [name, fields](BranchScopeCompany& f) {
    // Copied for each call, so the id set for one company does not carry over into the next test's
    // form. onTerminal("LAT-T", {{"confirmation", "CLEAR LOGS"}}) yields the confirmation and the
    // id of LAT-T.
    Form form = fields;
    form["id"] = terminalOf(f, name);
    return form;
  };
}

// A full save form in which the code and the branch vary. The name always differs from the seeded
// one, so a save that went through can be seen in name_ar.
Form employeeForm(BranchScopeCompany& f, const char* code, const std::string& branch) {
  return {{"id", idOf(f, code)},          {"employee_code", code},   {"biometric_user_id", ""},
          {"name_ar", "اسم جديد"},        {"branch", branch},        {"department", BranchScopeCompany::kDepartment},
          {"is_active", "1"},             {"base_salary", "7000"}};
}

// The lowest punch id of the employee, as text ready for a form. The code must be a seeded one, as
// its id is looked up first.
std::string punchOf(BranchScopeCompany& f, const char* code) {
  return f.scalar("SELECT MIN(id) FROM attendance WHERE employee_id=?", {std::stoll(idOf(f, code))});
}

// The first row holds the column headings, the others one employee each; the import routes take
// the workbook as base64 text.
std::string xlsxOf(const std::vector<std::vector<std::string>>& rows) { return base64Encode(workbookOfRows(rows)); }

const std::vector<ChangeCase>& changeCases() {
  // Built once, at the first call, whoever makes it: the registration of the suite, changeName or
  // a test body. All of them then agree on which case an index means.
  static const std::vector<ChangeCase> cases = {
      {"save another branch's employee", "/api/employees/save",
       [](auto& f) { return employeeForm(f, "CAI1", kOtherBranch); }},
      {"move an employee out of the scope", "/api/employees/save",
       [](auto& f) { return employeeForm(f, "ALX1", kOtherBranch); }},
      {"move an employee out of every branch", "/api/employees/save",
       [](auto& f) { return employeeForm(f, "ALX1", ""); }},
      {"take another branch's employee into the scope", "/api/employees/save",
       [](auto& f) { return employeeForm(f, "LAT1", kScopeBranch); }},
      {"add an employee to another branch", "/api/employees/save",
       [](auto& f) {
         auto form = employeeForm(f, "NEW1", kOtherBranch);
         // Id 0 asks for a new employee, so there is no stored branch to judge and the branch in
         // the form alone decides.
         form["id"] = "0";
         return form;
       }},
      {"save an employee of the scope, its branch spelt with spaces", "/api/employees/save",
       [](auto& f) { return employeeForm(f, "ALX1", " الإسكندرية "); }, 200, 200,
       [](auto& f) { EXPECT_EQ(f.scalar("SELECT name_ar FROM employees WHERE employee_code='ALX1'"), "اسم جديد"); }},
      // The lists compare the branch trimmed of spaces only; a tab keeps it out of them, and
      // so out of the account's reach.
      {"save an employee the lists leave out, its branch ending in a tab", "/api/employees/save",
       [](auto& f) {
         // Inserted directly so that the stored branch really ends in a tab. The form then names
         // the scope's branch without it, so the 403 can come only from the stored record.
         auto id = f.exec("INSERT INTO employees(employee_code,name_ar,branch,is_active) VALUES('TAB1','ت',?,1)",
                          {std::string(kScopeBranch) + "\t"});
         Form form = employeeForm(f, "TAB1", kScopeBranch);
         // The id of the row just inserted replaces the one from employeeForm, so this is an edit
         // of TAB1 and not an addition.
         form["id"] = std::to_string(id);
         return form;
       },
       403, 200},
      {"add an employee to the scope", "/api/employees/save",
       [](auto& f) {
         auto form = employeeForm(f, "NEW1", kScopeBranch);
         form["id"] = "0";
         return form;
       },
       200, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT branch FROM employees WHERE employee_code='NEW1'"), kScopeBranch); }},
      {"delete another branch's employee", "/api/employees/delete", [](auto& f) { return Form{{"id", idOf(f, "LAT2")}}; },
       403, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM employees WHERE employee_code='LAT2'"), "0"); }},
      {"delete an employee of the scope", "/api/employees/delete", [](auto& f) { return Form{{"id", idOf(f, "ALX2")}}; },
       200, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM employees WHERE employee_code='ALX2'"), "0"); }},
      {"assign a department across branches", "/api/departments/assign",
       [](auto& f) {
         // Rows inserted while the form is built are there before the test takes its snapshot, so
         // they do not count as changes of the request. The list then names one employee inside
         // the scope and one outside, and the 403 must leave both as they were.
         auto dept = f.exec("INSERT INTO departments(name) VALUES('الحسابات')");
         return Form{{"department_id", std::to_string(dept)}, {"employee_ids", idOf(f, "ALX1") + "," + idOf(f, "CAI1")}};
       },
       403, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT department FROM employees WHERE employee_code='CAI1'"), "الحسابات"); }},
      {"assign a department within the scope", "/api/departments/assign",
       [](auto& f) {
         // The counterpart to the case above: both employees are of the scope, so holding the
         // right to assign is enough.
         auto dept = f.exec("INSERT INTO departments(name) VALUES('الحسابات')");
         return Form{{"department_id", std::to_string(dept)}, {"employee_ids", idOf(f, "ALX1") + "," + idOf(f, "ALX2")}};
       },
       200, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT department FROM employees WHERE employee_code='ALX2'"), "الحسابات"); }},
      {"rename a department that other branches hold", "/api/departments/save",
       [](auto& f) {
         // The id is looked up by name, as the fixture has the seeded department's name at hand
         // but not its id.
         return Form{{"id", f.scalar("SELECT id FROM departments WHERE name=?", {BranchScopeCompany::kDepartment})},
                     {"name", "مبيعات"}};
       }},
      {"delete a department that other branches hold", "/api/departments/delete",
       [](auto& f) { return Form{{"id", f.scalar("SELECT id FROM departments WHERE name=?", {BranchScopeCompany::kDepartment})}}; }},
      // Department names are the whole company's, also of a department of the scope's
      // staff alone or of nobody.
      {"rename a department of the scopes staff alone", "/api/departments/save",
       [](auto& f) {
         // Employees hold their department by name, so a rename has to rewrite their rows as well;
         // done reads the new name from ALX2's record and not from the departments table.
         auto id = f.exec("INSERT INTO departments(name) VALUES('own')");
         f.exec("UPDATE employees SET department='own' WHERE employee_code='ALX2'");
         return Form{{"id", std::to_string(id)}, {"name", "OwnRenamed"}};
       },
       403, 200,
       [](auto& f) { EXPECT_EQ(f.scalar("SELECT department FROM employees WHERE employee_code='ALX2'"), "OwnRenamed"); }},
      {"delete a department nobody is in", "/api/departments/delete",
       [](auto& f) { return Form{{"id", std::to_string(f.exec("INSERT INTO departments(name) VALUES('empty')"))}}; },
       403, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM departments WHERE name='empty'"), "0"); }},
      {"assign a shift across branches", "/api/shifts/assign",
       [](auto& f) { return Form{{"shift_id", "0"}, {"employee_ids", idOf(f, "ALX1") + "," + idOf(f, "LAT2")}}; }, 403, 200,
       [](auto& f) { EXPECT_EQ(f.scalar("SELECT shift_id FROM employees WHERE employee_code='LAT2'"), "NULL"); }},
      {"assign a shift within the scope", "/api/shifts/assign",
       [](auto& f) { return Form{{"shift_id", "0"}, {"employee_ids", idOf(f, "ALX2")}}; }, 200, 200,
       [](auto& f) { EXPECT_EQ(f.scalar("SELECT shift_id FROM employees WHERE employee_code='ALX2'"), "NULL"); }},
      {"change a shift that other branches work", "/api/shifts/save",
       [](auto& f) {
         // The seeded shift is worked in other branches too, so a change of its hours would reach
         // employees outside the scope.
         return Form{{"id", std::to_string(f.shiftID())}, {"name", "x"},        {"work_days", "1"},
                     {"start_time", "09:00"},                 {"end_time", "17:00"}, {"is_active", "1"}};
       }},
      {"delete a shift that other branches work", "/api/shifts/delete",
       [](auto& f) { return Form{{"id", std::to_string(f.shiftID())}}; }},
      {"delete another branch's punch", "/api/attendance/delete", [](auto& f) { return Form{{"id", punchOf(f, "CAI2")}}; }},
      {"delete a punch of the scope", "/api/attendance/delete", [](auto& f) { return Form{{"id", punchOf(f, "ALX2")}}; },
       200, 200},
      {"import a row of another branch's employee", "/api/employees/import-apply",
       [](auto&) {
         // One row outside the scope refuses the whole file: the answer is 400 and the snapshot
         // must be unchanged, so the row of ALX1, good by itself, is not applied either.
         return Form{{"file_base64", xlsxOf({{"employee_code", "name_ar"}, {"ALX1", "أ"}, {"CAI1", "ق"}})}};
       },
       400, 200},
      {"import a row moving an employee out", "/api/employees/import-apply",
       [](auto&) { return Form{{"file_base64", xlsxOf({{"employee_code", "branch"}, {"ALX1", kOtherBranch}})}}; }, 400,
       200},
      {"import a new employee without a branch", "/api/employees/import-apply",
       [](auto&) { return Form{{"file_base64", xlsxOf({{"employee_code", "name_ar"}, {"NEW9", "ن"}})}}; }, 400, 200},
      {"import rows of the scope", "/api/employees/import-apply",
       [](auto&) {
         // The new employee NEW9 names the scope's branch here; without the branch column the same
         // addition is refused, as in the case before.
         return Form{{"file_base64", xlsxOf({{"employee_code", "name_ar", "branch"},
                                             {"ALX1", "أ", kScopeBranch},
                                             {"NEW9", "ن", kScopeBranch}})}};
       },
       200, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT branch FROM employees WHERE employee_code='NEW9'"), kScopeBranch); }},
      // The terminals.
      {"move a terminal to another branch", "/api/devices/save",
       [](auto& f) {
         // The terminal is the scope's own and only its new branch is not. The unscoped accounts
         // are turned down with 400 for the rest of the form, which shows that the scope is judged
         // before that.
         return Form{{"id", terminalOf(f, "ALX-T")}, {"ip", "127.0.0.21"}, {"branch", kOtherBranch},
                     {"serial_number", "S1"}, {"tested", "1"}};
       },
       403, 400},
      {"save another branch's terminal", "/api/devices/save",
       [](auto& f) {
         // Here the stored terminal already belongs to the other branch.
         return Form{{"id", terminalOf(f, "CAI-T")}, {"ip", "127.0.0.22"}, {"branch", kOtherBranch},
                     {"serial_number", "S2"}, {"tested", "1"}};
       },
       403, 400},
      {"delete another branch's terminal", "/api/devices/delete", onTerminal("CAI-T"),
       403, 200, [](auto& f) { EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM devices WHERE name='CAI-T'"), "0"); }},
      {"clear another branch's terminal", "/api/devices/clear-attendance",
       onTerminal("LAT-T", {{"confirmation", "CLEAR LOGS"}}), 403, 0},
      {"clear the cards of another branch's terminal", "/api/devices/clear-cards",
       onTerminal("CAI-T", {{"confirmation", "CLEAR CARDS"}}), 403, 0},
      {"clear all data of another branch's terminal", "/api/devices/clear-all",
       onTerminal("CAI-T", {{"confirmation", "DELETE ALL DEVICE DATA"}}), 403, 0},
      {"test another branch's terminal", "/api/devices/test", onTerminal("CAI-T"), 403, 0},
      {"take control of another branch's terminal", "/api/devices/take-control", onTerminal("CAI-T"), 403, 0},
      {"read another branch's terminal directly", "/api/devices/pull-users-direct", onTerminal("LAT-T"), 403, 0},
      {"pull the punches of another branch's terminal", "/api/devices/pull-logs-direct", onTerminal("CAI-T"), 403, 0},
      {"count the fingers of another branch's terminal", "/api/devices/refresh-biometric-stats",
       onTerminal("CAI-T"), 403, 0},
      {"pull the fingers of another branch's terminal", "/api/devices/pull-biometrics", onTerminal("CAI-T"), 403, 0},
      {"sync another branch's terminal", "/api/devices/sync", onTerminal("CAI-T"), 403, 0},
      {"pull the users of another branch's terminal", "/api/devices/pull-users", onTerminal("CAI-T"), 403, 0},
      {"set the clock of another branch's terminal", "/api/devices/sync-time", onTerminal("CAI-T"), 403, 0},
      {"pretest another branch's terminal", "/api/devices/pretest",
       onTerminal("CAI-T", {{"ip", "127.0.0.22"}}), 403, 0},
      {"upload another branch's employee", "/api/employees/sync", [](auto& f) { return Form{{"id", idOf(f, "CAI1")}}; }, 403,
       0},
      {"upload employees across branches", "/api/employees/sync-bulk",
       [](auto& f) { return Form{{"employee_ids", idOf(f, "ALX1") + "," + idOf(f, "CAI1")}}; }, 403, 0},
      {"upload another branch by its filter", "/api/employees/sync-bulk",
       [](auto&) { return Form{{"branch", kOtherBranch}}; }, 403, 0},
      {"read the fingers of another branch's employee", "/api/employees/biometric-status",
       [](auto& f) { return Form{{"employee_id", idOf(f, "CAI1")}, {"device_id", terminalOf(f, "ALX-T")}}; }, 403, 0},
      {"enrol a finger at another branch's terminal", "/api/employees/enroll-finger",
       [](auto& f) {
         // The employee is within the scope and the terminal is not: each of the two has to be
         // reached, not just one.
         return Form{{"employee_id", idOf(f, "ALX1")}, {"device_id", terminalOf(f, "CAI-T")}, {"finger_index", "1"}};
       },
       403, 0},
      // At the scope's own terminal, the terminal user of another branch's employee (CAI1
      // holds 103, LAT2 106), named without an employee or beside one of the scope.
      {"capture a card for another branch's terminal user", "/api/employees/capture-card",
       [](auto& f) { return Form{{"employee_id", "0"}, {"device_id", terminalOf(f, "ALX-T")}, {"device_user_id", "103"}}; },
       403, 0},
      {"enrol a finger for another branch's terminal user", "/api/employees/enroll-finger",
       [](auto& f) {
         // ALX1 and ALX-T would both pass, so the refusal must come from looking up who holds
         // terminal user 103.
         return Form{{"employee_id", idOf(f, "ALX1")}, {"device_id", terminalOf(f, "ALX-T")}, {"device_user_id", "103"},
                     {"finger_index", "1"}};
       },
       403, 0},
      {"clear the card of another branch's terminal user", "/api/employees/clear-card",
       [](auto& f) { return Form{{"employee_id", "0"}, {"device_id", terminalOf(f, "ALX-T")}, {"device_user_id", "106"}}; },
       403, 0},
      {"clear the card of another branch's employee", "/api/employees/clear-card",
       [](auto& f) { return Form{{"employee_id", idOf(f, "LAT1")}, {"device_id", terminalOf(f, "LAT-T")}}; }, 403, 0},
  };
  return cases;
}

// The parameter is an index into changeCases() with an account. Each pair runs as a test of its
// own and so on a newly seeded company, which lets the cases delete and rename freely.
class BranchScopeChanges : public BranchScopeCompany,
                           public ::testing::WithParamInterface<std::tuple<size_t, Asker>> {
 protected:
  std::string devicesSnapshot() {
    // The inner SELECT fixes the order, so two snapshots of the same data are the same text. With
    // updated_at included, a write that only touches a terminal's time stamp shows as well.
    return scalar("SELECT group_concat(id || ':' || name || ':' || branch || ':' || updated_at, ',') FROM "
                  "(SELECT * FROM devices ORDER BY id)");
  }
  // The three tables whose rows a refused request must leave exactly as they were.
  std::string everything() { return employeesSnapshot() + "|" + punchesSnapshot() + "|" + devicesSnapshot(); }
};

// One path for all cases: build the form, take the snapshot, post, then check the answer and the
// data against what the case expects of this account.
TEST_P(BranchScopeChanges, AnAccountChangesOnlyWhatItReaches) {
  const auto& [index, asker] = GetParam();
  const ChangeCase& c = changeCases()[index];
  SCOPED_TRACE(std::string(c.name) + " as " + askerName(asker));
  Form form = c.form(*this);
  // Taken after the form is built, since some forms insert rows of their own.
  const std::string before = everything();
  auto r = post(asker, c.path, form);
  const int want = asker == Asker::Scoped ? c.scoped : c.others;
  // The route got past the scope and went on to a terminal that does not answer. What it reports
  // then is not the subject here, so the test ends.
  if (want == 0) {
    EXPECT_NE(r.status, 403) << r.body;
    return;
  }
  ASSERT_EQ(r.status, want) << r.body;
  if (want == 403) {
    // A 403 alone does not say why; the error code tells a refusal by scope from one for another
    // reason.
    EXPECT_EQ(r.json()["error"], "outside_branch_scope") << r.body;
  }
  // Limited to the import, because saving a terminal also ends in 400 for the unscoped accounts,
  // without any rows to look at.
  if (want == 400 && std::string(c.path).find("import") != std::string::npos) {
    // Each refused row names the scope.
    bool named = false;
    const Json answer = r.json();
    // The flag spans all rows, as a file may hold a good row beside the refused one, such as ALX1
    // next to CAI1.
    for (const auto& row : answer["rows"])
      for (const auto& e : row["errors"]) named = named || e == "outside_branch_scope";
    EXPECT_TRUE(named) << r.body;
  }
  // Covers the 400 answers as well as the 403 ones: whatever the reason, a failed request leaves
  // the data alone.
  if (want >= 400) {
    EXPECT_EQ(everything(), before);
  } else if (c.done) {
    c.done(*this);
  }
}

// GoogleTest takes only letters, digits and underscores in such a name and needs each to be
// unique. Separators are dropped and the next letter is raised: "save another branch's employee"
// becomes "SaveAnotherBranchSEmployee", then an underscore and the account.
std::string changeName(const ::testing::TestParamInfo<std::tuple<size_t, Asker>>& info) {
  std::string n = changeCases()[std::get<0>(info.param)].name;
  std::string out;
  bool up = true;
  for (char ch : n) {
    // Only these three characters are removed; any other punctuation in a case's name would end up
    // in the test's name and make it invalid.
    if (ch == ' ' || ch == '\'' || ch == ',') {
      up = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    up = false;
  }
  return out + "_" + askerName(std::get<1>(info.param));
}

// The product of all indices and all accounts. Range leaves out its end, so the indices run from 0
// to size() - 1, and a case added to the table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Routes, BranchScopeChanges,
                         ::testing::Combine(::testing::Range<size_t>(0, changeCases().size()),
                                            ::testing::ValuesIn(kAskers)),
                         changeName);

// ---------------------------------------------------------------------------------------
// The import preview names the rows it would refuse; sync-all covers the scope's terminals.

class BranchScopeTerminals : public BranchScopeCompany {};

// No terminal is listening here, yet the answer is 200 and names each terminal it tried, which is
// enough to see which ones were chosen.
TEST_F(BranchScopeTerminals, SyncAllCoversOnlyTheScopesTerminals) {
  for (Asker a : {Asker::Scoped, Asker::Cairo, Asker::Unscoped}) {
    auto r = post(a, "/api/devices/sync-all", {});
    ASSERT_EQ(r.status, 200) << r.body;
    Codes names = column(r.json(), "device");
    Codes want = reachableCodes(a);
    want.erase("NOBR");
    EXPECT_EQ(codesOfTerminals(names), want) << askerName(a);
  }
}

TEST_F(BranchScopeTerminals, TheNetworkSearchShowsOnlyTheScopesSavedTerminals) {
  // Nothing answers on the network: the answer is the saved terminals.
  app().devices->discoveryHooks = DiscoveryHooks{
      .localNets = [] { return LocalNets{{"127.0.5"}, {"127.0.5.1"}}; },
      .arp = [] { return std::string(); },
      .tcp = [](const std::string&, int, std::chrono::milliseconds) { return false; },
      .ping = [](const std::string&, std::chrono::milliseconds) { return false; }};
  // With one made-up local network, an empty ARP table and every probe failing, no device is found
  // by the search itself, so a name in the answer can come only from the saved terminals.
  for (Asker a : {Asker::Scoped, Asker::Cairo, Asker::Unscoped}) {
    auto r = post(a, "/api/devices/discover", {});
    ASSERT_EQ(r.status, 200) << r.body;
    Codes want = reachableCodes(a);
    want.erase("NOBR");
    // Translated to employees, so that one expectation from reachableCodes() serves terminals too.
    EXPECT_EQ(codesOfTerminals(column(r.json(), "device_name")), want) << askerName(a);
  }
}

// Changes of the whole company's data: every key of the settings page, and a restore of a
// backup (every branch's data as it was).
TEST_F(BranchScopeTerminals, CompanyWideChangesAreRefusedToTheScopedAccount) {
  // The two non-administrators also hold the settings and backups here.
  const std::string rights = std::string(kScopeRights) + ",settings.manage,backup.manage";
  // Without these rights the scoped account would be refused for lack of them, and the test would
  // not show that the scope alone is the reason.
  exec("UPDATE users SET permissions=? WHERE role<>'admin'", {rights});
  std::map<Asker, std::string> tokens;
  for (Asker a : {Asker::Scoped, Asker::Unscoped}) {
    // Logged in after the rights were changed, so the sessions used below were opened with the new
    // ones. The administrator's rights are untouched, so its existing token will do.
    tokens[a] = server().login(username(a), kScopePassword);
    ASSERT_FALSE(tokens[a].empty());
  }
  tokens[Asker::Admin] = token(Asker::Admin);
  // The whole table as one text, to show that a refused save changed no key at all, not just the
  // one it named.
  auto settings = [&] { return scalar("SELECT group_concat(key || '=' || value, ',') FROM settings"); };
  auto setting = [&](const std::string& k) { return scalar("SELECT value FROM settings WHERE key=?", {k}); };

  struct Key {
    const char* key;
    bool adminOnly = false;  // dropped, without an error, for any other account
  };
  const Key keys[] = {
      {"company_name"}, {"company_address"}, {"company_phone"}, {"company_cr"}, {"company_tax"},
      {"company_activity"}, {"company_logo_data"}, {"language"}, {"currency"}, {"country_code"}, {"timezone_id"},
      {"backup_interval_days"}, {"device_sync_interval_seconds"}, {"auto_device_sync_enabled"},
      {"startup_sync_enabled"}, {"update_channel"}, {"update_service_url", true}, {"p2p_broker_url", true},
      {"employee_invite_hours"}, {"expected_work_days"}, {"payroll_egypt_rules"}, {"insurance_min_wage"},
      {"insurance_max_wage"}, {"insurance_employee_rate"}, {"tax_personal_exemption"}, {"hr_martyrs_fund"},
      {"hr_absence_deduction"}, {"hr_hours_per_day"}, {"hr_late_deduction"}, {"hr_late_grace_monthly"},
      {"hr_late_factor"}, {"hr_overtime_pay"}, {"hr_overtime_rate"}, {"hr_leave_annual"}, {"hr_leave_casual"},
      {"hr_leave_sick"}, {"hr_weekend_days"}, {"hr_payday"}};
  // Each key is saved alone, so a single key left out of the company-wide check fails under its
  // own name.
  for (const Key& k : keys) {
    for (Asker a : kAskers) {
      SCOPED_TRACE(std::string(k.key) + " as " + askerName(a));
      // Each account its own value, so that a stored one is known to be this account's; a
      // service address may only name loopback or https.
      std::string value = a == Asker::Admin ? "0" : "1";
      if (k.adminOnly) value = "http://127.0.0.1:9/" + value;
      // Read again for each account, because the one before may just have stored its own value.
      const std::string before = settings(), was = setting(k.key);
      auto r = server().post("/api/settings/save", {{k.key, value}}, tokens[a]);
      // This also holds for the keys of the administrator alone: the scoped account gets a 403 for
      // them, where the unscoped one gets a 200 and the key is dropped.
      if (a == Asker::Scoped) {
        ASSERT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(r.json()["error"], "outside_branch_scope");
        EXPECT_EQ(settings(), before);
        continue;
      }
      ASSERT_EQ(r.status, 200) << r.body;
      // Reads as (adminOnly and not the administrator) ? was : value. For "update_service_url" the
      // unscoped account leaves the old value in place; for "currency" its "1" is stored.
      EXPECT_EQ(setting(k.key), k.adminOnly && a != Asker::Admin ? was : value);
    }
  }
  // A company-wide key beside nothing else the scope could hold is refused as a whole.
  const std::string before = settings();
  EXPECT_EQ(server().post("/api/settings/save", {{"company_name", "y"}, {"hr_payday", "5"}}, tokens[Asker::Scoped]).status,
            403);
  // Neither of the two keys may have been written.
  EXPECT_EQ(settings(), before);

  for (Asker a : kAskers) {
    SCOPED_TRACE(std::string("restore as ") + askerName(a));
    // The archive does not exist, so nothing is restored. The 404 shows that the unscoped accounts
    // came as far as looking for the file, while the scoped one was stopped earlier.
    auto r = server().post("/api/backup/restore-file", {{"name", "none.zip"}}, tokens[a]);
    EXPECT_EQ(r.status, a == Asker::Scoped ? 403 : 404) << r.body;
  }

  // An archive holds every branch's data: neither made nor shown in its folder for a branch.
  auto archives = [&] { return server().get("/api/backup/list", tokens[Asker::Admin]).json()["rows"].size(); };
  for (const char* path : {"/api/backup/now", "/api/backup/open-folder"}) {
    auto r = server().post(path, {}, tokens[Asker::Scoped]);
    EXPECT_EQ(r.status, 403) << path << " " << r.body;
    EXPECT_EQ(r.json()["error"], "outside_branch_scope") << path;
  }
  // Counted through the administrator's list, before the unscoped account makes an archive; the 1
  // below then shows that the count does notice one.
  EXPECT_EQ(archives(), 0u);
  EXPECT_EQ(server().post("/api/backup/now", {}, tokens[Asker::Unscoped]).status, 200);
  EXPECT_EQ(archives(), 1u);
}

// A manager's user pull from its own terminal: the terminal carries users that match an
// employee of another branch and one of no branch, one of the branch, and a newcomer.
TEST_F(BranchScopeTerminals, AScopedPullChangesOnlyTheScopesEmployees) {
  // CAI1 (of the other branch) has left: inactive, no card, no terminal rights.
  exec("UPDATE employees SET is_active=0, card_number='', device_privilege=0 WHERE employee_code='CAI1'");
  // By id, 101 is ALX1, 103 is CAI1, 107 is NOBR, and 120 matches nobody yet. User 103 brings a
  // card and a privilege that the prepared CAI1 lacks, so a pull that wrongly applied it would be
  // seen.
  zksim::Simulator sim(zksim::json::parse(R"({"serial": "SN-ALX", "users": [
      {"id": "101", "name": "Alex One"},
      {"id": "103", "name": "", "card": "5555", "privilege": 14},
      {"id": "107", "name": "No Branch"},
      {"id": "120", "name": "Newcomer"}]})"));
  std::string err;
  ASSERT_TRUE(sim.start("127.0.0.21", 0, &err)) << err;
  const std::int64_t alx = terminalID("ALX-T");
  // The simulator was started on port 0 and so got a free port, which the saved terminal must be
  // given before anything can connect to it.
  exec("UPDATE devices SET port=? WHERE id=?", {sim.port(), alx});
  // One employee's state as a single text. With updated_at in it, a record rewritten with the same
  // values is also noticed.
  auto row = [&](const std::string& code) {
    return scalar(
        "SELECT is_active||'|'||card_number||'|'||device_privilege||'|'||branch||'|'||name_ar||'|'||"
        "device_sync_status||'|'||updated_at FROM employees WHERE employee_code=?",
        {code});
  };
  // Taken after CAI1 was made inactive, as this is the state that the scoped pulls must keep.
  const std::string cai1 = row("CAI1"), nobr = row("NOBR");

  struct Pull {
    const char* path;
    Form form;
    // The answer's part that names the users.
    std::function<Json(const Json&)> part = [](const Json& a) { return a; };
  };
  const std::string id = std::to_string(alx);
  // Four routes lead to the same matching of users to employees. The last one answers with a row
  // per terminal, and as the scope has one terminal its figures are in the first row.
  const std::vector<Pull> pulls = {
      {"/api/devices/pull-users", {{"id", id}}},
      {"/api/devices/pull-users-direct", {{"id", id}}},
      {"/api/devices/sync", {{"id", id}, {"mode", "full"}}},
      {"/api/devices/sync-all", {{"mode", "full"}}, [](const Json& a) { return a["rows"][0]; }},
  };
  // The passes share one company: the first creates employee 120 and the later ones find it
  // already there, in the scope's branch.
  for (const auto& p : pulls) {
    SCOPED_TRACE(p.path);
    auto r = post(Asker::Scoped, p.path, p.form);
    ASSERT_EQ(r.status, 200) << r.body;
    // The two are users 103 and 107. User 101 is the scope's own and 120 is new to the company or,
    // after the first pass, also the scope's own, so neither is counted.
    EXPECT_EQ(p.part(r.json())["outside_scope"], 2) << r.body;
    EXPECT_EQ(row("CAI1"), cai1);
    EXPECT_EQ(row("NOBR"), nobr);
  }
  // The newcomer was made once, in the terminal's branch; the branch's own employee matched.
  EXPECT_EQ(scalar("SELECT branch||'|'||is_active||'|'||device_sync_status FROM employees WHERE employee_code='120'"),
            std::string(kScopeBranch) + "|1|synced");
  EXPECT_EQ(scalar("SELECT device_sync_status FROM employees WHERE employee_code='ALX1'"), "synced");

  // The same pull by an account without a scope matches across the company.
  auto r = post(Asker::Unscoped, "/api/devices/pull-users", {{"id", id}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The field is absent, not 0, for an account without a scope.
  EXPECT_FALSE(r.json().contains("outside_scope")) << r.body;
  // All four users match now: ALX1, CAI1, NOBR and employee 120, whom the scoped pulls created.
  EXPECT_EQ(r.json()["updated"], 4);
  // The pull that was withheld above now takes effect: CAI1 is active again, has card 5555, and
  // the terminal's privilege 14 is stored as 3. Its branch stays the other one, though the user
  // was read from a terminal of the scope.
  EXPECT_EQ(scalar("SELECT is_active||'|'||card_number||'|'||device_privilege||'|'||branch FROM employees "
                   "WHERE employee_code='CAI1'"),
            std::string("1|5555|3|") + kOtherBranch);
  // An employee without a branch takes that of the terminal it was found on.
  EXPECT_EQ(scalar("SELECT branch FROM employees WHERE employee_code='NOBR'"), kScopeBranch);
}

// A rename carries the accounts kept to the branch and its holidays, and ends those
// accounts' sessions; the manager's new session reaches the branch under its new name.
TEST_F(BranchScopeTerminals, ARenamedBranchKeepsItsManagerAndItsHolidays) {
  // A holiday of this branch alone, which refers to the branch by name and would be left behind if
  // the rename missed it.
  exec("INSERT INTO company_calendar(day, name, kind, branch, is_off) VALUES('2025-06-19', 'Branch day', 'branch', ?, 1)",
       {kScopeBranch});
  // Shows that the session works before the rename, so the 401 below is the rename's doing.
  ASSERT_EQ(get(Asker::Scoped, "/api/employees/list").status, 200);
  auto r = post(Asker::Admin, "/api/branches/save", {{"name", "Luxor"}, {"old_name", kScopeBranch}});
  ASSERT_EQ(r.status, 200) << r.body;

  EXPECT_EQ(scalar("SELECT branch_scope FROM users WHERE id=?", {userID(Asker::Scoped)}), "Luxor");
  // The other manager's scope keeps its own spelling; the rename does not tidy up branches that it
  // is not about.
  EXPECT_EQ(scalar("SELECT branch_scope FROM users WHERE id=?", {userID(Asker::Cairo)}), "cairo");
  EXPECT_EQ(scalar("SELECT branch FROM company_calendar WHERE name='Branch day'"), "Luxor");
  EXPECT_EQ(get(Asker::Scoped, "/api/employees/list").status, 401) << "the old session ended";
  EXPECT_EQ(get(Asker::Cairo, "/api/employees/list").status, 200) << "another branch's manager stays";

  // The password is unchanged, so the manager can come back at once; the new session takes its
  // scope from the renamed value.
  const std::string again = server().login(username(Asker::Scoped), kScopePassword);
  ASSERT_FALSE(again.empty());
  Codes reached = column(server().get("/api/employees/list", again).json());
  EXPECT_TRUE(reached.count("ALX1")) << "the branch's employees moved with it";
  EXPECT_FALSE(reached.count("CAI1"));
  auto overview = server().get("/api/branches/overview", again).json();
  // A scoped account sees one branch in the overview, so the old name must not remain beside the
  // new one.
  ASSERT_EQ(overview["rows"].size(), 1u) << overview.dump();
  EXPECT_EQ(overview["rows"][0]["name"], "Luxor");
}

// The scope counts " cairo " and "CAIRO" as one branch; a rename moves every such spelling,
// and the branch's policy, and leaves the other branches alone.
TEST_F(BranchScopeTerminals, ARenameMovesEverySpellingOfTheBranchAndItsPolicy) {
  // Together with the seeded "CAIRO" these rows hold the branch in different cases and with spaces
  // before or after it, each in another table that refers to it.
  exec("UPDATE employees SET branch=' cairo ' WHERE employee_code='LAT2'");
  exec("INSERT INTO smart_attendance_sites(name, latitude, longitude, branch) VALUES('Gate', 30, 31, 'Cairo')");
  exec("INSERT INTO company_calendar(day, name, kind, branch, is_off) "
       "VALUES('2025-06-19', 'Branch day', 'branch', ' CAIRO', 1)");
  // A branch's policy is a setting whose key ends in the branch's name. The second one, of the
  // other branch, must come through untouched.
  ASSERT_TRUE(app().setSettings(
      {{"branch_policy_CAIRO", R"({"late":5})"}, {"branch_policy_" + std::string(kOtherBranch), "x"}}));
  // Taken before the rename, to compare with the same rows after it.
  const std::string untouched =
      scalar("SELECT group_concat(branch, ',') FROM employees WHERE employee_code LIKE 'CAI%'");

  // The old name is given as "Cairo", unlike the "CAIRO" of the branch list and of the policy's
  // key, so an exact comparison would not find them.
  auto r = post(Asker::Admin, "/api/branches/save", {{"name", "Giza"}, {"old_name", "Cairo"}});
  ASSERT_EQ(r.status, 200) << r.body;

  // Each query reads the branch from one place. DISTINCT makes the first give plain "Giza" only if
  // LAT1 and LAT2 hold the same spelling, and the branch list would give a second name if the old
  // entry were still there.
  const std::pair<const char*, const char*> moved[] = {
      {"employees", "SELECT group_concat(DISTINCT branch) FROM employees WHERE employee_code LIKE 'LAT%'"},
      {"terminals", "SELECT branch FROM devices WHERE name='LAT-T'"},
      {"sites", "SELECT branch FROM smart_attendance_sites WHERE name='Gate'"},
      {"holidays", "SELECT branch FROM company_calendar WHERE name='Branch day'"},
      {"branch list",
       "SELECT group_concat(name) FROM branches WHERE trim(name)='Giza' OR trim(name)='CAIRO' COLLATE NOCASE"},
      {"the manager's scope", "SELECT branch_scope FROM users WHERE username='cairomgr'"},
  };
  for (const auto& [what, sql] : moved) EXPECT_EQ(scalar(sql), "Giza") << what;
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='branch_policy_Giza'"), R"({"late":5})");
  // The policy was moved to the new key, not copied.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key='branch_policy_CAIRO'"), "0");
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key=?", {"branch_policy_" + std::string(kOtherBranch)}), "x");
  EXPECT_EQ(scalar("SELECT group_concat(branch, ',') FROM employees WHERE employee_code LIKE 'CAI%'"), untouched);

  // The manager's new session reaches both employees, and the branch shows its policy.
  const std::string again = server().login(username(Asker::Cairo), kScopePassword);
  ASSERT_FALSE(again.empty());
  // LAT2, stored as ' cairo ' before, is reached like LAT1.
  EXPECT_EQ(column(server().get("/api/employees/list", again).json()), (Codes{"LAT1", "LAT2"}));
  auto overview = server().get("/api/branches/overview", again).json();
  ASSERT_EQ(overview["rows"].size(), 1u) << overview.dump();
  // The policy is passed on as the text that was stored, not as parsed JSON.
  EXPECT_EQ(overview["rows"][0]["policy"], R"({"late":5})");
}

// The preview shows what an import would do to each row and writes nothing: NEW5 is "new" for one
// unscoped account after the other. The scoped account learns here which rows would make
// import-apply refuse the file.
TEST_F(BranchScopeTerminals, TheImportPreviewMarksTheRowsOutsideTheScope) {
  Form form{{"file_base64", xlsxOf({{"employee_code", "name_ar"}, {"ALX1", "أ"}, {"CAI1", "ق"}, {"NEW5", "ن"}})}};
  for (Asker a : kAskers) {
    auto j = post(a, "/api/employees/import-preview", form).json();
    std::map<std::string, std::string> actions;
    for (const auto& row : j["rows"]) actions[row["employee_code"]] = row["action"];
    if (a == Asker::Scoped) {
      EXPECT_EQ(actions, (std::map<std::string, std::string>{{"ALX1", "update"}, {"CAI1", "error"}, {"NEW5", "error"}}));
      // CAI1, of the other branch, and NEW5, which names no branch and so would be created outside
      // the scope.
      EXPECT_EQ(j["errors"], 2);
    } else {
      EXPECT_EQ(actions, (std::map<std::string, std::string>{{"ALX1", "update"}, {"CAI1", "update"}, {"NEW5", "new"}}));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The relay replays a remote browser's request to the local port with its session header,
// so a scoped session reaching through it is kept the same way.

class BranchScopeRelay : public BranchScopeCompany {
 protected:
  // Hands the fixture a function that shortens the relay's idle time and its retry delays to 50 ms
  // each, so that the relay turns to the broker soon after the settings name it.
  BranchScopeRelay()
      : BranchScopeCompany([](AppOptions& o) {
          o.timing.relayIdle = std::chrono::milliseconds(50);
          o.timing.relayHeartbeatRetry = std::chrono::milliseconds(50);
          o.timing.relayPollRetry = std::chrono::milliseconds(50);
        }) {}
};

TEST_F(BranchScopeRelay, ARemoteSessionIsScopedTheSameWay) {
  FakeBroker broker;
  // The broker has to be running first, as its address goes into the setting.
  ASSERT_TRUE(app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}));
  // The relay connects in the background, so requests wait until the status says online; sent
  // earlier, they might find nobody to take them.
  ASSERT_TRUE(waitFor([&] { return get(Asker::Admin, "/api/p2p/status").json().value("online", false); }));

  auto relay = [&](const std::string& id, const std::string& method, const std::string& path, const std::string& body) {
    // The session header is all that identifies the account; the local port then treats the
    // request like any other of that session.
    nlohmann::json headers = {{"x-mivak-session", token(Asker::Scoped)}};
    if (!body.empty()) headers["content-type"] = "application/x-www-form-urlencoded";
    auto a = broker.relay({{"id", id}, {"method", method}, {"path", path}, {"headers", headers}, {"body", body}});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns one.
    EXPECT_TRUE(a.is_object()) << path;
    return a;
  };
  auto list = relay("s1", "GET", "/api/employees/list", "");
  EXPECT_EQ(list["status"], 200);
  // The relayed body is a string that itself holds JSON, so it is parsed a second time before its
  // codes are read.
  EXPECT_EQ(column(Json::parse(list["body"].get<std::string>())), reachableCodes(Asker::Scoped));

  auto other = relay("s2", "GET", "/api/employees/get?id=" + std::to_string(employeeID("CAI1")), "");
  // The same 404 as on the local port for an employee out of reach.
  EXPECT_EQ(other["status"], 404);

  const std::string before = employeesSnapshot();
  auto del = relay("s3", "POST", "/api/employees/delete", "id=" + std::to_string(employeeID("CAI1")));
  EXPECT_EQ(del["status"], 403);
  // Looked for in the text of the body, as the relay passes the route's answer on as it is.
  EXPECT_NE(del["body"].get<std::string>().find("outside_branch_scope"), std::string::npos);
  EXPECT_EQ(employeesSnapshot(), before);
}

}  // namespace
}  // namespace mivak::testing
