// The employee directory: save rules, list search and placeholders, get, delete.
#include "records_fixture.h"

namespace mivak::testing {
namespace {

using Employees = RecordsTest;

// Code and terminal id fill each other in; both empty is refused, and so is a terminal id
// of more digits than terminals hold. A long numeric code still fills in the terminal id,
// which the first upload replaces by a free one, as it does for a code with letters.
TEST_F(Employees, CodeAndTerminalIDFillEachOtherIn) {
  // The bound on a sent terminal id counts digits, not value: the ten digits of 9999999999 pass,
  // while 00000000001 has eleven and is refused although it is only 1. The 14-digit id passes
  // because it was filled in from the code and not sent.
  struct Case {
    std::string code, bio;
    int status;
    std::string storedCode, storedBio;  // or the error
  } cases[] = {
      {"", "123", 200, "123", "123"},
      {"A-7", "", 200, "A-7", "A-7"},
      {"E9", "900", 200, "E9", "900"},
      {"E10", "9999999999", 200, "E10", "9999999999"},
      {"29001011234567", "", 200, "29001011234567", "29001011234567"},
      {"", "", 400, "required_fields", ""},
      {"E11", "99999999999999999999", 400, "invalid_biometric_user_id", ""},
      {"", "00000000001", 400, "invalid_biometric_user_id", ""},
  };
  for (const auto& c : cases) {
    auto r = post("/api/employees/save", {{"employee_code", c.code}, {"biometric_user_id", c.bio}});
    ASSERT_EQ(r.status, c.status) << c.code << "/" << c.bio << " " << r.body.dump();
    // A refused save has no id to look up, and its row of the table holds the error code in
    // storedCode.
    if (c.status != 200) {
      EXPECT_EQ(r.body["error"], c.storedCode) << c.code << "/" << c.bio;
      continue;
    }
    // The check reads the stored row, since the filling in has to reach the table and not just the
    // answer.
    auto row = query("SELECT employee_code, biometric_user_id FROM employees WHERE id=?", {r.body["id"].get<std::int64_t>()});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(db::str(row[0], "employee_code"), c.storedCode);
    EXPECT_EQ(db::str(row[0], "biometric_user_id"), c.storedBio);
  }
}

// How single fields are stored: the value as read from one save of a new employee.
TEST_F(Employees, FieldReadingOnSave) {
  // A shift id has to name an existing shift, so one is made first. The values 0 and -1 mean no
  // shift and are stored as NULL; an unknown positive id such as 9999 is refused, as
  // DuplicateCodeOrTerminalIDIsRefused shows.
  std::int64_t shift = exec("INSERT INTO shifts(name) VALUES('Day')");
  struct Case {
    std::string field, value, column, want;
  } cases[] = {
      {"is_active", "", "is_active", "0"},  // sent empty
      {"is_active", "1", "is_active", "1"},
      {"device_privilege", "3", "device_privilege", "3"},
      {"device_privilege", "2", "device_privilege", "0"},
      {"device_privilege", "x", "device_privilege", "0"},
      {"shift_id", "0", "shift_id", "NULL"},
      {"shift_id", "-1", "shift_id", "NULL"},
      {"shift_id", std::to_string(shift), "shift_id", std::to_string(shift)},
      {"base_salary", "2500.5", "base_salary", "2500.5"},
      {"base_salary", "", "base_salary", "0"},  // no number ("abc", "1e999", "NaN") is refused: write_values_test
  };
  // Numbers the codes F1, F2 and so on, because a repeated code would be refused before the field
  // under test is looked at.
  int n = 0;
  for (const auto& c : cases) {
    auto r = post("/api/employees/save", {{"employee_code", "F" + std::to_string(++n)}, {c.field, c.value}});
    ASSERT_EQ(r.status, 200) << c.field << "=" << c.value << " " << r.body.dump();
    // scalar gives the value as text, with a database NULL as "NULL", so numbers, NULL and empty
    // texts can share one column of expectations.
    EXPECT_EQ(scalar("SELECT " + c.column + " FROM employees WHERE id=?", {r.body["id"].get<std::int64_t>()}), c.want)
        << c.field << "=" << c.value;
  }
  // A missing is_active field stores an inactive employee too.
  auto r = post("/api/employees/save", {{"employee_code", "NOACTIVE"}});
  EXPECT_EQ(scalar("SELECT is_active FROM employees WHERE id=?", {r.body["id"].get<std::int64_t>()}), "0");
}

// A save registers its branch and department names, and a later save of the same employee marks it
// for upload again, whatever the last upload ended with.
TEST_F(Employees, UpdateMarksPendingAndRegistersNames) {
  auto r = post("/api/employees/save",
                {{"employee_code", "E1"}, {"branch", "Cairo"}, {"department", " Sales "}, {"is_active", "1"}});
  std::int64_t id = r.body["id"];
  EXPECT_EQ(lastAudit(), "SAVE_EMPLOYEE employee " + std::to_string(id) + " E1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branches WHERE name='Cairo'"), "1");
  // The name is registered trimmed, so " Sales " must be found as Sales.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM departments WHERE name='Sales'"), "1");
  // Puts the row into a failed state with an error text, so the next save has to reset both
  // columns: the status to pending and the error to empty.
  exec("UPDATE employees SET device_sync_status='failed', device_sync_error='ZK_SDK_TIMEOUT'");

