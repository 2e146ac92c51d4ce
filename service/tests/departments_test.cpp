// Branch list and departments: counts by trimmed name, rename and delete carried to the
// employees, bulk assignment counting real changes.
#include "records/rows.h"
#include "records_fixture.h"

namespace mivak::testing {
namespace {

using Departments = RecordsTest;

// Pins parseIDList item by item: a part that is no whole positive number is dropped without
// failing the rest, and the result keeps the order of the text instead of sorting it. In "9,,2, 9
// ,1.5,+4" the gap is skipped, the padded 9 is a repeat, 1.5 is not whole and +4 reads as 4, which
// leaves 9, 2, 4.
TEST(IDList, TrimsDropsAndKeepsFirstOccurrences) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"5, 5, 7, abc,-1,0", {5, 7}},
      {"  3,3,4 ", {3, 4}},
      {"x,0,-3", {}},
      {"", {}},
      {"9,,2, 9 ,1.5,+4", {9, 2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(records::parseIDList(c.text), c.want) << c.text;
}

// The name is trimmed before it is checked and stored, so three blanks count as no name and "
// Sales " is kept, answered and audited as Sales.
TEST_F(Departments, SaveRefusesBlankAndDuplicateNames) {
  EXPECT_EQ(post("/api/departments/save", {{"name", "   "}}).body["error"], "department_name_required");
  auto created = post("/api/departments/save", {{"name", " Sales "}});
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.body["name"], "Sales");
  EXPECT_EQ(lastAudit(), "CREATE_DEPARTMENT department " + created.body["id"].dump() + " Sales");
  // A name another department holds, in any letter case, by adding or by renaming: a code
  // the page words, SQLite's text only as the detail.
  std::int64_t other = post("/api/departments/save", {{"name", "Finance"}}).body["id"];
  // The first form has no id and tries to add; the second carries the id of Finance and tries to
  // rename it. Both clash with Sales only when letter case is ignored.
  for (auto form : std::vector<std::map<std::string, std::string>>{
           {{"name", "sales"}}, {{"id", std::to_string(other)}, {"name", "SALES"}}}) {
    auto dup = post("/api/departments/save", form);
    EXPECT_EQ(dup.status, 400);
    EXPECT_EQ(dup.body["error"], "department_name_taken") << dup.body.dump();
  }
  // Neither refusal may leave a trace: no third row was added and Finance still has its name.
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM departments ORDER BY id)"), "Sales,Finance");
  // An id that names no department is a 404; it must not fall back to creating "X".
  EXPECT_EQ(post("/api/departments/save", {{"id", "999"}, {"name", "X"}}).status, 404);
}

