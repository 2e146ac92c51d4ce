#include "auth/session.h"
#include "http/json.h"

#include <mutex>

#include "db/convert.h"
#include "system/util.h"

namespace mivak {

bool Session::Has(std::string_view perm) const {
  if (Role == "admin") return true;
  if (Permissions == "*") return true;
  std::string_view rest = Permissions;
  while (true) {
    size_t comma = rest.find(',');
    if (trimSpace(rest.substr(0, comma)) == perm) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

Json Session::Public() const {
  return Json{{"id", UserID},        {"employee_id", EmployeeID}, {"username", Username},
              {"display_name", DisplayName}, {"role", Role},      {"permissions", Permissions},
              {"branch_scope", Scoped() ? BranchScope : std::string()}};
}

SessionStore::SessionStore() : now_([] { return std::chrono::system_clock::now(); }) {}

Session SessionStore::New(const db::Row& user) {
  Session s;
  s.Token = randomToken(24);
  s.UserID = db::asInt64(db::field(user, "id"));
  s.EmployeeID = db::asInt64(db::field(user, "employee_id"));
  s.Username = db::asString(db::field(user, "username"));
  s.DisplayName = db::asString(db::field(user, "display_name"));
  s.Role = db::asString(db::field(user, "role"));
  s.Permissions = db::asString(db::field(user, "permissions"));
  s.BranchScope = trimSpace(db::asString(db::field(user, "branch_scope")));
  s.Expires = now_() + kSessionLifetime;
  std::unique_lock lk(mu_);
  m_[s.Token] = s;
  return s;
}

bool SessionStore::Get(const std::string& token, Session* out) {
  if (token.empty()) return false;
  bool expired = false;
  {
    std::shared_lock lk(mu_);
    auto it = m_.find(token);
    if (it == m_.end()) return false;
    if (now_() > it->second.Expires) {
      expired = true;
    } else {
      *out = it->second;
      return true;
    }
  }
  if (expired) Delete(token);
  return false;
}

void SessionStore::Delete(const std::string& token) {
  std::unique_lock lk(mu_);
  m_.erase(token);
}

size_t SessionStore::EndUser(std::int64_t userID, std::string_view keep) {
  std::unique_lock lk(mu_);
  return std::erase_if(m_, [&](const auto& e) { return e.second.UserID == userID && e.first != keep; });
}

size_t SessionStore::EndEmployee(std::int64_t employeeID) {
  if (employeeID <= 0) return 0;
  std::unique_lock lk(mu_);
  return std::erase_if(m_, [&](const auto& e) { return e.second.EmployeeID == employeeID; });
}

void SessionStore::Clear() {
  std::unique_lock lk(mu_);
  m_.clear();
}

void SessionStore::Cleanup() {
  std::unique_lock lk(mu_);
  auto now = now_();
  for (auto it = m_.begin(); it != m_.end();) {
    if (it->second.Expires < now) it = m_.erase(it);
    else ++it;
  }
}

size_t SessionStore::size() const {
  std::shared_lock lk(mu_);
  return m_.size();
}

}  // namespace mivak
