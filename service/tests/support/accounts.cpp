/*
 * Hashes a test account's password and inserts the account as one users row, with the username
 * standing in for an empty display name; a failed insert throws with the database's error text.
 */
#include "support/accounts.h"

#include <stdexcept>

#include "auth/password.h"

namespace mivak::testing {

std::int64_t addUser(App& app, const UserSpec& u) {
  PasswordHash h = hashPassword(u.password);
  auto id = app.db->Exec(
      "INSERT INTO users(username,password_hash,password_salt,display_name,role,permissions,is_active,employee_id)"
      " VALUES(?,?,?,?,?,?,?,?)",
      {u.username, h.hash, h.salt, u.displayName.empty() ? u.username : u.displayName, u.role, u.permissions,
       u.active, u.employeeID});
  if (!id) throw std::runtime_error("addUser: " + id.error());
  return *id;
}

}  // namespace mivak::testing
