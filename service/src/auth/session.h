// Login sessions: a random token and a snapshot of the user as it was at login.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/json_fwd.h"

namespace mivak {

inline constexpr std::chrono::hours kSessionLifetime{12};

struct Session {
  std::string Token;
  std::int64_t UserID = 0;
  std::int64_t EmployeeID = 0;
  std::string Username;
  std::string DisplayName;
  std::string Role;
  std::string Permissions;
  // The account's branch scope, trimmed; empty for none. It binds only role "user".
  std::string BranchScope;
  std::chrono::system_clock::time_point Expires{};

  // Role "admin" or the list "*" grants everything; otherwise the name must be one of the
  // comma-separated pieces (trimmed), byte for byte.
  bool Has(std::string_view perm) const;
  // True when the account reaches only the employees and terminals of BranchScope.
  bool Scoped() const { return Role != "admin" && !BranchScope.empty(); }
  // The "user" object of the login answer and of /api/auth/me.
  Json Public() const;
};

class SessionStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  SessionStore();
  explicit SessionStore(Clock now) : now_(std::move(now)) {}

  // A new session for a users row (id, employee_id, username, display_name, role,
  // permissions, branch_scope), stored and returned.
  Session New(const db::Row& user);
  // The session of the token when it exists and has not expired; an expired one is removed.
  bool Get(const std::string& token, Session* out);
  void Delete(const std::string& token);
  // Ends every session of one account (it was deleted, deactivated, its role, permissions
  // or password changed) except the one of `keep`, if given; returns how many ended.
  size_t EndUser(std::int64_t userID, std::string_view keep = {});
  // Ends every portal session of one employee (the employee left, was deleted, or the
  // phone was disconnected); an id of 0 or below ends nothing. Returns how many ended.
  size_t EndEmployee(std::int64_t employeeID);
  void Clear();
  // Removes every session that expired before now.
  void Cleanup();
  size_t size() const;

 private:
  Clock now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Session> m_;
};

}  // namespace mivak
