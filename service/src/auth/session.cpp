/*
 * Keeps login sessions in memory, with one shared_mutex over three maps: sessions by token, each
 * account's tokens by age, and the reasons of tokens already ended. A session must leave the first
 * two together, or the cap per account would count tokens that no longer exist. Get hands out a
 * copy, so a caller's session neither follows later changes nor ends with the stored one. The
 * expiry is set at login and use does not extend it.
 */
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
    // For "a, b" the pieces are "a" and " b", trimmed to "b"; at the last piece comma is npos, so
    // substr takes all that is left.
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
  auto& tokens = byUser_[s.UserID];
  // The oldest first; the list never empties here, so `tokens` stays valid.
  while (tokens.size() >= kMaxSessionsPerAccount) {
    // At the cap of 20 one token goes, leaving 19 before the new one is added. The session is
    // erased first, while front() still names it.
    m_.erase(tokens.front());
    tokens.erase(tokens.begin());
  }
  tokens.push_back(s.Token);
  m_[s.Token] = s;
  return s;
}

// Returns the entry after the removed one, so loops over m_ can erase while walking; end() is
// passed through, which makes an unknown token harmless.
SessionStore::Entry SessionStore::eraseLocked(Entry it) {
  if (it == m_.end()) return it;
  if (auto u = byUser_.find(it->second.UserID); u != byUser_.end()) {
    // Needs the token from the map entry, so that entry is erased last.
    std::erase(u->second, it->first);
    if (u->second.empty()) byUser_.erase(u);
  }
  return m_.erase(it);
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
  // Deleted only after the shared lock is released: Delete takes the same mutex exclusively and
  // would otherwise deadlock.
  if (expired) Delete(token);
  return false;
}

void SessionStore::Delete(const std::string& token) {
  std::unique_lock lk(mu_);
  eraseLocked(m_.find(token));
}

size_t SessionStore::EndUser(std::int64_t userID, std::string_view keep) {
  std::unique_lock lk(mu_);
  auto u = byUser_.find(userID);
  if (u == byUser_.end()) return 0;
  // A copy, because eraseLocked shrinks the account's list and drops it once empty, which would
  // break a loop over the original.
  std::vector<std::string> tokens = u->second;
  size_t ended = 0;
  for (const auto& t : tokens) {
    if (t == keep) continue;
    eraseLocked(m_.find(t));
    ++ended;
  }
  return ended;
}

size_t SessionStore::EndEmployee(std::int64_t employeeID, std::string_view reason) {
  if (employeeID <= 0) return 0;
  std::unique_lock lk(mu_);
  size_t ended = 0;
  for (auto it = m_.begin(); it != m_.end();) {
    if (it->second.EmployeeID == employeeID) {
      // Stored before the erase, which invalidates the iterator that supplies the token and
      // expiry.
      if (!reason.empty()) ended_[it->first] = Ended{std::string(reason), it->second.Expires};
      it = eraseLocked(it);
      ++ended;
    } else {
      ++it;
    }
  }
  return ended;
}

std::string SessionStore::EndedReason(const std::string& token) const {
  if (token.empty()) return {};
  std::shared_lock lk(mu_);
  auto it = ended_.find(token);
  return it == ended_.end() || now_() > it->second.Expires ? std::string() : it->second.Reason;
}

void SessionStore::Clear() {
  std::unique_lock lk(mu_);
  m_.clear();
  byUser_.clear();
  ended_.clear();
}

void SessionStore::Cleanup() {
  std::unique_lock lk(mu_);
  auto now = now_();
  for (auto it = m_.begin(); it != m_.end();) {
    if (it->second.Expires < now) it = eraseLocked(it);
    else ++it;
  }
  // Reasons share the sessions' expiry test, so one is dropped only once EndedReason would no
  // longer return it.
  std::erase_if(ended_, [&](const auto& e) { return e.second.Expires < now; });
}

size_t SessionStore::size() const {
  std::shared_lock lk(mu_);
  return m_.size();
}

size_t SessionStore::countOf(std::int64_t userID) const {
  std::shared_lock lk(mu_);
  auto u = byUser_.find(userID);
  return u == byUser_.end() ? 0 : u->second.size();
}

}  // namespace mivak
