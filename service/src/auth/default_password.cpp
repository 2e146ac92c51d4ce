#include "auth/default_password.h"

#include <map>
#include <mutex>

#include "app/app.h"
#include "auth/password.h"
#include "build_config.h"
#include "db/convert.h"

namespace mivak {

bool isDefaultPassword(std::string_view password) { return password == build::kDefaultAdminPassword; }

Result<std::vector<std::string>> adminsWithDefaultPassword(App& app) {
  // Whether a stored key is the default's depends on the key and its salt alone, so the
  // answer may be kept for the process's life; a handful of administrators keep it small.
  static std::mutex mu;
  static std::map<std::string, bool> known;  // "salt|hash" -> is the default
  auto rows = app.db->Query(
      "SELECT username,password_hash,password_salt FROM users WHERE role='admin' AND is_active=1 ORDER BY id");
  if (!rows) return fail(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) {
    std::string hash = db::str(r, "password_hash"), salt = db::str(r, "password_salt");
    std::string key = salt + "|" + hash;
    bool isDefault;
    {
      std::lock_guard lk(mu);
      auto it = known.find(key);
      if (it != known.end()) {
        isDefault = it->second;
      } else {
        isDefault = verifyPassword(build::kDefaultAdminPassword, hash, salt);
        if (known.size() > 256) known.clear();
        known[key] = isDefault;
      }
    }
    if (isDefault) out.push_back(db::str(r, "username"));
  }
  return out;
}

}  // namespace mivak
