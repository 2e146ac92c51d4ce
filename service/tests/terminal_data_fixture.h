// Terminal tests that work on saved terminals: devices rows pointing at simulated
// terminals, and short ways to read and write the database.
#pragma once

#include "db/convert.h"
#include "support/db_checks.h"
#include "support/terminal_sim.h"

namespace mivak::testing {

class TerminalDataTest : public SimTerminalTest {
 protected:
  // For an INSERT the result serves as the new row's id, which is how the helpers below return it.
  std::int64_t exec(const std::string& sql, const db::Args& args = {}) { return execOK(*app_->db, sql, args); }
  db::Rows query(const std::string& sql, const db::Args& args = {}) { return queryOK(*app_->db, sql, args); }
  std::int64_t count(const std::string& sql, const db::Args& args = {}) {
    auto rows = query(sql, args);
    // Takes the first column of the first row, so the query should select a single value. No row
    // at all gives -1, which keeps it apart from a count of 0.
    return rows.empty() ? -1 : db::asInt64(rows.front().begin()->second);
  }
  db::Row deviceRow(std::int64_t id) {
    auto rows = query("SELECT * FROM devices WHERE id=?", {id});
    return rows.empty() ? db::Row{} : rows.front();
  }

  // A saved terminal at the simulator's address.
  std::int64_t saveTerminal(const zksim::Simulator& sim, const std::string& branch = "Cairo",
                            const std::string& name = "Gate", int active = 1) {
    return exec("INSERT INTO devices(name, ip, port, branch, is_active) VALUES(?,?,?,?,?)",
                {name, sim.host(), sim.port(), branch, active});
  }

  // The code and the biometric id are neighbouring strings, so swapping them compiles without
  // complaint.
  std::int64_t addEmployee(const std::string& code, const std::string& bio, const std::string& name = "",
                           const std::string& branch = "Cairo", const std::string& status = "pending",
                           int active = 1, const std::string& card = "") {
    return exec(
        "INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, device_sync_status, is_active, "
        "card_number) VALUES(?,?,?,?,?,?,?)",
        {code, bio, name, branch, status, active, card});
  }
  db::Row employee(std::int64_t id) {
    auto rows = query("SELECT * FROM employees WHERE id=?", {id});
    return rows.empty() ? db::Row{} : rows.front();
  }
  db::Row employeeByBio(const std::string& bio) {
    // There is no ORDER BY: if several employees share the id, which one comes back is not
    // defined.
    auto rows = query("SELECT * FROM employees WHERE biometric_user_id=?", {bio});
    return rows.empty() ? db::Row{} : rows.front();
  }

  void setSetting(const std::string& key, const std::string& value) {
    // ASSERT needs a void function and leaves only this helper, so the calling test carries on
    // after a failure here.
    ASSERT_TRUE(app_->setSettings({{key, value}}));
  }
};

}  // namespace mivak::testing
