// A served App with sessions made directly in the session store, for the suites of the
// workforce records (departments, employees, shifts, punches, accounts).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/convert.h"
#include "support/db_checks.h"
#include "support/test_app.h"

namespace mivak::testing {

struct Answer {
  int status = 0;
  Json body;
};

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { admin_ = token("admin", "*"); }

  App& app() { return srv_.app(); }

  // A session for a made-up user; its id names no users row unless the test adds one.
  std::string token(const std::string& role, const std::string& perms, std::int64_t userID = 9000) {
    db::Row u{{"id", userID},          {"employee_id", std::int64_t{0}},
              {"username", "tester"},  {"display_name", "Tester"},
              {"role", role},          {"permissions", perms}};
    return app().sessions->New(u).Token;
  }

  Answer post(const std::string& path, const std::map<std::string, std::string>& form,
              const std::string& tok = "") {
    auto r = srv_.post(path, form, tok.empty() ? admin_ : tok);
    return {r.status, r.json()};
  }
  Answer get(const std::string& target, const std::string& tok = "") {
    auto r = srv_.get(target, tok.empty() ? admin_ : tok);
    return {r.status, r.json()};
  }

  std::int64_t exec(const std::string& sql, const db::Args& args = {}) { return execOK(*app().db, sql, args); }
  db::Rows query(const std::string& sql, const db::Args& args = {}) { return queryOK(*app().db, sql, args); }
  std::string scalar(const std::string& sql, const db::Args& args = {}) { return scalarOK(*app().db, sql, args); }

  // An employee row with the given code (also its terminal id) and department.
  std::int64_t addEmployee(const std::string& code, const std::string& department = "", int active = 1) {
    return exec("INSERT INTO employees(employee_code,biometric_user_id,department,is_active) VALUES(?,?,?,?)",
                {code, code, department, active});
  }

  // The newest audit row's action, entity id and details.
  std::string lastAudit() {
    auto rows = query("SELECT action, entity, entity_id, details FROM audit_logs ORDER BY id DESC LIMIT 1");
    if (rows.empty()) return "<none>";
    const auto& r = rows.front();
    return db::str(r, "action") + " " + db::str(r, "entity") + " " + db::str(r, "entity_id") + " " +
           db::str(r, "details");
  }

  TestServer srv_;
  std::string admin_;
};

}  // namespace mivak::testing
