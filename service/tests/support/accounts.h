// Staff and portal accounts for tests, written straight into the users table.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"

namespace mivak::testing {

struct UserSpec {
  std::string username;
  std::string password = "secret-1";
  std::string role = "user";
  std::string permissions;
  bool active = true;
  std::string displayName;
  std::int64_t employeeID = 0;
};

// Inserts the account with a real password hash; returns its id (throws on failure).
std::int64_t addUser(App& app, const UserSpec& u);

}  // namespace mivak::testing
