// Login sessions: a random token and a snapshot of the user as it was at login.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "http/json_fwd.h"

namespace mivak {

inline constexpr std::chrono::hours kSessionLifetime{12};
// The most sessions one account holds at once: a new login beyond it ends the account's
// oldest session, so logins in a loop cannot fill the memory.
inline constexpr size_t kMaxSessionsPerAccount = 20;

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
  // permissions, branch_scope), stored and returned; beyond kMaxSessionsPerAccount the
  // account's oldest session ends.
  Session New(const db::Row& user);
  // The session of the token when it exists and has not expired; an expired one is removed.
  bool Get(const std::string& token, Session* out);
  void Delete(const std::string& token);
  // Ends every session of one account (it was deleted, deactivated, its role, permissions
  // or password changed) except the one of `keep`, if given; returns how many ended.
  size_t EndUser(std::int64_t userID, std::string_view keep = {});
  // Ends every portal session of one employee (the employee left, was deleted, or the
  // phone was disconnected); an id of 0 or below ends nothing. Returns how many ended.
  // A `reason` (the refusal of the employee record, "employee_inactive") is kept for each
  // ended token until it would have expired, so the page still open with it is told why
  // instead of being asked to sign in again, which cannot succeed.
  size_t EndEmployee(std::int64_t employeeID, std::string_view reason = {});
  // Why the session of `token` was ended, when EndEmployee gave a reason; else empty.
  std::string EndedReason(const std::string& token) const;
  void Clear();
  // Removes every session that expired before now.
  void Cleanup();
  size_t size() const;
  // How many sessions one account holds now (expired ones not yet swept included).
  size_t countOf(std::int64_t userID) const;

 private:
  using Entry = std::map<std::string, Session>::iterator;
  // Removes one session and its place in the account's list; the write lock is held.
  Entry eraseLocked(Entry it);

  Clock now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Session> m_;
  // Each account's tokens, oldest first (at most kMaxSessionsPerAccount).
  std::unordered_map<std::int64_t, std::vector<std::string>> byUser_;
  // Tokens ended with a reason, and when they would have expired (swept by Cleanup).
  struct Ended {
    std::string Reason;
    std::chrono::system_clock::time_point Expires{};
  };
  std::unordered_map<std::string, Ended> ended_;
};

}  // namespace mivak