// Employees follow their department by the trimmed name, byte for byte: "  Sales " is
// Sales, "sales" is not.
TEST_F(Departments, RenameCarriesTheNameToTheEmployees) {
  // The rows go straight into the tables, because the padded and lower-case spellings have to be
  // there exactly as written before the rename runs.
  std::int64_t id = exec("INSERT INTO departments(name) VALUES('Sales')");
  std::int64_t padded = addEmployee("E1", "  Sales ");
  std::int64_t exact = addEmployee("E2", "Sales");
  std::int64_t lower = addEmployee("E3", "sales");

  // The new name differs from the old one only in case, so the duplicate check must not count the
  // department's own row as the holder of the name.
  auto r = post("/api/departments/save", {{"id", std::to_string(id)}, {"name", "SALES"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(scalar("SELECT name FROM departments WHERE id=?", {id}), "SALES");
  EXPECT_EQ(scalar("SELECT department FROM employees WHERE id=?", {padded}), "SALES");
  EXPECT_EQ(scalar("SELECT department FROM employees WHERE id=?", {exact}), "SALES");
  // This row stays as it is: "sales" is not the old name "Sales" byte for byte, even though both
  // names match it once case is ignored.
  EXPECT_EQ(scalar("SELECT department FROM employees WHERE id=?", {lower}), "sales");
  EXPECT_EQ(lastAudit(), "UPDATE_DEPARTMENT department " + std::to_string(id) + " Sales -> SALES");
}

TEST_F(Departments, ListAndSummaryCountByTrimmedName) {
  exec("INSERT INTO departments(name) VALUES('Sales')");
  exec("INSERT INTO departments(name,is_active) VALUES('Old',0)");
  exec("INSERT INTO departments(name) VALUES('Empty')");
  // Of these three only E1 and E2 belong to Sales. E2 is inactive, so the total is 2 and the
  // active count 1; E3 differs in case and adds to neither.
  addEmployee("E1", "  Sales ");
  addEmployee("E2", "Sales", 0);
  addEmployee("E3", "sales");

  auto list = get("/api/departments/list");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["count"], 3);
  // Active first, then by name without regard to case.
  EXPECT_EQ(list.body["rows"][0]["department"], "Empty");
  EXPECT_EQ(list.body["rows"][1]["department"], "Sales");
  EXPECT_EQ(list.body["rows"][2]["department"], "Old");
  EXPECT_EQ(list.body["rows"][0]["total_count"], 0);
  EXPECT_EQ(list.body["rows"][0]["active_count"], 0);
  EXPECT_EQ(list.body["rows"][1]["total_count"], 2);
  EXPECT_EQ(list.body["rows"][1]["active_count"], 1);

  // No employee is blank yet: no synthetic row.
  auto summary = get("/api/departments/summary");
  // The summary leaves out the inactive Old, which the list above still shows, so it has 2 rows
  // where the list has 3.
  ASSERT_EQ(summary.body["count"], 2);
  // Blanks alone and an empty text both mean no department. E5 is inactive, so the extra row
  // counts 2 in total and 1 active.
  addEmployee("E4", "   ");
  addEmployee("E5", "", 0);
  summary = get("/api/departments/summary");
  ASSERT_EQ(summary.body["count"], 3);
  // This refers into summary, so summary must not be assigned again while last is still read. The
  // extra row comes after the stored departments and has id 0, as no row of the table stands
  // behind it.
  const Json& last = summary.body["rows"][2];
  EXPECT_EQ(last["id"], 0);
  EXPECT_EQ(last["department"], "بدون قسم");
  EXPECT_EQ(last["total_count"], 2);
  EXPECT_EQ(last["active_count"], 1);
  // The list holds stored departments only, so the two blank employees add nothing to it.
  EXPECT_EQ(get("/api/departments/list").body["count"], 3);
}

TEST_F(Departments, DeleteUnassignsItsEmployees) {
  std::int64_t id = exec("INSERT INTO departments(name) VALUES('Sales')");
  std::int64_t e = addEmployee("E1", " Sales");
  auto r = post("/api/departments/delete", {{"id", std::to_string(id)}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["unassigned"], true);
  // The employee outlives the department, with an empty text in the column, and the padded "
  // Sales" was matched by its trimmed form.
  EXPECT_EQ(scalar("SELECT department FROM employees WHERE id=?", {e}), "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM departments"), "0");
  EXPECT_EQ(post("/api/departments/delete", {{"id", std::to_string(id)}}).body["error"], "department_not_found");
}

TEST_F(Departments, AssignCountsOnlyRowsThatChanged) {
  std::int64_t dept = exec("INSERT INTO departments(name) VALUES('Ops')");
  std::int64_t a = addEmployee("E1");
  std::int64_t b = addEmployee("E2");
  // Every row starts as synced, so a pending status further down can only come from the
  // assignment.
  exec("UPDATE employees SET device_sync_status='synced'");
  // After parsing, b, a and 777 are left: the second b is a repeat, and abc, -1 and 0 are no ids.
  // 777 matches no row, hence 2 updated.
  std::string ids = std::to_string(b) + ", " + std::to_string(b) + ", " + std::to_string(a) + ", abc,-1,0,777";

  auto r = post("/api/departments/assign", {{"department_id", std::to_string(dept)}, {"employee_ids", ids}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["updated"], 2);  // 777 names no employee
  EXPECT_EQ(r.body["department"], "Ops");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE department='Ops' AND device_sync_status='pending'"), "2");
  // The audit line gives the number of rows changed, not the number of ids sent.
  EXPECT_EQ(lastAudit(), "ASSIGN_DEPARTMENT department " + std::to_string(dept) + " Ops / employees=2");

  // Both items are dropped by the parser, and an empty list is refused instead of being answered
  // as a success with 0 updates.
  EXPECT_EQ(post("/api/departments/assign", {{"department_id", std::to_string(dept)}, {"employee_ids", "x,0"}})
                .body["error"],
            "employees_required");
  // An inactive department is refused as if it did not exist. The list "1" does parse to an id, so
  // the refusal is about the department.
  exec("UPDATE departments SET is_active=0");
  auto inactive = post("/api/departments/assign", {{"department_id", std::to_string(dept)}, {"employee_ids", "1"}});
  EXPECT_EQ(inactive.status, 404);
  EXPECT_EQ(inactive.body["error"], "department_not_found");
}

// Names come from branches, devices and employees. Cairo and CAIRO fold into one row, while the
// inactive Closed and the empty branch of E2 are left out; Aswan, Cairo and Giza remain.
TEST_F(Departments, BranchListJoinsThreeSourcesWithoutCaseDuplicates) {
  exec("INSERT INTO branches(name) VALUES('Cairo')");
  exec("INSERT INTO branches(name,is_active) VALUES('Closed',0)");
  exec("INSERT INTO devices(name,ip,branch) VALUES('T1','127.0.0.11','CAIRO')");
  exec("INSERT INTO devices(name,ip,branch) VALUES('T2','127.0.0.12','Aswan')");
  exec("INSERT INTO employees(employee_code,branch) VALUES('E1','Giza')");
  exec("INSERT INTO employees(employee_code,branch) VALUES('E2','')");

  auto r = get("/api/branches");
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> names;
  for (const auto& row : r.body["rows"]) names.push_back(row["branch"]);
  ASSERT_EQ(names.size(), 3u) << r.body.dump();
  EXPECT_EQ(names[0], "Aswan");
  // Which of the two spellings is kept is left open here; only the single row and its place in the
  // order are fixed.
  EXPECT_TRUE(names[1] == "Cairo" || names[1] == "CAIRO");
  EXPECT_EQ(names[2], "Giza");
  EXPECT_EQ(get("/api/branches", token("user", "employees.view")).status, 403);
}

}  // namespace
}  // namespace mivak::testing