  r = post("/api/employees/save", {{"id", std::to_string(id)}, {"employee_code", "E1"}, {"name_en", "Ali"}});
  ASSERT_EQ(r.status, 200);
  auto row = query("SELECT name_en, device_sync_status, device_sync_error FROM employees WHERE id=?", {id});
  EXPECT_EQ(db::str(row[0], "name_en"), "Ali");
  EXPECT_EQ(db::str(row[0], "device_sync_status"), "pending");
  EXPECT_EQ(db::str(row[0], "device_sync_error"), "");

  // An id without a row changes nothing and is no success.
  r = post("/api/employees/save", {{"id", "4242"}, {"employee_code", "Z"}, {"branch", "Nowhere"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "employee_not_found");
  // The 404 must come without side effects: no employee was inserted under the unknown id, and the
  // branch sent with it was not registered either.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees"), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branches WHERE name='Nowhere'"), "0");
}

TEST_F(Employees, DuplicateCodeOrTerminalIDIsRefused) {
  ASSERT_EQ(post("/api/employees/save", {{"employee_code", "abc"}, {"biometric_user_id", "10"}}).status, 200);
  // Each form breaks one rule only, so the code is certain. ABC clashes with abc by case alone and
  // brings a free terminal id, "other" is a free code with the taken id 10, and "third" is free in
  // both but names a shift that does not exist.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"employee_code", "ABC"}, {"biometric_user_id", "11"}}, "employee_code_taken"},
      {{{"employee_code", "other"}, {"biometric_user_id", "10"}}, "device_user_id_taken"},
      {{{"employee_code", "third"}, {"shift_id", "9999"}}, "shift_not_found"},
  };
  for (const auto& [form, code] : cases) {
    auto r = post("/api/employees/save", form);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], code) << r.body.dump();
  }
}

