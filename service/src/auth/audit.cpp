/*
 * Stores an audit entry as one bound INSERT, taking the user's id and name from the session rather
 * than reading the users table.
 */
#include "auth/audit.h"

#include "app/app.h"

namespace mivak {

void audit(App& app, const Session& s, std::string_view action, std::string_view entity, std::string_view entityID,
           std::string_view details) {
  // A view is only narrowed here, so no text is copied; exactly 4000 bytes pass whole.
  if (details.size() > 4000) details = details.substr(0, 4000);
  (void)app.db->Exec(
      "INSERT INTO audit_logs(user_id,username,action,entity,entity_id,details) VALUES(?,?,?,?,?,?)",
      {s.UserID, s.Username, action, entity, entityID, details});
}

}  // namespace mivak