TEST_F(Employees, ListHidesPlaceholdersUnlessSearchedAndSearchesLiterally) {
  // P1 below refers to this shift by the number 1, so it has to be the first one inserted into the
  // test's fresh database.
  exec("INSERT INTO shifts(name) VALUES('Night')");
  // The placeholder: inactive, with the same number as code, as terminal id and in its name. The
  // plain list leaves it out, but a search for 55 finds it.
  exec("INSERT INTO employees(employee_code,biometric_user_id,name_ar,is_active) VALUES('55','55','موظف 55',0)");
  // The names of P1 and P2 contain % and _, the wildcards of SQL's LIKE, which a search has to
  // take as ordinary characters.
  exec("INSERT INTO employees(employee_code,name_en,photo_data,shift_id) VALUES('P1','50% off','data:full',1)");
  exec("INSERT INTO employees(employee_code,name_en,photo_data,photo_thumb_data) VALUES('P2','a_b','data:full','data:thumb')");
  exec("INSERT INTO employees(employee_code,name_en,base_salary,bank_name,iban,wallet_number) "
       "VALUES('P3','plain',4500.5,'Nile Bank','EG38001','0101')");

  // Returns the codes a search finds, in the order of the answer, and checks each time that count
  // agrees with the rows. The text is escaped because a bare % in a URL would start an escape
  // sequence.
  auto codes = [&](const std::string& q) {
    auto r = get("/api/employees/list" + (q.empty() ? "" : "?q=" + queryEscape(q)));
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> out;
    for (const auto& row : r.body["rows"]) out.push_back(row["employee_code"]);
    EXPECT_EQ(r.body["count"], out.size());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(codes(""), (V{"P3", "P2", "P1"}));  // newest first, placeholder hidden
  EXPECT_EQ(codes("55"), (V{"55"}));
  // Read as a wildcard, % would match the other rows as well; taken literally it is found only in
  // "50% off". The same goes for _ and "a_b".
  EXPECT_EQ(codes("%"), (V{"P1"}));
  EXPECT_EQ(codes("_"), (V{"P2"}));
  // Letter case does not matter to the search: PLAIN finds "plain".
  EXPECT_EQ(codes("PLAIN"), (V{"P3"}));

  // Newest first, so rows[0] is P3, rows[1] is P2 and rows[2] is P1; the indices below depend on
  // that order.
  auto rows = get("/api/employees/list").body["rows"];
  EXPECT_EQ(rows[1]["photo_thumb_data"], "data:thumb");
  // P1 has no thumbnail, so its full photo stands in for one; P2 above has both and gives the
  // thumbnail.
  EXPECT_EQ(rows[2]["photo_thumb_data"], "data:full");
  EXPECT_EQ(rows[2]["shift_name"], "Night");
  // Without a shift the name is an empty text while the id stays null, so a reader of the list
  // must expect both forms.
  EXPECT_EQ(rows[0]["shift_name"], "");
  EXPECT_TRUE(rows[0]["shift_id"].is_null());
  // The payroll sheet's bank file and salary dialog read these from the list.
  EXPECT_EQ(rows[0]["base_salary"], 4500.5);
  EXPECT_EQ(rows[0]["bank_name"], "Nile Bank");
  EXPECT_EQ(rows[0]["iban"], "EG38001");
  EXPECT_EQ(rows[0]["wallet_number"], "0101");
}

TEST_F(Employees, GetAddsShiftNameAndFingerIndices) {
  std::int64_t id = addEmployee("E1");
  std::int64_t d1 = exec("INSERT INTO devices(name,ip) VALUES('T1','127.0.0.11')");
  std::int64_t d2 = exec("INSERT INTO devices(name,ip) VALUES('T2','127.0.0.12')");
  // Finger 1 is on both devices and is listed once; index 12 is left out of the answer. The four
  // rows therefore give [1,6].
  for (auto [dev, finger] : std::vector<std::pair<std::int64_t, int>>{{d1, 1}, {d2, 1}, {d1, 6}, {d1, 12}})
    exec("INSERT INTO employee_finger_state(employee_id,device_id,finger_index) VALUES(?,?,?)", {id, dev, finger});

  auto r = get("/api/employees/get?id=" + std::to_string(id));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["row"]["finger_indices"], Json::parse("[1,6]"));
  EXPECT_EQ(r.body["row"]["employee_code"], "E1");
  EXPECT_EQ(r.body["row"]["shift_name"], "");
  // An employee without fingers gets an empty array, not null or a missing key.
  EXPECT_EQ(get("/api/employees/get?id=" + std::to_string(addEmployee("E2"))).body["row"]["finger_indices"],
            Json::array());
  auto missing = get("/api/employees/get?id=999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "employee_not_found");
}

TEST_F(Employees, DeleteRemovesThePunches) {
  std::int64_t id = addEmployee("E1");
  std::int64_t other = addEmployee("E2");
  // Both punches have the same time and differ in employee and log key, so a delete that matched
  // on anything wider than the employee would take the second one too.
  exec("INSERT INTO attendance(employee_id,punch_time,device_log_key) VALUES(?,'2026-01-01 08:00:00','k1')", {id});
  exec("INSERT INTO attendance(employee_id,punch_time,device_log_key) VALUES(?,'2026-01-01 08:00:00','k2')", {other});
  auto r = post("/api/employees/delete", {{"id", std::to_string(id)}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {id}), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance"), "1");
  // The audit text ends in a blank because nothing follows the id here; the line for a save has
  // the employee's code in that place.
  EXPECT_EQ(lastAudit(), "DELETE_EMPLOYEE employee " + std::to_string(id) + " ");
  // Deleting an id without a row still answers 200, unlike the department delete, which answers
  // department_not_found.
  EXPECT_EQ(post("/api/employees/delete", {{"id", "999"}}).status, 200);
}

TEST_F(Employees, RoutesNeedTheirPermissions) {
  std::string viewer = token("user", "employees.view");
  EXPECT_EQ(get("/api/employees/list", viewer).status, 200);
  // A code alone is enough for a save, as NOACTIVE shows above, so only the missing permission can
  // refuse this form.
  EXPECT_EQ(post("/api/employees/save", {{"employee_code", "X"}}, viewer).body["error"], "permission_denied");
  EXPECT_EQ(post("/api/employees/delete", {{"id", "1"}}, viewer).status, 403);
}

}  // namespace
}  // namespace mivak::testing
